// The families' error converters (see errors_to_pyerr.h).
#include "python/errors_to_pyerr.h"

namespace velquarion::python {

// Maps each family's native error to a Python exception type, with the error's own display text as
// the message. The type is fixed per converter, except in the two that branch on the error's kind.
PyErr core_error_to_pyerr(CoreError error) { return value_error_from_text(error.display()); }

PyErr core_artifact_error_to_pyerr(CoreError error) {
  // The same CoreError sent through core_error_to_pyerr stays a ValueError even for the Io kind,
  // so the choice of converter decides what Python callers can catch.
  if (error.kind() == CoreError::Kind::Io) return os_error_from_text(error.display());
  return value_error_from_text(error.display());
}

PyErr json_error_to_pyerr(JsonError error) { return value_error_from_text(error.display()); }

PyErr geo_st_error_to_pyerr(GeoStError error) { return value_error_from_text(error.display()); }

PyErr spatial_econ_error_to_pyerr(SpatialEconError error) {
  if (error.kind() == SpatialEconError::Kind::Io) return os_error_from_text(error.display());
  return value_error_from_text(error.display());
}

PyErr geo_core_error_to_pyerr(GeoCoreError error) { return value_error_from_text(error.display()); }

PyErr geostats_error_to_pyerr(GeostatsError error) { return value_error_from_text(error.display()); }

PyErr geo_causal_error_to_pyerr(GeoCausalError error) { return value_error_from_text(error.display()); }

PyErr neural_error_to_pyerr(NeuralError error) { return value_error_from_text(error.display()); }

PyErr neural_invalid_argument_to_pyerr(std::string message) {
  // Going through NeuralError lets display() supply the kind's prefix.
  return neural_error_to_pyerr(NeuralError(NeuralError::Kind::InvalidArgument, std::move(message)));
}

}  // namespace velquarion::python
