// The four Python spatial regression classes, `SpatialLagRegressor`, `SpatialErrorRegressor`,
// `SpatialDurbinRegressor` and `SpatialTwoStageLeastSquares`: one member set declared once, each
// class fitting and loading only its own model kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "python/class_object.h"
#include "spatial_econ/regression_model.h"

namespace velquarion::python {

// Gives the regression classes one shared state type and tells them apart at compile time by a
// name and a `SpatialModelKind`. Code written against `SpatialRegressorState` can serve any of the
// tags and read `kind` from the tag it was given.
struct SpatialRegressorState {
  // Empty in a newly made state, so code must test it before dereferencing.
  std::optional<SpatialRegressionModel> model;
  // Kept apart from the model, so the choice exists while `model` is still empty.
  std::string requested_backend = "cpu";
};

struct SpatialLagRegressorClass : ClassTag<SpatialLagRegressorClass, SpatialRegressorState> {
  static constexpr std::string_view name = "SpatialLagRegressor";
  // Being `constexpr`, the kind can select a branch or template argument without a field in the
  // state.
  static constexpr SpatialModelKind kind = SpatialModelKind::SpatialLag;
  static const ClassDefinition& definition();
};

struct SpatialErrorRegressorClass : ClassTag<SpatialErrorRegressorClass, SpatialRegressorState> {
  static constexpr std::string_view name = "SpatialErrorRegressor";
  static constexpr SpatialModelKind kind = SpatialModelKind::SpatialError;
  static const ClassDefinition& definition();
};

struct SpatialDurbinRegressorClass : ClassTag<SpatialDurbinRegressorClass, SpatialRegressorState> {
  static constexpr std::string_view name = "SpatialDurbinRegressor";
  static constexpr SpatialModelKind kind = SpatialModelKind::SpatialDurbin;
  static const ClassDefinition& definition();
};

struct SpatialTwoStageLeastSquaresClass : ClassTag<SpatialTwoStageLeastSquaresClass, SpatialRegressorState> {
  static constexpr std::string_view name = "SpatialTwoStageLeastSquares";
  static constexpr SpatialModelKind kind = SpatialModelKind::SpatialTwoStageLeastSquares;
  static const ClassDefinition& definition();
};

}  // namespace velquarion::python
