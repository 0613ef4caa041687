// The configuration rules (see config.h).
#include "market/config.h"

#include <cmath>

#include <fmt/format.h>

#include "accelerator/operations.h"

namespace velquarion {

namespace {

// Checks a configuration in a fixed order and reports the first failure as an invalid-frame error.
// validate_market_config resolves the backend, drops the selection and hands over to
// validate_market_settings, which tests the numbers and then the quantile levels. Callers that
// need the selection itself use resolve_market_accelerator.
bool positive_finite(double v) { return std::isfinite(v) && v > 0.0; }
bool nonnegative_finite(double v) { return std::isfinite(v) && v >= 0.0; }

bool numbers_valid(const MarketStructureConfig& c) {
  // The two strengths are bounded together: the defaults give 0.55 + 0.35 = 0.90 and pass, while
  // 0.7 + 0.4 = 1.1 fails. neural_epochs is not tested because 0 is a valid choice that makes the
  // fit skip the embeddings.
  return c.top_k >= 1 && c.top_k <= 8 && c.neural_hidden_dim >= 1 && c.neural_hidden_dim <= kMaxMarketHiddenDim &&
         c.head_epochs >= 1 && positive_finite(c.head_learning_rate) && positive_finite(c.huber_delta) &&
         nonnegative_finite(c.graph_strength) && nonnegative_finite(c.local_strength) &&
         c.graph_strength + c.local_strength <= 1.0 && std::isfinite(c.correlation_floor) &&
         positive_finite(c.shift_zscore);
}

bool quantiles_valid(const std::vector<double>& levels) {
  if (levels.empty()) return false;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    if (!positive_finite(levels[i]) || levels[i] >= 1.0) return false;
    // Equal neighbours fail too: {0.1, 0.5, 0.5} is refused at i = 2.
    if (i > 0 && !(levels[i] > levels[i - 1])) return false;
  }
  return true;
}

}  // namespace

GeoStResult<BackendSelection> resolve_market_accelerator(std::string_view backend) {
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) {
    return std::unexpected(
        geo_st_invalid_frame(fmt::format("invalid market accelerator backend: {}", selection.error().message())));
  }
  return std::move(*selection);
}

GeoStResult<void> validate_market_config(const MarketStructureConfig& config) {
  VQ_TRY(resolve_market_accelerator(config.backend));
  return validate_market_settings(config);
}

GeoStResult<void> validate_market_settings(const MarketStructureConfig& config) {
  if (!numbers_valid(config)) return std::unexpected(geo_st_invalid_frame("invalid market structure configuration"));
  if (!quantiles_valid(config.quantile_levels)) {
    return std::unexpected(geo_st_invalid_frame("quantile levels must be strictly increasing values in (0, 1)"));
  }
  return {};
}

}  // namespace velquarion
