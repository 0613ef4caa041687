// The families' errors as pending Python errors. Each converter takes its error by value and
// returns a pending error carrying the error's whole display text as the exception's single
// argument. Only the booster file methods (`core_artifact_error_to_pyerr`) and the spatial
// regressors (`spatial_econ_error_to_pyerr`) raise OSError, for the I/O kind alone; everything else
// is ValueError. The converters make no Python object, so bodies call them with the interpreter
// lock released as well as held. `to_pyerr` picks a family's general converter for bodies that
// return its error type; `to_py_result` carries a family's whole result across, so a body reads
// `auto x = VQ_TRY(to_py_result(step()));`. A new family adds its converter and its `to_pyerr`
// overload here, once.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "common/errors.h"
#include "json/error.h"
#include "python/pyerr.h"

namespace velquarion::python {

PyErr core_error_to_pyerr(CoreError error);
PyErr core_artifact_error_to_pyerr(CoreError error);
// The JSON reader's or writer's error: ValueError with its display text and no prefix.
PyErr json_error_to_pyerr(JsonError error);
PyErr geo_st_error_to_pyerr(GeoStError error);
PyErr spatial_econ_error_to_pyerr(SpatialEconError error);
PyErr geo_core_error_to_pyerr(GeoCoreError error);
PyErr geostats_error_to_pyerr(GeostatsError error);
PyErr geo_causal_error_to_pyerr(GeoCausalError error);
PyErr neural_error_to_pyerr(NeuralError error);
// A plain text as NeuralError's invalid-argument kind: "invalid argument: {}".
PyErr neural_invalid_argument_to_pyerr(std::string message);

inline PyErr to_pyerr(PyErr error) { return error; }
inline PyErr to_pyerr(CoreError error) { return core_error_to_pyerr(std::move(error)); }
inline PyErr to_pyerr(JsonError error) { return json_error_to_pyerr(std::move(error)); }
inline PyErr to_pyerr(GeoStError error) { return geo_st_error_to_pyerr(std::move(error)); }
inline PyErr to_pyerr(SpatialEconError error) { return spatial_econ_error_to_pyerr(std::move(error)); }
inline PyErr to_pyerr(GeoCoreError error) { return geo_core_error_to_pyerr(std::move(error)); }
inline PyErr to_pyerr(GeostatsError error) { return geostats_error_to_pyerr(std::move(error)); }
inline PyErr to_pyerr(GeoCausalError error) { return geo_causal_error_to_pyerr(std::move(error)); }
inline PyErr to_pyerr(NeuralError error) { return neural_error_to_pyerr(std::move(error)); }

// The family's general converter, whichever family the error is of.
struct FamilyErrorToPyErr {
  template <class E>
  PyErr operator()(E error) const {
    return to_pyerr(std::move(error));
  }
};

// A family's result as the binding layer's: the value, or the error through `convert`, by default
// the family's general converter (`core_artifact_error_to_pyerr` for the booster file methods).
template <class T, class E, class Convert = FamilyErrorToPyErr>
std::expected<T, PyErr> to_py_result(std::expected<T, E> result, Convert convert = {}) {
  if (!result) return std::unexpected(convert(std::move(result).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return *std::move(result);
  }
}

}  // namespace velquarion::python
