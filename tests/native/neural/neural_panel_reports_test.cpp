// The component, history component and quantile reports: their errors in order, how their
// numbers add up and agree with forecasting, network components past n_forecasts and before
// n_lags, and the values written null (missing targets, non-finite weights).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "json/json.h"
#include "json/value_builders.h"
#include "neural/forecasting/neural_panel_forecast.h"
#include "neural/forecasting/neural_panel_reports.h"
#include "neural_panel_frames.h"

namespace velquarion {
namespace {

using testing::feature_rich_config;
using testing::feature_rich_covariates;
using testing::fitted_forecaster;
using testing::neural_day;
using testing::neural_panel_frame;
using testing::new_forecaster;
using testing::small_config;

template <class T>
std::string error_of(const Result<T, CoreError>& result) {
  return result ? "ok" : result.error().display();
}

// The key must be present, because the pointer returned by the lookup is followed directly.
double number(const JsonValue& object, std::string_view key) { return object.find(key)->as_f64(); }

// Adds in the order of the map's entries; an empty map gives 0.0.
double sum_of(const JsonValue& map) {
  double total = 0.0;
  for (const auto& [name, value] : map.as_object()) total += value.as_f64();
  return total;
}

// Two series, "s0" and "s1", with 30 daily rows on days 0 to 29, so a forecast starts on day 30.
NeuralPanelForecaster rich() { return fitted_forecaster(feature_rich_config(), neural_panel_frame(2, 30, feature_rich_covariates)); }

TEST(NeuralPanelReports, ErrorsInTheirOrder) {
  const NeuralPanelForecaster unfitted = new_forecaster(small_config());
  EXPECT_EQ(error_of(neural_panel_components_json(unfitted, 0, nullptr)), "invalid input: forecast horizon must be positive");
  // The quantile report gets horizon 0 here and still complains about the missing fit. For a
  // fitted forecaster zero is a valid horizon and yields empty lists.
  for (const std::string& e : {error_of(neural_panel_components_json_no_frame(unfitted, 2)),
                               error_of(neural_panel_history_components_json(unfitted)),
                               error_of(neural_panel_quantiles_json(unfitted, 0))}) {
    EXPECT_EQ(e, "invalid input: NeuralPanelForecaster must be fit before predict");
  }
  const NeuralPanelForecaster fitted = rich();
  EXPECT_EQ(error_of(neural_panel_components_json(fitted, 2147483648ull, nullptr)),
            "invalid input: forecast horizon is too large");
  // Each case damages one fitted field and names the outcome of both reports. "ok" marks a report
  // that does not read the field: history works from the fitted rows and needs no tails, while the
  // forecast works from the tails and needs no fitted rows.
  const struct {
    const char* name;
    void (*spoil)(NeuralPanelForecaster&);
    std::string components;
    std::string history;
  } cases[] = {
      {"no last row", [](NeuralPanelForecaster& f) { f.last_rows.erase("s1"); },
       "invalid input: missing fitted timestamp tail for series 's1'", "ok"},
      {"no target tail", [](NeuralPanelForecaster& f) { f.target_tails.erase("s0"); },
       "invalid input: missing fitted target tail for series 's0'", "ok"},
      {"no lagged tail", [](NeuralPanelForecaster& f) { f.lagged_covariate_tails.erase("s1"); },
       "invalid input: missing fitted lagged covariate tail for series 's1'", "ok"},
      {"no fitted rows", [](NeuralPanelForecaster& f) { f.fitted_rows.erase("s1"); }, "ok",
       "invalid input: missing fitted rows for series 's1'"},
      {"a static covariate gone", [](NeuralPanelForecaster& f) { f.static_future_covariates.erase("s0"); },
       "invalid input: conditional seasonality 'seasonality:fortnight:sin:1' requires known covariate 'promo'", "ok"},
      {"a network that cannot run", [](NeuralPanelForecaster& f) { f.ar_net->layers[0].weights[0].pop_back(); },
       "invalid input: invalid argument: dense layer weights length must equal input width times output width",
       "invalid input: invalid argument: dense layer weights length must equal input width times output width"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so damage does not carry over and an error can come only from
    // the field just changed.
    NeuralPanelForecaster f = fitted;
    c.spoil(f);
    EXPECT_EQ(error_of(neural_panel_components_json(f, 3, nullptr)), c.components);
    EXPECT_EQ(error_of(neural_panel_history_components_json(f)), c.history);
  }
  // Without its networks a series needs no tails.
  NeuralPanelForecaster bare = fitted;
  bare.ar_net.reset();
  bare.covar_net.reset();
  bare.target_tails.clear();
  bare.lagged_covariate_tails.clear();
  EXPECT_EQ(error_of(neural_panel_components_json(bare, 3, nullptr)), "ok");
}

TEST(NeuralPanelReports, ForecastComponentsAddUpAndMatchTheForecast) {
  const NeuralPanelForecaster f = rich();
  const JsonValue report = neural_panel_components_json_no_frame(f, 4).value();
  EXPECT_EQ(write_json(*report.find("quantile_levels")), "[0.1,0.5,0.9]");
  const auto forecast = neural_panel_forecast_rows(f, 4, nullptr).value();
  for (const std::string id : {"s0", "s1"}) {
    const auto& steps = report.find("series")->find(id)->as_array();
    ASSERT_EQ(steps.size(), 4u);
    for (std::size_t h = 0; h < steps.size(); ++h) {
      SCOPED_TRACE(h);
      const JsonValue& step = steps[h];
      EXPECT_EQ(step.find("horizon")->as_unsigned(), h + 1);
      EXPECT_EQ(step.find("timestamp")->as_string(), format_record_timestamp(neural_day(30 + static_cast<std::int64_t>(h))));
      const double prediction = number(step, "prediction");
      // The prediction is the plain sum of five parts. Multiplicative effects are already
      // expressed as amounts to add, so they are not applied to the trend a second time.
      EXPECT_NEAR(prediction, number(step, "trend") + number(step, "additive_total") + number(step, "multiplicative_total") +
                                  number(step, "ar_component") + number(step, "lagged_regressor_component"),
                  1e-9);
      const JsonValue& contributions = *step.find("feature_contributions");
      EXPECT_NEAR(sum_of(*contributions.find("additive")), number(step, "additive_total"), 1e-12);
      EXPECT_NEAR(sum_of(*contributions.find("multiplicative")), number(step, "multiplicative_total"), 1e-12);
      // The five are a sine and a cosine for each of the two seasonalities, plus price.
      EXPECT_EQ(contributions.find("multiplicative")->as_object().size(), 5u);  // weekly, fortnight, price
      // Exact equality requires the report to undo the scaling in this same order: multiply by the
      // scale, then add the mean.
      EXPECT_EQ(number(step, "median_scaled") * f.scaler->scale + f.scaler->mean, prediction);
      const auto& quantiles = step.find("quantiles")->as_array();
      ASSERT_EQ(quantiles.size(), 3u);
      EXPECT_EQ(quantiles[1].as_f64(), prediction);
      EXPECT_LE(quantiles[0].as_f64(), quantiles[2].as_f64());
      if (h < f.config.n_forecasts) {
        // Index 1 is the 0.5 level, the median that the report calls the prediction. The tolerance
        // is relative because the two paths add their terms differently.
        EXPECT_NEAR(prediction, forecast.at(id)[h][1], 1e-9 * std::abs(prediction));
        EXPECT_NE(number(step, "ar_component"), 0.0);
        EXPECT_NE(number(step, "lagged_regressor_component"), 0.0);
      } else {
        // Past n_forecasts the networks give nothing, where forecasting repeats their last step.
        EXPECT_EQ(number(step, "ar_component"), 0.0);
        EXPECT_EQ(number(step, "lagged_regressor_component"), 0.0);
      }
    }
  }
}

TEST(NeuralPanelReports, KnownFutureCovariatesReachTheComponents) {
  NeuralPanelConfig config = small_config();
  config.future_regressors["price"] = NeuralPanelComponentMode::Additive;
  // Price cycles through 0 to 4, so there is no constant value to carry forward, and the report
  // without a frame of known values has to fail.
  const auto price = [](std::size_t, std::size_t r) { return CovariateMap{{"price", static_cast<double>(r % 5)}}; };
  const NeuralPanelForecaster f = fitted_forecaster(config, neural_panel_frame(1, 14, price));
  EXPECT_EQ(error_of(neural_panel_components_json_no_frame(f, 1)),
            "invalid input: future regressor 'price' requires known future covariates for prediction");
  // Known values are looked up by series and timestamp. Fourteen rows cover days 0 to 13, so day
  // 14 is the first step.
  const KnownFutureCovariates known{{{"s0", neural_day(14)}, {{"price", 2.0}}}};
  // The step is copied out of the report. A reference would dangle, since the temporary report is
  // gone at the end of this statement.
  const JsonValue step = neural_panel_components_json(f, 1, &known).value().find("series")->find("s0")->as_array()[0];
  // The contribution is value times weight times scale, in target units. The raw price 2.0 goes in
  // unscaled, and the mean is not added because it belongs to the level and not to a single
  // feature.
  EXPECT_EQ(number(*step.find("feature_contributions")->find("additive"), "price"),
            2.0 * f.feature_weight_values[0] * f.scaler->scale);
}

TEST(NeuralPanelReports, HistoryComponents) {
  NeuralPanelForecaster f = rich();
  f.fitted_rows.at("s1").back().target = NAN;  // read by no later row's input
  // The new series gets rows and an id but no tails or local weights of its own, and the history
  // report must still succeed. The quote in its name has to be escaped both as a key and as a
  // value.
  f.fitted_rows["a\"b"] = f.fitted_rows.at("s0");
  f.series_ids.push_back("a\"b");
  const std::string text = history_components_json_string(f).value();
  EXPECT_NE(text.find("\"a\\\"b\": [\n"), std::string::npos);
  EXPECT_NE(text.find("\"series_id\": \"a\\\"b\""), std::string::npos);
  // Parsing the text back shows that the escaped id and the nulls leave valid JSON.
  const JsonValue report = parse_json(text).value();
  const auto& rows = report.find("series")->find("s1")->as_array();
  ASSERT_EQ(rows.size(), 30u);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(k);
    const JsonValue& row = rows[k];
    EXPECT_EQ(row.find("index")->as_unsigned(), k);
    EXPECT_EQ(row.find("series_id")->as_string(), "s1");
    EXPECT_EQ(number(row, "fitted"), number(row, "prediction"));
    // The first rows have no full window of lags, so the networks contribute exactly zero there,
    // yet the rows are still reported: all 30 appear.
    if (k < f.config.n_lags) {
      EXPECT_EQ(number(row, "ar_component"), 0.0);
      EXPECT_EQ(number(row, "lagged_regressor_component"), 0.0);
    } else {
      EXPECT_NE(number(row, "ar_component"), 0.0);
      EXPECT_NE(number(row, "lagged_regressor_component"), 0.0);
    }
    // The last row is left out because its target is NaN; its null values are checked after the
    // loop.
    if (k + 1 < rows.size()) { EXPECT_EQ(number(row, "residual"), number(row, "actual") - number(row, "fitted")); }
  }
  EXPECT_TRUE(rows.back().find("actual")->is_null());
  EXPECT_TRUE(rows.back().find("residual")->is_null());
  // History timestamps have a "T" between date and time, unlike the cutoff in the metadata
  // document.
  EXPECT_EQ(rows[4].find("timestamp")->as_string(), "2024-01-05T00:00:00");
}

TEST(NeuralPanelReports, NonFiniteWeightsAreNullWithoutFailing) {
  NeuralPanelForecaster f = rich();
  // The NaN spreads to whatever is summed from it: the contribution, the multiplicative total and
  // the prediction become null, while the additive total stays a number. The call itself still
  // succeeds.
  f.local_feature_weight_values.at("s0")[0] = NAN;  // the weekly sine: multiplicative, local
  const JsonValue step = neural_panel_components_json_no_frame(f, 1).value().find("series")->find("s0")->as_array()[0];
  EXPECT_TRUE(step.find("feature_contributions")->find("multiplicative")->find("seasonality:weekly:sin:1")->is_null());
  EXPECT_TRUE(step.find("multiplicative_total")->is_null());
  EXPECT_TRUE(step.find("prediction")->is_null());
  EXPECT_FALSE(step.find("additive_total")->is_null());
}

TEST(NeuralPanelReports, QuantileReport) {
  const NeuralPanelForecaster f = fitted_forecaster(small_config(), neural_panel_frame(2, 12));
  // Horizon 0 keeps every series in the report with an empty list, written on one line as [] even
  // in the indented style.
  EXPECT_EQ(neural_panel_quantiles_json(f, 0).value(), R"({
  "quantile_levels": [
    0.5
  ],
  "series": {
    "s0": [],
    "s1": []
  }
})");
  const auto rows = neural_panel_forecast_rows(f, 2, nullptr).value();
  const JsonValue report = parse_json(neural_panel_quantiles_json(f, 2).value()).value();
  // Exact equality after writing and parsing means the text has enough digits to restore the same
  // double.
  EXPECT_EQ(report.find("series")->find("s1")->as_array()[1].as_array()[0].as_f64(), rows.at("s1")[1][0]);
}

}  // namespace
}  // namespace velquarion

namespace velquarion {
namespace {

// The quantiles report is written as it goes; its bytes are those of writing the document's tree,
// for an empty report, one series, ids that need escaping and values written null.
TEST(NeuralPanelQuantilesText, WritesTheBytesOfTheWholeDocument) {
  const double inf = std::numeric_limits<double>::infinity();
  // The third report gathers the hard cases: an id with a quote, negative zero, infinity, NaN, the
  // smallest positive double and a series without rows.
  const std::vector<std::map<std::string, std::vector<std::vector<double>>>> reports = {
      {},
      {{"a", {{1.5, 2.5}}}},
      {{"b\"q", {{1.0}, {2.0}, {-0.0}}}, {"a", {{inf}, {std::nan("")}, {5e-324}}}, {"c", {}}},
  };
  // The number of levels deliberately differs from the row widths of one and two values, so the
  // writer has to take the width from the rows and not from the levels.
  for (const std::vector<double>& levels : {std::vector<double>{}, std::vector<double>{0.1, 0.5, 0.9}}) {
    for (const auto& rows : reports) {
      // The tree is built separately and written by the general JSON writer, which makes it the
      // reference for indentation, number format and escaping. A change to the general writer has
      // to be matched in the streaming one.
      JsonValue document = JsonValue::object();
      document.set("quantile_levels", json_value_from_f64_slice(levels));
      document.set("series", json_value_from_text_f64_rows_map(rows));
      EXPECT_EQ(neural_panel_quantiles_text(levels, rows).value(), write_json(document, JsonStyle::Pretty));
    }
  }
}

}  // namespace
}  // namespace velquarion
