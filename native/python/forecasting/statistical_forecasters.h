// The Python classes of the classical forecasters: `NaiveForecaster`, `SeasonalNaiveForecaster`,
// `ThetaForecaster`, `OptimizedThetaForecaster`, `ETSForecaster`, `ArimaForecaster` and
// `AutoARIMAForecaster`, each owning one core forecaster value. Also what the ensemble and the
// series utilities take from them: the member handles, the deep copies and the boxed kinds.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/forecasting/local/arima.h"
#include "core/forecasting/local/ets.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/local/theta.h"
#include "json/json.h"
#include "python/fit_aside.h"
#include "python/forecasting/frame_classes.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"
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

// ValueError "prediction interval levels must be finite values between 0 and 1" unless every given
// level lies in (0, 1); None passes.
std::expected<void, PyErr> check_prediction_interval_levels(const std::optional<std::vector<double>>& levels);

// The three methods every forecaster class shares, for classes whose table puts others between them.
// `fit` holds the exclusive borrow and `predict` the shared one across the released lock; it fits a
// copy, or for a model that cannot be copied (it owns its members' forecasters) an unfitted one of
// its settings, its fit replacing the whole fitted state.
template <class N>
auto forecaster_fit_method() {
  return method<"fit", "(frame)">([](N& self, Ref<ForecastFrameClass> frame) -> std::expected<void, PyErr> {
    auto fit = [&](N& model) { return model.fit(*frame); };
    if constexpr (requires(const N& model) { model.unfitted(); }) {
      return fit_aside(self, fit, self.unfitted());
    } else {
      return fit_aside(self, fit);
    }
  });
}
template <class N>
auto forecaster_predict_method() {
  return method<"predict", "(horizon)">(
      [](const N& self, std::uint64_t horizon) -> std::expected<ClassObject<ForecastResultClass>, PyErr> {
        auto result = VQ_TRY(unlocked_core_call([&] { return self.predict(horizon); }));
        return ClassObject<ForecastResultClass>{std::move(result)};
      });
}
template <class N>
auto forecaster_metadata_method() {
  // Without the lock: a panel's metadata lists every series, read where Ctrl-C stops it.
  return method<"metadata_json">([](const N& self) { return without_gil([&] { return write_json(self.metadata()); }); });
}

// A forecaster class's definition: its constructor, the three methods every forecaster shares, then its
// own members.
template <class C, class Constructor, class... Own>
ClassDefinition define_forecaster_class(Constructor constructor, Own... own) {
  using N = typename C::Native;
  return define_class<C>(constructor, forecaster_fit_method<N>(), forecaster_predict_method<N>(),
                         forecaster_metadata_method<N>(), own...);
}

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
