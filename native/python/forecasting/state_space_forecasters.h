// The Python classes of the intermittent-demand forecasters (`CrostonForecaster`, `SbaForecaster`,
// `TsbForecaster`) and of the Kalman forecasters (`KalmanForecaster`, `LocalLevelKalmanForecaster`
// and their automatic variants), each built on the shared forecaster method group. Also the member
// handle and copy of `KalmanForecaster` that the ensemble takes.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/forecasting/intermittent/forecasters.h"
#include "core/forecasting/local/kalman_forecasters.h"
#include "python/forecasting/function_forecaster.h"
#include "python/member_handle.h"

namespace velquarion::python {

using IntermittentForecasterValue = FunctionForecaster<FixedIntermittentForecaster, &intermittent_levels_fit,
                                                       &intermittent_levels_predict, &intermittent_levels_metadata>;

struct CrostonForecasterClass : ClassTag<CrostonForecasterClass, IntermittentForecasterValue> {
  static constexpr std::string_view name = "CrostonForecaster";
  static const ClassDefinition& definition();
};
struct SbaForecasterClass : ClassTag<SbaForecasterClass, IntermittentForecasterValue> {
  static constexpr std::string_view name = "SbaForecaster";
  static const ClassDefinition& definition();
};
struct TsbForecasterClass : ClassTag<TsbForecasterClass, IntermittentForecasterValue> {
  static constexpr std::string_view name = "TsbForecaster";
  static const ClassDefinition& definition();
};
struct KalmanForecasterClass : ClassTag<KalmanForecasterClass, KalmanForecaster> {
  static constexpr std::string_view name = "KalmanForecaster";
  static const ClassDefinition& definition();
};
struct LocalLevelKalmanForecasterClass : ClassTag<LocalLevelKalmanForecasterClass, LocalLevelKalmanForecaster> {
  static constexpr std::string_view name = "LocalLevelKalmanForecaster";
  static const ClassDefinition& definition();
};
struct AutoKalmanForecasterClass : ClassTag<AutoKalmanForecasterClass, AutoKalmanForecaster> {
  static constexpr std::string_view name = "AutoKalmanForecaster";
  static const ClassDefinition& definition();
};
struct AutoLocalLevelKalmanForecasterClass
    : ClassTag<AutoLocalLevelKalmanForecasterClass, AutoLocalLevelKalmanForecaster> {
  static constexpr std::string_view name = "AutoLocalLevelKalmanForecaster";
  static const ClassDefinition& definition();
};

inline auto extract_kalman_forecaster_handle(PyObject* o) { return extract_member_handle<KalmanForecasterClass>(o); }
// Plain values throughout, so a copy shares nothing.
inline KalmanForecaster clone_kalman_forecaster(const KalmanForecaster& model) { return model; }

}  // namespace velquarion::python
