// The Python classes of the boosted lag forecasters: `VelquarionLagForecaster` (one recursive model
// over every series), `VelquarionDirectForecaster` (one model per step) and
// `RectifiedRecursiveForecaster` (a recursive base corrected per step), with the member handles,
// deep copies and boxed kinds the weighted ensemble takes from them. Used by the registration
// table, the backtester's run method and the ensemble class.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include "core/forecasting/direct/direct_forecaster.h"
#include "core/forecasting/direct/forecaster_objects.h"
#include "core/forecasting/direct/horizon_rows.h"
#include "core/forecasting/direct/rectified_forecaster.h"
#include "core/forecasting/forecaster.h"
#include "core/forecasting/lag/forecaster.h"
#include "python/class_object.h"
#include "python/member_handle.h"

namespace velquarion::python {

// The known future covariates of a frame's rows by (series id, timestamp); a later row of one key
// replaces the earlier row's covariates whole. Built without the lock, looking for a stop between
// blocks of rows: a frame of millions of rows takes seconds to index.
Result<KnownFutureCovariates, CoreError> known_future_map(const ForecastFrame& frame);

// The lag forecaster behind the forecaster interface: what the class holds and the ensemble boxes.
using LagForecasterValue = LagForecasterObject;

// The core's operations of each horizon forecaster kind.
struct DirectKind {
  using Model = DirectForecaster;
  static constexpr std::string_view name = kDirectForecasterName;
  static constexpr auto fit = &fit_direct_forecaster;
  static constexpr auto predict = &predict_direct_forecaster;
  static constexpr auto metadata = &direct_forecaster_metadata;
};
struct RectifiedKind {
  using Model = RectifiedForecaster;
  static constexpr std::string_view name = kRectifiedForecasterName;
  static constexpr auto fit = &fit_rectified_recursive;
  static constexpr auto predict = &predict_rectified_recursive;
  static constexpr auto metadata = &rectified_recursive_metadata;
};

// A horizon forecaster with the fit horizon its class keeps: `fit` (also through the interface,
// so an ensemble member refits for the same horizon) uses it, `refit` replaces it on success only.
template <class Kind>
struct HorizonForecasterValue final : Forecaster {
  HorizonForecasterValue(typename Kind::Model inner, std::uint64_t horizon)
      : model(std::move(inner)), fit_horizon(horizon) {}

  Result<void, CoreError> fit(const ForecastFrame& frame) override { return Kind::fit(model, frame, fit_horizon); }
  Result<void, CoreError> refit(const ForecastFrame& frame, std::uint64_t horizon) {
    VQ_TRY_VOID(Kind::fit(model, frame, horizon));
    fit_horizon = horizon;
    return {};
  }
  Result<ForecastResult, CoreError> predict(std::uint64_t horizon) const override {
    return Kind::predict(model, horizon);
  }
  std::string_view name() const override { return Kind::name; }
  JsonValue metadata() const override { return Kind::metadata(model); }

  typename Kind::Model model;
  std::uint64_t fit_horizon = 1;
};
using DirectForecasterValue = HorizonForecasterValue<DirectKind>;
using RectifiedForecasterValue = HorizonForecasterValue<RectifiedKind>;

struct VelquarionLagForecasterClass : ClassTag<VelquarionLagForecasterClass, LagForecasterValue> {
  static constexpr std::string_view name = "VelquarionLagForecaster";
  static const ClassDefinition& definition();
};
struct VelquarionDirectForecasterClass : ClassTag<VelquarionDirectForecasterClass, DirectForecasterValue> {
  static constexpr std::string_view name = "VelquarionDirectForecaster";
  static const ClassDefinition& definition();
};
struct RectifiedRecursiveForecasterClass : ClassTag<RectifiedRecursiveForecasterClass, RectifiedForecasterValue> {
  static constexpr std::string_view name = "RectifiedRecursiveForecaster";
  static const ClassDefinition& definition();
};

inline auto extract_velquarion_lag_forecaster_handle(PyObject* o) {
  return extract_member_handle<VelquarionLagForecasterClass>(o);
}
inline auto extract_velquarion_direct_forecaster_handle(PyObject* o) {
  return extract_member_handle<VelquarionDirectForecasterClass>(o);
}
inline auto extract_rectified_recursive_forecaster_handle(PyObject* o) {
  return extract_member_handle<RectifiedRecursiveForecasterClass>(o);
}

// Deep copies: settings, frames, histories and booster models are plain values (trees own their
// children through deep-copying pointers), so a value copy shares nothing.
inline LagForecasterValue clone_velquarion_lag_forecaster(const LagForecasterValue& model) { return model; }
inline DirectForecasterValue clone_velquarion_direct_forecaster(const DirectForecasterValue& model) { return model; }
inline RectifiedForecasterValue clone_rectified_recursive_forecaster(const RectifiedForecasterValue& model) {
  return model;
}

}  // namespace velquarion::python
