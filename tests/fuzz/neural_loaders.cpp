// The fuzz driver's entry for the neural panel state text. Seeds are tiny forecasters (unfitted,
// fitted with the lag network only, fitted with every feature kind and both networks) written by
// the library's own writer; a restored state forecasts, reports and writes its metadata, then
// writes a text that reads back to the same state and the same text.
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "native/neural/neural_panel_frames.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural/forecasting/neural_panel_json.h"
#include "neural/forecasting/neural_panel_metadata.h"
#include "neural/forecasting/neural_panel_reports.h"

namespace velquarion::fuzz {
namespace {

using namespace velquarion::testing;

// Larger restored states are read and written; forecasting with them is skipped for the size.
constexpr std::uint64_t kMaxForecastWork = 1 << 16;

std::string state_text(const NeuralPanelForecaster& forecaster) {
  return seed_value(neural_panel_to_json(forecaster), "neural panel state");
}

NeuralPanelForecaster seed_fit(NeuralPanelConfig config, const ForecastFrame& frame) {
  NeuralPanelForecaster forecaster = seed_value(neural_panel_new(std::move(config)), "neural panel forecaster");
  seed_value(neural_panel_fit(forecaster, frame), "neural panel fit");
  return forecaster;
}

std::vector<std::string> state_seeds() {
  return {state_text(new_forecaster(small_config())), state_text(seed_fit(small_config(), neural_panel_frame(2, 10))),
          state_text(seed_fit(feature_rich_config(), neural_panel_frame(2, 16, feature_rich_covariates)))};
}

bool small_enough(const NeuralPanelForecaster& f) {
  std::uint64_t rows = 0;
  for (const auto& [id, list] : f.fitted_rows) rows += list.size();
  const std::uint64_t steps = f.config.n_forecasts * f.config.quantiles.size() + f.future_feature_specs.size();
  return f.series_ids.size() * steps <= kMaxForecastWork && rows <= kMaxForecastWork;
}

Outcome load_state(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto state = neural_panel_from_json(text);
  if (!state) return Verdict::Refused;
  if (small_enough(*state)) {
    // A loaded state forecasts finitely or is refused.
    if (auto rows = neural_panel_forecast_rows(*state, 3, nullptr)) {
      for (const auto& [id, series_rows] : *rows) {
        if (!finite_everywhere(series_rows)) return broken("a loaded neural panel state forecasts a non-finite value");
      }
    }
    (void)neural_panel_components_json_no_frame(*state, 3);
    (void)neural_panel_history_components_json(*state);
  }
  if (!parse_json(neural_panel_metadata_text(*state))) return broken("a neural panel metadata text is not valid JSON");
  auto written = neural_panel_to_json(*state);
  if (!written) return broken("a read neural panel state does not write: {}", written.error().display());
  auto again = neural_panel_from_json(*written);
  if (!again) return broken("a written neural panel state does not read back: {}", again.error().display());
  auto rewritten = neural_panel_to_json(*again);
  if (!rewritten || *rewritten != *written) return broken("a written neural panel state reads back different");
  return Verdict::Loaded;
}

}  // namespace

std::vector<FuzzLoader> neural_loaders() { return {{"neural_panel_state", state_seeds, load_state}}; }

}  // namespace velquarion::fuzz
