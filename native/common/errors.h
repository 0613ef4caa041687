// The error type of every family. Each is a SubsystemError: a kind and the message it carries;
// the display text is the kind's prefix followed by the message (kinds without a detail carry
// an empty message and their whole text as prefix).
#pragma once

#include <string_view>

#include "common/error.h"

namespace velquarion {

#define VQ_COMMA ,
#define VQ_ERROR_KIND_TABLE_ENTRY(kind, name, prefix) \
  case Kind::kind:                                     \
    return want_name ? std::string_view(name) : std::string_view(prefix);

// Defines `<Name>Traits` and `using <Name> = SubsystemError<<Name>Traits>` from a list of
// (Kind, "VariantName", "display prefix") entries. Every family's error also has the kind
// Interrupted: the call was stopped by the user (common/interrupt.h).
#define VQ_DEFINE_ERROR(Name, KINDS, ENTRIES)                                              \
  struct Name##Traits {                                                                    \
    enum class Kind { KINDS, Interrupted };                                                \
    static std::string_view text(Kind kind, bool want_name) {                              \
      switch (kind) {                                                                      \
        ENTRIES(VQ_ERROR_KIND_TABLE_ENTRY)                                                 \
        VQ_ERROR_KIND_TABLE_ENTRY(Interrupted, "Interrupted", "interrupted by the user")   \
      }                                                                                    \
      return {};                                                                           \
    }                                                                                      \
    static std::string_view prefix(Kind kind) { return text(kind, false); }                \
    static std::string_view name(Kind kind) { return text(kind, true); }                   \
  };                                                                                       \
  using Name = SubsystemError<Name##Traits>;

// The compute backends: the display text is the message alone.
#define VQ_ACCELERATOR_ERRORS(X) X(InvalidArgument, "InvalidArgument", "")
VQ_DEFINE_ERROR(AcceleratorError, InvalidArgument, VQ_ACCELERATOR_ERRORS)

// The booster and forecasting library.
#define VQ_CORE_ERRORS(X)                                   \
  X(InvalidInput, "InvalidInput", "invalid input: ")        \
  X(Io, "Io", "model IO error: ")                           \
  X(Serialization, "Serialization", "serialization error: ")
VQ_DEFINE_ERROR(CoreError, InvalidInput VQ_COMMA Io VQ_COMMA Serialization, VQ_CORE_ERRORS)

// The neural library. ChecksumMismatch and InvalidRowCount carry "expected {}, got {}".
#define VQ_NEURAL_ERRORS(X)                                        \
  X(InvalidArgument, "InvalidArgument", "invalid argument: ")      \
  X(Io, "Io", "io error: ")                                        \
  X(Json, "Json", "json error: ")                                  \
  X(ChecksumMismatch, "ChecksumMismatch", "checksum mismatch: ")   \
  X(DuplicateId, "DuplicateId", "duplicate embedding id: ")        \
  X(InvalidRowCount, "InvalidRowCount", "row count mismatch: ")
VQ_DEFINE_ERROR(NeuralError,
                InvalidArgument VQ_COMMA Io VQ_COMMA Json VQ_COMMA ChecksumMismatch VQ_COMMA DuplicateId VQ_COMMA
                    InvalidRowCount,
                VQ_NEURAL_ERRORS)

// The graph and market spatio-temporal models.
#define VQ_GEO_ST_ERRORS(X)                                             \
  X(InvalidFrame, "InvalidFrame", "invalid graph temporal frame: ")     \
  X(NotFit, "NotFit", "model must be fit before prediction")            \
  X(Io, "Io", "io error: ")                                             \
  X(Serialization, "Serialization", "serialization error: ")            \
  X(InvalidBackend, "InvalidBackend", "invalid compute backend: ")
VQ_DEFINE_ERROR(GeoStError, InvalidFrame VQ_COMMA NotFit VQ_COMMA Io VQ_COMMA Serialization VQ_COMMA InvalidBackend,
                VQ_GEO_ST_ERRORS)

// Spatial econometrics.
#define VQ_SPATIAL_ECON_ERRORS(X)                                                  \
  X(InvalidArgument, "InvalidArgument", "")                                        \
  X(SingularSystem, "SingularSystem", "linear system is singular or ill-conditioned") \
  X(Io, "Io", "io error: ")                                                        \
  X(Serialization, "Serialization", "serialization error: ")                       \
  X(GeoCore, "GeoCore", "geo core error: ")                                        \
  X(Accelerator, "Accelerator", "accelerator backend error: ")
VQ_DEFINE_ERROR(SpatialEconError,
                InvalidArgument VQ_COMMA SingularSystem VQ_COMMA Io VQ_COMMA Serialization VQ_COMMA GeoCore VQ_COMMA
                    Accelerator,
                VQ_SPATIAL_ECON_ERRORS)

// The geo core.
#define VQ_GEO_CORE_ERRORS(X)         \
  X(InvalidInput, "InvalidInput", "") \
  X(Json, "Json", "serialization failed: ")
VQ_DEFINE_ERROR(GeoCoreError, InvalidInput VQ_COMMA Json, VQ_GEO_CORE_ERRORS)

// Geostatistics.
#define VQ_GEOSTATS_ERRORS(X)                                 \
  X(InvalidInput, "InvalidInput", "invalid input: ")          \
  X(NotFitted, "NotFitted", "model is not fitted")            \
  X(LinearSolve, "LinearSolve", "linear solve failed: ")
VQ_DEFINE_ERROR(GeostatsError, InvalidInput VQ_COMMA NotFitted VQ_COMMA LinearSolve, VQ_GEOSTATS_ERRORS)

// Geographic causal inference.
#define VQ_GEO_CAUSAL_ERRORS(X) X(InvalidInput, "InvalidInput", "")
VQ_DEFINE_ERROR(GeoCausalError, InvalidInput, VQ_GEO_CAUSAL_ERRORS)

// The commonest error of the library: invalid input of the core, e.g. core_invalid("{} must be finite", name).
template <class... Args>
CoreError core_invalid(fmt::format_string<Args...> format, Args&&... args) {
  return CoreError::make(CoreError::Kind::InvalidInput, format, std::forward<Args>(args)...);
}

template <class... Args>
AcceleratorError accelerator_invalid(fmt::format_string<Args...> format, Args&&... args) {
  return AcceleratorError::make(AcceleratorError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

}  // namespace velquarion
