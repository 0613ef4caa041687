// Validation of the neural panel configuration: the checks in their fixed order, then the size
// limits that keep every allocation the configuration implies within what can be held.
#include "neural/forecasting/neural_panel_config.h"

#include <cmath>
#include <set>
#include <string_view>
#include <tuple>

#include "accelerator/size_math.h"
#include "common/memory.h"
#include "common/numbers.h"

namespace velquarion {
namespace {

NeuralResult<void> check_settings(const NeuralPanelConfig& config) {
  if (config.n_forecasts == 0) return std::unexpected(neural_invalid("n_forecasts must be positive"));
  if (!(config.changepoints_range > 0.0 && config.changepoints_range <= 1.0)) {
    return std::unexpected(neural_invalid("changepoints_range must be in (0, 1]"));
  }
  if (!std::isfinite(config.local_l2) || config.local_l2 < 0.0) {
    return std::unexpected(neural_invalid("local_l2 must be finite and non-negative"));
  }
  if (config.epochs == 0) return std::unexpected(neural_invalid("epochs must be positive"));
  if (!std::isfinite(config.learning_rate) || !(config.learning_rate > 0.0)) {
    return std::unexpected(neural_invalid("learning_rate must be finite and positive"));
  }
  if (!std::isfinite(config.weight_decay) || config.weight_decay < 0.0) {
    return std::unexpected(neural_invalid("weight_decay must be finite and non-negative"));
  }
  for (const auto& [layers, name] : {std::pair{&config.ar_layers, "ar_layers"}, std::pair{&config.lagged_reg_layers,
                                                                                          "lagged_reg_layers"}}) {
    for (std::uint64_t width : *layers) {
      if (width == 0) return std::unexpected(neural_invalid("network layer sizes must be positive ({})", name));
    }
  }
  for (const auto& [name, seasonality] : config.custom_seasonalities) {
    if (name.empty()) return std::unexpected(neural_invalid("custom seasonality names must not be empty"));
    const auto [period, order] = seasonality;
    if (!std::isfinite(period) || !(period > 0.0) || order == 0) {
      return std::unexpected(neural_invalid("custom seasonality '{}' must have positive period and order", name));
    }
  }
  for (const auto& [name, condition] : config.custom_seasonality_conditions) {
    if (name.empty()) return std::unexpected(neural_invalid("custom seasonality condition names must not be empty"));
    if (condition && condition->empty()) {
      return std::unexpected(neural_invalid("custom seasonality '{}' condition name must not be empty", name));
    }
  }
  for (const auto& [name, lags] : config.lagged_regressors) {
    if (name.empty() || lags == 0) {
      return std::unexpected(neural_invalid("lagged regressors require non-empty names and positive lags"));
    }
  }
  return {};
}

// A count of 64-bit values that can be allocated: no overflow on the way, and within memory.
bool holdable(std::optional<std::uint64_t> count) {
  return count && *count <= kMaxElementCount && values_fit_in_memory(*count, sizeof(double));
}

std::optional<std::uint64_t> add_all(std::optional<std::uint64_t> total, std::uint64_t value) {
  return total ? checked_add(*total, value) : std::nullopt;
}

// Every layer's fan_in × fan_out of the network [input, hidden..., output], counted as a fit holds
// them all at once: the weights as stored (one vector per output row) before and after training,
// the training copy with its two Adam moments, and per output row its biases, their moments and
// the activations of a pass.
bool network_holdable(std::uint64_t input, const std::vector<std::uint64_t>& hidden, std::uint64_t output) {
  ByteEstimate bytes;
  std::uint64_t fan_in = input;
  for (std::size_t l = 0; l <= hidden.size(); ++l) {
    const std::uint64_t fan_out = l < hidden.size() ? hidden[l] : output;
    const auto weights = checked_mul(std::max<std::uint64_t>(fan_in, 1), fan_out);
    if (!weights || *weights > kMaxElementCount) return false;
    bytes.add(*weights, 5 * sizeof(double));
    bytes.add(fan_out, 2 * (sizeof(std::vector<double>) + kHeapBlockBytes) + 8 * sizeof(double));
    fan_in = fan_out;
  }
  return bytes.fits();
}

// One seasonal order makes a sine and a cosine feature, each a `FutureFeatureSpec` with its name and the name's
// copy in the design's schema: an order whose features could not all be held is refused by name
// before the first is made, where the feature count alone (a double each) would let it through.
bool seasonal_features_holdable(std::uint64_t order, std::string_view seasonality) {
  const std::size_t name = native_string_bytes(std::string_view("seasonality:::cos:").size() + seasonality.size() + 20);
  return ByteEstimate{}.add(static_cast<unsigned __int128>(order) * 2, sizeof(FutureFeatureSpec) + 2 * name).fits();
}

NeuralResult<void> check_seasonal_orders(const NeuralPanelConfig& config) {
  const std::tuple<std::string_view, std::string_view, std::uint64_t> orders[] = {
      {"daily_fourier_order", "daily", config.daily_fourier_order},
      {"weekly_fourier_order", "weekly", config.weekly_fourier_order},
      {"yearly_fourier_order", "yearly", config.yearly_fourier_order}};
  for (const auto& [argument, name, order] : orders) {
    if (!seasonal_features_holdable(order, name)) {
      return std::unexpected(
          neural_invalid("{} {} gives more seasonal features than memory can hold", argument, order));
    }
  }
  for (const auto& [name, seasonality] : config.custom_seasonalities) {
    if (!seasonal_features_holdable(seasonality.second, name)) {
      return std::unexpected(neural_invalid("custom seasonality '{}' of order {} gives more seasonal features than "
                                            "memory can hold", name, seasonality.second));
    }
  }
  return {};
}

NeuralResult<void> check_sizes(const NeuralPanelConfig& config, std::size_t quantile_count,
                               NeuralPanelChangepoints changepoints) {
  if (!checked_add(config.n_lags, config.n_forecasts)) {
    return std::unexpected(neural_invalid("n_lags + n_forecasts is too large"));
  }
  const auto output = checked_mul(quantile_count, config.n_forecasts);
  if (!holdable(output)) return std::unexpected(neural_invalid("n_forecasts times the number of quantiles is too large"));
  if (!holdable(config.n_lags)) return std::unexpected(neural_invalid("n_lags is too large"));
  if (config.n_lags > 0 && !network_holdable(config.n_lags, config.ar_layers, *output)) {
    return std::unexpected(
        neural_invalid("ar_net layer sizes (n_lags, ar_layers, n_forecasts × quantiles) are too large"));
  }
  std::optional<std::uint64_t> lagged_width = 0;
  for (const auto& [name, lags] : config.lagged_regressors) lagged_width = add_all(lagged_width, lags);
  if (!holdable(lagged_width)) return std::unexpected(neural_invalid("lagged_regressors lag counts are too large"));
  if (*lagged_width > 0 && !network_holdable(*lagged_width, config.lagged_reg_layers, *output)) {
    return std::unexpected(
        neural_invalid("covar_net layer sizes (lagged_regressors, lagged_reg_layers, n_forecasts × quantiles) are "
                       "too large"));
  }
  VQ_TRY_VOID(check_seasonal_orders(config));
  if (!holdable(neural_panel_feature_count(config))) {
    return std::unexpected(neural_invalid("seasonality orders, events and future_regressors give too many features"));
  }
  // A fixed cap rather than one from free memory, so a setting is taken or refused alike on every
  // machine: the trend is a dense least-squares fit over n_changepoints + 2 columns of every
  // training row, and a 1,024th changepoint already sits within 0.1% of the history of the next.
  if (changepoints == NeuralPanelChangepoints::Capped && config.n_changepoints > kMaxNeuralPanelChangepoints) {
    return std::unexpected(neural_invalid("n_changepoints must be at most {}", kMaxNeuralPanelChangepoints));
  }
  return {};
}

}  // namespace

std::optional<std::uint64_t> neural_panel_feature_count(const NeuralPanelConfig& config) {
  std::optional<std::uint64_t> orders = config.daily_fourier_order;
  orders = add_all(orders, config.weekly_fourier_order);
  orders = add_all(orders, config.yearly_fourier_order);
  for (const auto& [name, seasonality] : config.custom_seasonalities) orders = add_all(orders, seasonality.second);
  std::optional<std::uint64_t> specs = orders ? checked_mul(*orders, 2) : std::nullopt;
  for (const auto& [name, values] : config.events) specs = add_all(specs, values.size());
  return add_all(specs, config.future_regressors.size());
}

NeuralResult<std::vector<double>> normalize_quantile_levels(const std::vector<double>& levels) {
  for (double q : levels) {
    if (!std::isfinite(q) || !(q > 0.0 && q < 1.0)) {
      return std::unexpected(neural_invalid("quantiles must be finite values in (0, 1)"));
    }
  }
  std::set<std::string> texts;
  for (double q : levels) texts.insert(fmt::format("{:.12f}", q));
  texts.insert(fmt::format("{:.12f}", 0.5));
  std::vector<double> canonical;
  canonical.reserve(texts.size());
  for (const std::string& text : texts) canonical.push_back(*parse_f64(text));
  return canonical;
}

NeuralResult<void> neural_panel_config_validate(NeuralPanelConfig& config, NeuralPanelChangepoints changepoints) {
  VQ_TRY_VOID(check_settings(config));
  auto quantiles = VQ_TRY(normalize_quantile_levels(config.quantiles));
  VQ_TRY_VOID(check_sizes(config, quantiles.size(), changepoints));
  config.quantiles = std::move(quantiles);
  return {};
}

std::uint64_t neural_panel_window_width(const NeuralPanelConfig& config) { return config.n_lags + config.n_forecasts; }

std::uint64_t neural_panel_output_width(const NeuralPanelConfig& config) {
  return config.quantiles.size() * config.n_forecasts;
}

std::uint64_t neural_panel_lagged_input_width(const NeuralPanelConfig& config) {
  std::uint64_t total = 0;
  for (const auto& [name, lags] : config.lagged_regressors) total += lags;
  return total;
}

}  // namespace velquarion
