// NBeatsForecaster and NHiTSForecaster: one window network trained on the standardised sliding
// windows of every series of a frame, forecasting step by step with each forecast fed back into
// the series' window. N-HiTS averages each window over chunks of `pooling_size` values first.
// Construction, fit, predict and the settings metadata; fits and forecasts run on the calling
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.h"
#include "core/forecasting/frame.h"
#include "core/forecasting/result.h"
#include "json/value.h"
#include "neural/window/window_network.h"

namespace velquarion {

enum class WindowModel { NBeats, NHiTS };

// What both forecasters hold. `pooling_size` is 1 for N-BEATS (its windows reach the network
// whole). Fitted when both `scaler` and `frequency` are present.
struct WindowForecaster {
  WindowModel model = WindowModel::NBeats;
  std::uint64_t input_size = 0;
  std::uint64_t hidden_size = 0;
  std::uint64_t epochs = 0;
  double learning_rate = 0.0;
  std::uint64_t pooling_size = 1;
  BackendSelection backend;
  ForecastWindowNetwork network;
  std::optional<StandardScaler> scaler;
  std::map<std::string, std::vector<double>> target_tails;
  std::map<std::string, ForecastRow> last_rows;
  std::optional<ForecastFrequency> frequency;

  bool is_fitted() const { return scaler.has_value() && frequency.has_value(); }

  friend bool operator==(const WindowForecaster&, const WindowForecaster&) = default;
};

struct NBeatsForecaster : WindowForecaster {};
struct NHiTSForecaster : WindowForecaster {};

// Checks, in order: input_size, hidden_size, epochs positive, the learning rate finite and
// positive, (N-HiTS) 1 ≤ pooling_size ≤ input_size, then a network that can be held.
NeuralResult<NBeatsForecaster> nbeats_new(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs,
                                          double learning_rate, BackendSelection backend);
NeuralResult<NHiTSForecaster> nhits_new(std::uint64_t input_size, std::uint64_t hidden_size, std::uint64_t epochs,
                                        double learning_rate, std::uint64_t pooling_size, BackendSelection backend);

// A fresh network is trained aside and installed with the scaler, tails, last rows and frequency
// only when the whole fit succeeds (training that ends on a non-finite parameter fails it), so a
// failed fit leaves the forecaster as it was.
Result<void, CoreError> nbeats_fit(NBeatsForecaster& forecaster, const ForecastFrame& frame);
Result<void, CoreError> nhits_fit(NHiTSForecaster& forecaster, const ForecastFrame& frame);

// Series in ascending id, steps 1..horizon, model "nbeats" / "nhits".
Result<ForecastResult, CoreError> nbeats_predict(const NBeatsForecaster& forecaster, std::uint64_t horizon);
Result<ForecastResult, CoreError> nhits_predict(const NHiTSForecaster& forecaster, std::uint64_t horizon);

// The settings, keys in ascending order; the same before and after a fit.
JsonValue nbeats_metadata_json(const NBeatsForecaster& forecaster);
JsonValue nhits_metadata_json(const NHiTSForecaster& forecaster);

}  // namespace velquarion
