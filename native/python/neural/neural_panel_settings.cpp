// The neural panel settings of neural_panel_settings.h.
#include "python/neural/neural_panel_settings.h"

#include <algorithm>

#include <fmt/format.h>

#include "python/errors_to_pyerr.h"
#include "python/neural/settings.h"

namespace velquarion::python {
namespace {

// Gives the word parsers one message form: the trend word "Linear" yields "unknown NeuralPanel
// trend mode Linear".
PyErr unknown_word(std::string_view what, std::string_view text) {
  return value_error_from_text(fmt::format("unknown NeuralPanel {} {}", what, text));
}

}  // namespace

Converted<CustomSeasonalityArgument> FromPython<CustomSeasonalityArgument>::convert(PyObject* object) {
  // Tuple subclasses such as named tuples pass this check; a list of four values does not.
  if (!PyTuple_Check(object)) return std::unexpected(downcast_type_error(object, "tuple"));
  // The length must be known before the items are taken, because PyTuple_GET_ITEM checks no
  // bounds. A three-item tuple gives "expected tuple of length 4, but got tuple of length 3".
  if (PyTuple_GET_SIZE(object) != 4) {
    return std::unexpected(type_error_from_text(
        fmt::format("expected tuple of length 4, but got tuple of length {}", PyTuple_GET_SIZE(object))));
  }
  // The item references are borrowed from the tuple, so none is released here. Items convert from
  // left to right, and the first failure is the one returned.
  auto name = VQ_TRY(FromPython<std::string>::convert(PyTuple_GET_ITEM(object, 0)));
  const double period = VQ_TRY(FromPython<double>::convert(PyTuple_GET_ITEM(object, 1)));
  const std::uint64_t order = VQ_TRY(FromPython<std::uint64_t>::convert(PyTuple_GET_ITEM(object, 2)));
  auto condition = VQ_TRY(FromPython<std::optional<std::string>>::convert(PyTuple_GET_ITEM(object, 3)));
  return CustomSeasonalityArgument{std::move(name), period, order, std::move(condition)};
}

// "none" is a word here, not Python's None, and means the same as "off".
std::expected<NeuralPanelTrendMode, PyErr> parse_neural_panel_trend_mode(std::string_view text) {
  if (text == "off" || text == "none") return NeuralPanelTrendMode::Off;
  if (text == "linear" || text == "piecewise_linear") return NeuralPanelTrendMode::PiecewiseLinear;
  return std::unexpected(unknown_word("trend mode", text));
}

// Serves the seasonality mode, the event mode and each future regressor, so its error names the
// bad word but not the setting it came from.
std::expected<NeuralPanelComponentMode, PyErr> parse_neural_panel_component_mode(std::string_view text) {
  if (text == "additive") return NeuralPanelComponentMode::Additive;
  if (text == "multiplicative") return NeuralPanelComponentMode::Multiplicative;
  return std::unexpected(unknown_word("component mode", text));
}

std::expected<NeuralPanelGlobalLocalMode, PyErr> parse_neural_panel_global_local_mode(std::string_view text) {
  if (text == "global") return NeuralPanelGlobalLocalMode::Global;
  if (text == "local") return NeuralPanelGlobalLocalMode::Local;
  if (text == "glocal") return NeuralPanelGlobalLocalMode::Glocal;
  return std::unexpected(unknown_word("global/local mode", text));
}

// Aliases collapse to one value, so "huber" and "smooth_l1" give equal configurations and the
// spelling is not kept.
std::expected<NeuralPanelLoss, PyErr> parse_neural_panel_loss(std::string_view text) {
  if (text == "smooth_l1" || text == "huber") return NeuralPanelLoss::SmoothL1;
  if (text == "mse" || text == "l2") return NeuralPanelLoss::Mse;
  if (text == "mae" || text == "l1") return NeuralPanelLoss::Mae;
  if (text == "pinball" || text == "quantile") return NeuralPanelLoss::Pinball;
  return std::unexpected(unknown_word("loss", text));
}

// The arguments come by value so that their containers can be moved into the configuration. The
// first bad word ends the parse.
std::expected<NeuralPanelConfig, PyErr> parse_neural_panel_config(NeuralPanelArguments a) {
  NeuralPanelConfig config;
  // None becomes an empty map. The map is sorted by name, so with two bad modes the one under the
  // smaller name is reported, and before any bad trend word.
  for (auto& [name, mode] : a.future_regressors.value_or(std::map<std::string, std::string>{})) {
    config.future_regressors.emplace(name, VQ_TRY(parse_neural_panel_component_mode(mode)));
  }
  // A stable sort by name, the last entry of a name kept.
  std::vector<CustomSeasonalityArgument> seasonalities = std::move(a.custom_seasonalities).value_or(
      std::vector<CustomSeasonalityArgument>{});
  // Stability keeps entries of equal name in the caller's order, which the overwriting below
  // relies on.
  std::ranges::stable_sort(seasonalities, {}, &CustomSeasonalityArgument::name);
  for (CustomSeasonalityArgument& s : seasonalities) {
    // With ("m", 30.5, 5, None) followed by ("m", 28.0, 3, "x"), "m" ends as period 28.0, order 3,
    // condition "x". The name is copied, not moved, because the next line needs it again.
    config.custom_seasonalities.insert_or_assign(s.name, std::pair{s.period, s.order});
    // The condition is overwritten even when the later one is None, so it always belongs to the
    // entry whose period and order were kept.
    config.custom_seasonality_conditions.insert_or_assign(s.name, std::move(s.condition));
  }
  // None means the single quantile 0.5, but an explicit empty list stays empty.
  config.quantiles = std::move(a.quantiles).value_or(std::vector<double>{0.5});
  config.trend = VQ_TRY(parse_neural_panel_trend_mode(a.trend));
  config.seasonality_mode = VQ_TRY(parse_neural_panel_component_mode(a.seasonality_mode));
  config.event_mode = VQ_TRY(parse_neural_panel_component_mode(a.event_mode));
  config.events = std::move(a.events).value_or(std::map<std::string, std::vector<std::int32_t>>{});
  config.lagged_regressors = std::move(a.lagged_regressors).value_or(std::map<std::string, std::uint64_t>{});
  config.ar_layers = std::move(a.ar_layers).value_or(std::vector<std::uint64_t>{});
  config.lagged_reg_layers = std::move(a.lagged_reg_layers).value_or(std::vector<std::uint64_t>{});
  // This is the global or local choice for the trend, distinct from the trend's shape read from
  // a.trend above.
  config.trend_mode = VQ_TRY(parse_neural_panel_global_local_mode(a.trend_mode));
  config.seasonality_global_local = VQ_TRY(parse_neural_panel_global_local_mode(a.seasonality_global_local));
  config.event_global_local = VQ_TRY(parse_neural_panel_global_local_mode(a.event_global_local));
  config.regressor_global_local = VQ_TRY(parse_neural_panel_global_local_mode(a.regressor_global_local));
  config.loss = VQ_TRY(parse_neural_panel_loss(a.loss));
  // The backend comes after the words, so a misspelled loss is reported before a backend problem.
  config.backend = VQ_TRY(neural_backend_selection(a.backend, {AcceleratorOperation::Dense}));
  // From here on the values are copied unchanged and no step can return an error.
  config.n_lags = a.n_lags;
  config.n_forecasts = a.n_forecasts;
  config.n_changepoints = a.n_changepoints;
  config.changepoints_range = a.changepoints_range;
  config.daily_fourier_order = a.daily_fourier_order;
  config.weekly_fourier_order = a.weekly_fourier_order;
  config.yearly_fourier_order = a.yearly_fourier_order;
  config.local_l2 = a.local_l2;
  config.seed = a.seed;
  config.epochs = a.epochs;
  config.learning_rate = a.learning_rate;
  config.weight_decay = a.weight_decay;
  config.newer_sample_weight = a.newer_sample_weight;
  return config;
}

}  // namespace velquarion::python
