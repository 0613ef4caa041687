// Configuration checks in their order, the quantiles' canonical form and the size refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "neural/forecasting/neural_panel_config.h"
#include "neural/forecasting/neural_panel_forecaster.h"

namespace velquarion {
namespace {

// Adding even 1 to this value wraps to 0, so a width computed from it without a check would look
// tiny instead of huge.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// One row of the table: change edits a default configuration, and message is the exact text the
// refusal must carry, without the kind prefix that display() puts in front.
struct CheckCase {
  const char* why;
  std::function<void(NeuralPanelConfig&)> change;
  const char* message;  // nullptr: valid
};

// The checks stop at the first broken setting, so the text returned shows which check ran first.
// Most rows break one setting on an otherwise default configuration, while the rows that break two
// pin the order between those checks. Boundary values come in pairs where the edge matters, such
// as changepoints_range 1.0, which passes, and 1.0000001, which does not.
TEST(NeuralPanelConfig, ChecksRunInTheirOrderAndNameTheSetting) {
  const CheckCase cases[] = {
      {"defaults", [](NeuralPanelConfig&) {}, nullptr},
      {"n_lags 0 is allowed", [](NeuralPanelConfig& c) { c.n_lags = 0; }, nullptr},
      {"n_forecasts first, before a bad local_l2",
       [](NeuralPanelConfig& c) {
         // Both settings are invalid here. Getting the n_forecasts text back proves that this
         // check comes before the one on local_l2.
         c.n_forecasts = 0;
         c.local_l2 = -1.0;
       },
       "n_forecasts must be positive"},
      {"range 1.0 passes", [](NeuralPanelConfig& c) { c.changepoints_range = 1.0; }, nullptr},
      {"range 0", [](NeuralPanelConfig& c) { c.changepoints_range = 0.0; }, "changepoints_range must be in (0, 1]"},
      {"range above 1", [](NeuralPanelConfig& c) { c.changepoints_range = 1.0000001; },
       "changepoints_range must be in (0, 1]"},
      {"range NaN", [](NeuralPanelConfig& c) { c.changepoints_range = NAN; }, "changepoints_range must be in (0, 1]"},
      {"negative zero l2 passes", [](NeuralPanelConfig& c) { c.local_l2 = -0.0; }, nullptr},
      {"l2 infinite", [](NeuralPanelConfig& c) { c.local_l2 = INFINITY; }, "local_l2 must be finite and non-negative"},
      {"epochs 0", [](NeuralPanelConfig& c) { c.epochs = 0; }, "epochs must be positive"},
      {"rate 0", [](NeuralPanelConfig& c) { c.learning_rate = 0.0; }, "learning_rate must be finite and positive"},
      {"rate NaN", [](NeuralPanelConfig& c) { c.learning_rate = NAN; }, "learning_rate must be finite and positive"},
      {"decay negative", [](NeuralPanelConfig& c) { c.weight_decay = -1e-9; },
       "weight_decay must be finite and non-negative"},
      {"ar layer 0", [](NeuralPanelConfig& c) { c.ar_layers = {16, 0}; }, "network layer sizes must be positive (ar_layers)"},
      {"covariate layer 0", [](NeuralPanelConfig& c) { c.lagged_reg_layers = {0}; },
       "network layer sizes must be positive (lagged_reg_layers)"},
      {"empty name before its period", [](NeuralPanelConfig& c) { c.custom_seasonalities[""] = {-1.0, 2}; },
       "custom seasonality names must not be empty"},
      {"period not positive", [](NeuralPanelConfig& c) { c.custom_seasonalities["m"] = {-1.0, 2}; },
       "custom seasonality 'm' must have positive period and order"},
      {"order 0", [](NeuralPanelConfig& c) { c.custom_seasonalities["m"] = {24.0, 0}; },
       "custom seasonality 'm' must have positive period and order"},
      {"null condition passes", [](NeuralPanelConfig& c) { c.custom_seasonality_conditions["m"] = std::nullopt; },
       nullptr},
      {"empty condition name", [](NeuralPanelConfig& c) { c.custom_seasonality_conditions[""] = "x"; },
       "custom seasonality condition names must not be empty"},
      {"empty condition", [](NeuralPanelConfig& c) { c.custom_seasonality_conditions["m"] = ""; },
       "custom seasonality 'm' condition name must not be empty"},
      {"lagged lags 0", [](NeuralPanelConfig& c) { c.lagged_regressors["x"] = 0; },
       "lagged regressors require non-empty names and positive lags"},
      {"lagged empty name", [](NeuralPanelConfig& c) { c.lagged_regressors[""] = 2; },
       "lagged regressors require non-empty names and positive lags"},
      {"quantile 1", [](NeuralPanelConfig& c) { c.quantiles = {0.2, 1.0}; }, "quantiles must be finite values in (0, 1)"},
      {"quantile NaN", [](NeuralPanelConfig& c) { c.quantiles = {NAN}; }, "quantiles must be finite values in (0, 1)"},
      // Sizes that wrap or cannot be held are refused before anything is allocated.
      {"window width wraps", [](NeuralPanelConfig& c) { c.n_lags = kMax; }, "n_lags + n_forecasts is too large"},
      {"output width wraps",
       [](NeuralPanelConfig& c) {
         // Here n_forecasts is 2^63 - 1. Twice that is 2^64 - 2 and would still fit, but the
         // canonical quantiles also contain 0.5, so the factor is 3 and the product wraps. The
         // case therefore depends on the median being counted.
         c.n_forecasts = kMax / 2;
         c.quantiles = {0.1, 0.9};
       },
       "n_forecasts times the number of quantiles is too large"},
      {"ar layer product wraps", [](NeuralPanelConfig& c) { c.ar_layers = {std::uint64_t{1} << 62}; },
       "ar_net layer sizes (n_lags, ar_layers, n_forecasts × quantiles) are too large"},
      {"covariate layers too large",
       [](NeuralPanelConfig& c) {
         // Each size fits in 64 bits by itself, but a first layer with 2^20 inputs and 2^50
         // outputs needs 2^70 weights. The product has to be checked, not just its factors.
         c.lagged_regressors["x"] = std::uint64_t{1} << 20;
         c.lagged_reg_layers = {std::uint64_t{1} << 50};
       },
       "covar_net layer sizes (lagged_regressors, lagged_reg_layers, n_forecasts × quantiles) are too large"},
      {"lag counts wrap",
       [](NeuralPanelConfig& c) {
         // A single count of this size is representable; it is the sum over both regressors that
         // wraps, to 2^64 - 2. That still looks like an ordinary count, so the wrap must be caught
         // during the addition.
         c.lagged_regressors["x"] = kMax;
         c.lagged_regressors["y"] = kMax;
       },
       "lagged_regressors lag counts are too large"},
      {"fourier feature count wraps", [](NeuralPanelConfig& c) { c.daily_fourier_order = kMax / 2 + 1; },
       "daily_fourier_order 9223372036854775808 gives more seasonal features than memory can hold"},
      {"one order's features cannot be held", [](NeuralPanelConfig& c) { c.weekly_fourier_order = 100'000'000'000; },
       "weekly_fourier_order 100000000000 gives more seasonal features than memory can hold"},
      {"a custom order's features cannot be held",
       [](NeuralPanelConfig& c) { c.custom_seasonalities["monthly"] = {730.0, 100'000'000'000}; },
       "custom seasonality 'monthly' of order 100000000000 gives more seasonal features than memory can hold"},
      {"changepoints past the fixed cap", [](NeuralPanelConfig& c) { c.n_changepoints = 1025; },
       "n_changepoints must be at most 1024"},
      {"a count that would square past the word", [](NeuralPanelConfig& c) { c.n_changepoints = std::uint64_t{1} << 33; },
       "n_changepoints must be at most 1024"},
  };
  // Each row gets a fresh default configuration, so no change leaks into the next row and the
  // table can be reordered or extended freely.
  for (const CheckCase& c : cases) {
    NeuralPanelConfig config;
    c.change(config);
    // The copy is taken after the change and before the call, so the comparison below shows
    // anything the validation itself did to the quantiles.
    const NeuralPanelConfig before = config;
    const auto result = neural_panel_config_validate(config);
    // The error is streamed only when the expectation fails, so a successful result is never asked
    // for an error it does not hold.
    if (c.message == nullptr) {
      EXPECT_TRUE(result.has_value()) << c.why << ": " << result.error().display();
      continue;
    }
    // This has to be an ASSERT, because the next lines read error(), which exists only on a
    // refusal. It also ends the whole loop, so later rows go unchecked after such a failure.
    ASSERT_FALSE(result.has_value()) << c.why;
    EXPECT_EQ(result.error().kind(), NeuralError::Kind::InvalidArgument) << c.why;
    EXPECT_EQ(result.error().message(), c.message) << c.why;
    // The sizes must agree before the bytes are compared, since memcmp reads the old length from
    // both buffers.
    ASSERT_EQ(config.quantiles.size(), before.quantiles.size()) << c.why;
    // Bytes are compared because NaN is not equal to itself: the row with quantiles {NAN} would
    // fail under == even when nothing had changed. The factor 8 is the size of a double.
    EXPECT_EQ(std::memcmp(config.quantiles.data(), before.quantiles.data(), 8 * before.quantiles.size()), 0)
        << c.why << ": a refused configuration keeps its quantiles";
  }
}

// The cap of 1024 applies to the default call only. With AsSaved the same 1500 passes, so a saved
// state with more changepoints than the cap can still be accepted.
TEST(NeuralPanelConfig, ASavedChangepointCountIsTakenAsSavedWhileANewOneIsCapped) {
  NeuralPanelConfig config;
  config.n_changepoints = 1500;
  EXPECT_FALSE(neural_panel_config_validate(config).has_value());
  EXPECT_TRUE(neural_panel_config_validate(config, NeuralPanelChangepoints::AsSaved).has_value());
}

// Levels are rounded to 12 decimals, sorted and stripped of duplicates, and 0.5 is added when
// absent. The open range (0, 1) is tested on the raw levels, before rounding, which is why 1e-13
// is accepted and becomes 0.0 while a literal 0.0 is refused.
TEST(NeuralPanelConfig, QuantilesTakeTheirCanonicalForm) {
  struct Case {
    std::vector<double> levels;
    std::vector<double> canonical;
  };
  // The second row exercises sorting and removal of duplicates together: 0.9, 0.1, 0.1, 0.5
  // becomes 0.1, 0.5, 0.9. The third shows rounding, with 0.25000000000001 becoming 0.25.
  const Case cases[] = {
      {{}, {0.5}},
      {{0.9, 0.1, 0.1, 0.5}, {0.1, 0.5, 0.9}},
      {{0.25000000000001}, {0.25, 0.5}},
      {{0.9999999999999}, {0.5, 1.0}},  // rounds up to 1 at 12 decimals, accepted
      {{1e-13}, {0.0, 0.5}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(normalize_quantile_levels(c.levels).value(), c.canonical);
  }
  // Each bad level sits beside a valid 0.5, so one bad entry must refuse the whole list rather
  // than be dropped from it.
  for (double bad : {0.0, 1.0, -0.1, 1.5, std::nan("")}) {
    EXPECT_EQ(normalize_quantile_levels({0.5, bad}).error().display(),
              "invalid argument: quantiles must be finite values in (0, 1)");
  }
  NeuralPanelConfig config;
  config.quantiles = {0.9, 0.1};
  // Construction stores the canonical levels, not those the caller passed, so later code can rely
  // on sorted quantiles that include the median.
  const NeuralPanelForecaster forecaster = neural_panel_new(config).value();
  EXPECT_EQ(forecaster.config.quantiles, (std::vector<double>{0.1, 0.5, 0.9}));
  EXPECT_FALSE(forecaster.is_fitted());
}

// Construction runs the same validation, so an impossible window width is reported here and not
// later, during a fit.
TEST(NeuralPanelConfig, HugeLagCountFailsAtConstruction) {
  NeuralPanelConfig config;
  config.n_lags = kMax;
  EXPECT_EQ(neural_panel_new(config).error().display(), "invalid argument: n_lags + n_forecasts is too large");
}

}  // namespace
}  // namespace velquarion
