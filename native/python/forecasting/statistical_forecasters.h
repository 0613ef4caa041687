// The Python classes of the classical forecasters: `NaiveForecaster`, `SeasonalNaiveForecaster`,
// `ThetaForecaster`, `OptimizedThetaForecaster`, `ETSForecaster`, `ArimaForecaster` and
// `AutoARIMAForecaster`, each owning one core forecaster value. Also what the ensemble and the
// series utilities take from them: the member handles, the deep copies and the boxed kinds.
#pragma once

#include <memory>
#include <string_view>

#include "core/forecasting/local/arima.h"
#include "core/forecasting/local/ets.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/local/theta.h"
#include "python/member_handle.h"

namespace velquarion::python {

struct NaiveForecasterClass : ClassTag<NaiveForecasterClass, NaiveForecaster> {
  static constexpr std::string_view name = "NaiveForecaster";
  static const ClassDefinition& definition();
};
struct SeasonalNaiveForecasterClass : ClassTag<SeasonalNaiveForecasterClass, SeasonalNaiveForecaster> {
  static constexpr std::string_view name = "SeasonalNaiveForecaster";
  static const ClassDefinition& definition();
};
struct ThetaForecasterClass : ClassTag<ThetaForecasterClass, ThetaForecaster> {
  static constexpr std::string_view name = "ThetaForecaster";
  static const ClassDefinition& definition();
};
struct OptimizedThetaForecasterClass : ClassTag<OptimizedThetaForecasterClass, OptimizedThetaForecaster> {
  static constexpr std::string_view name = "OptimizedThetaForecaster";
  static const ClassDefinition& definition();
};
struct ETSForecasterClass : ClassTag<ETSForecasterClass, ETSForecaster> {
  static constexpr std::string_view name = "ETSForecaster";
  static const ClassDefinition& definition();
};
struct ArimaForecasterClass : ClassTag<ArimaForecasterClass, ArimaForecaster> {
  static constexpr std::string_view name = "ArimaForecaster";
  static const ClassDefinition& definition();
};
struct AutoARIMAForecasterClass : ClassTag<AutoARIMAForecasterClass, AutoARIMAForecaster> {
  static constexpr std::string_view name = "AutoARIMAForecaster";
  static const ClassDefinition& definition();
};

// Member handles: the object held, its value borrowed shared while it is copied.
inline auto extract_naive_forecaster_handle(PyObject* o) { return extract_member_handle<NaiveForecasterClass>(o); }
inline auto extract_seasonal_naive_forecaster_handle(PyObject* o) {
  return extract_member_handle<SeasonalNaiveForecasterClass>(o);
}
inline auto extract_theta_forecaster_handle(PyObject* o) { return extract_member_handle<ThetaForecasterClass>(o); }
inline auto extract_optimized_theta_forecaster_handle(PyObject* o) {
  return extract_member_handle<OptimizedThetaForecasterClass>(o);
}
inline auto extract_ets_forecaster_handle(PyObject* o) { return extract_member_handle<ETSForecasterClass>(o); }
inline auto extract_arima_forecaster_handle(PyObject* o) { return extract_member_handle<ArimaForecasterClass>(o); }
inline auto extract_auto_arima_forecaster_handle(PyObject* o) {
  return extract_member_handle<AutoARIMAForecasterClass>(o);
}

// Deep copies: every value held is a plain value (lists, maps, optionals), so a copy shares nothing.
inline ETSForecaster clone_ets_forecaster(const ETSForecaster& model) { return model; }
inline ArimaForecaster clone_arima_forecaster(const ArimaForecaster& model) { return model; }
inline AutoARIMAForecaster clone_auto_arima_forecaster(const AutoARIMAForecaster& model) { return model; }

// A boxed copy behind the forecaster interface; it reports its kind's model name.
template <class C>
std::unique_ptr<Forecaster> box_forecaster_copy(const typename C::Native& model) {
  return std::make_unique<typename C::Native>(model);
}

}  // namespace velquarion::python
