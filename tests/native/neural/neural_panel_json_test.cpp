// The neural panel state text: round trips of unfitted and fitted forecasters (same bytes, same
// forecasts), the unfitted document, the reading forms of the state and of the records inside it
// with their messages and positions, and the two refusals a state text must not slip past: a
// restored state that could not be used, and a state whose text could not be read back.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <string_view>

#include "neural/forecasting/neural_panel_forecast.h"
#include "neural/forecasting/neural_panel_json.h"
#include "neural_panel_frames.h"

namespace velquarion {
namespace {

using testing::feature_rich_config;
using testing::feature_rich_covariates;
using testing::fitted_forecaster;
using testing::neural_panel_frame;
using testing::new_forecaster;
using testing::small_config;

// The failure of reading `text` as T: message and position, or "ok".
template <class T>
std::string read_outcome(std::string_view text) {
  // Both outcomes collapse to one string, so a table row can expect a success and a failure in the
  // same column. The value that was read is dropped here; tests that care about it call read_json
  // themselves.
  const auto result = read_json<T>(text);
  return result ? "ok" : result.error().display();
}

// The whole-state counterpart of read_outcome. It goes through neural_panel_from_json, which adds
// the state checks to the parsing and puts "serialization error: " in front of its messages, so
// expectations written for one helper do not fit the other.
std::string state_outcome(std::string_view text) {
  const auto result = neural_panel_from_json(text);
  return result ? "ok" : result.error().display();
}

// Changes the first occurrence of `from` and no other. If `from` is absent, the test is marked as
// failed but goes on with the unchanged text, so a change in the written form shows up here first
// and then usually as a wrong outcome in the caller.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// " at line 1 column {}" where reading stopped right after `marker` in one-line `text`.
std::string after(std::string_view text, std::string_view marker, std::ptrdiff_t extra = 0) {
  // The zero-based offset of the marker plus its length is the one-based column of the marker's
  // last byte. In `{"a":-1}` the marker `-1` starts at offset 5, so the result is 5 + 2 = 7, the
  // column of the `1`. The first occurrence counts, so a marker must not also appear earlier in
  // the text. A negative `extra` moves the stop back inside the marker.
  return fmt::format(" at line 1 column {}", static_cast<std::ptrdiff_t>(text.find(marker) + marker.size()) + extra);
}

// Thirty daily rows from 2024-01-01 put the last row on 2024-01-30, the date the record tests look
// for. The quantiles 0.1 and 0.9 are joined by 0.5, which gives three outputs per forecast step.
NeuralPanelForecaster rich_fit() { return fitted_forecaster(feature_rich_config(), neural_panel_frame(2, 30, feature_rich_covariates)); }

// The opposite corner from rich_fit: no lags of the target and no trend, but still one lagged
// regressor. The three quantiles listed here become four once 0.5 is among them.
NeuralPanelForecaster no_ar_fit() {
  NeuralPanelConfig config = small_config();
  config.n_lags = 0;
  config.ar_layers = {};
  config.trend = NeuralPanelTrendMode::Off;
  config.trend_mode = NeuralPanelGlobalLocalMode::Local;
  config.quantiles = {0.05, 0.25, 0.75};
  config.loss = NeuralPanelLoss::Pinball;
  config.lagged_regressors["x"] = 1;
  return fitted_forecaster(config, neural_panel_frame(3, 16, feature_rich_covariates));
}

// Text equality and object equality are both checked because each can hide a loss: a field missing
// from the writer would leave the two texts equal, and a field missing from the comparison would
// leave the two objects equal.
TEST(NeuralPanelStateJson, RoundTripsGiveTheSameTextAndTheSameForecasts) {
  const struct {
    const char* name;
    NeuralPanelForecaster forecaster;
  } cases[] = {
      {"unfitted", new_forecaster(feature_rich_config())},
      {"ar_net only", fitted_forecaster(small_config(), neural_panel_frame(2, 14))},
      {"every feature kind, local modes, covar_net", rich_fit()},
      {"no ar_net, trend off, four quantiles", no_ar_fit()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = neural_panel_to_json(c.forecaster).value();
    const NeuralPanelForecaster restored = neural_panel_from_json(text).value();
    // Writing the restored forecaster must give the same bytes, so the order of keys and the
    // spelling of numbers may not depend on whether a state came from a fit or from text.
    EXPECT_EQ(neural_panel_to_json(restored).value(), text);
    EXPECT_EQ(restored, c.forecaster);
    // Asks for 3 where n_forecasts is 2 in these configurations. No table of future covariates is
    // passed, which works for the rich case because its price and promo stay constant within a
    // series.
    const auto before = neural_panel_forecast_rows(c.forecaster, 3, nullptr);
    const auto after_restore = neural_panel_forecast_rows(restored, 3, nullptr);
    // Compared before either result is read: the branch below looks at `before` alone and then
    // uses `after_restore` in the same way, so the two must agree on success or failure.
    ASSERT_EQ(before.has_value(), after_restore.has_value());
    if (before) {
      // Exact equality with no tolerance. It holds only if each weight and level comes back from
      // the text as the very same double.
      EXPECT_EQ(*before, *after_restore);
    } else {
      EXPECT_EQ(after_restore.error().display(), "invalid input: NeuralPanelForecaster must be fit before predict");
    }
  }
}

// Pins the whole pretty text: key order, two-space indent, empty containers kept on one line, and
// whole-valued doubles written with a decimal point, as in 0.0. Members that neither small_config
// nor the lines below set appear with their defaults, so a changed default breaks this test too.
TEST(NeuralPanelStateJson, UnfittedDocument) {
  NeuralPanelConfig config = small_config();
  config.custom_seasonalities["b"] = {30.5, 2};
  // A condition that is present but empty has to be written as null and not left out, since the
  // map entry itself is part of the configuration and of its equality.
  config.custom_seasonality_conditions["b"] = std::nullopt;
  config.events["a"] = {-1, 2};
  // Set by hand so that the expected text does not depend on the backend selected by default.
  config.backend = {"auto", "cpu", {"cpu"}};
  EXPECT_EQ(neural_panel_to_json(new_forecaster(config)).value(), R"({
  "config": {
    "n_lags": 3,
    "n_forecasts": 2,
    "quantiles": [
      0.5
    ],
    "trend": "PiecewiseLinear",
    "n_changepoints": 2,
    "changepoints_range": 0.8,
    "daily_fourier_order": 0,
    "weekly_fourier_order": 0,
    "yearly_fourier_order": 0,
    "custom_seasonalities": {
      "b": [
        30.5,
        2
      ]
    },
    "custom_seasonality_conditions": {
      "b": null
    },
    "seasonality_mode": "Additive",
    "events": {
      "a": [
        -1,
        2
      ]
    },
    "event_mode": "Additive",
    "future_regressors": {},
    "lagged_regressors": {},
    "ar_layers": [
      4
    ],
    "lagged_reg_layers": [],
    "trend_mode": "Global",
    "seasonality_global_local": "Global",
    "event_global_local": "Global",
    "regressor_global_local": "Global",
    "local_l2": 0.0,
    "seed": 0,
    "loss": "SmoothL1",
    "epochs": 3,
    "learning_rate": 0.01,
    "weight_decay": 0.0,
    "newer_sample_weight": false,
    "backend": {
      "requested": "auto",
      "selected": "cpu",
      "available": [
        "cpu"
      ]
    }
  },
  "scaler": null,
  "frequency": null,
  "last_rows": {},
  "fitted_rows": {},
  "series_ids": [],
  "global_level": 0.0,
  "global_slope": 0.0,
  "local_levels": {},
  "local_slopes": {},
  "series_lengths": {},
  "trend_changepoints": [],
  "global_trend_coefficients": [],
  "local_trend_coefficients": {},
  "target_tails": {},
  "lagged_covariate_tails": {},
  "ar_weights": [],
  "covariate_weights": {},
  "feature_weights": {},
  "local_feature_weights": {},
  "ar_net": null,
  "covar_net": null,
  "quantile_output_order": [],
  "quantile_residual_diffs": [],
  "future_regressor_weights": {},
  "feature_schema": [],
  "future_feature_specs": [],
  "feature_weight_values": [],
  "local_feature_weight_values": {},
  "static_future_covariates": {},
  "train_cutoff": null
})");
}

TEST(NeuralPanelStateJson, RecordsInsideTheState) {
  const NeuralPanelForecaster f = rich_fit();
  // A custom basis in a state no fit made: written only while the state counts as unfitted.
  NeuralPanelForecaster custom = f;
  // These five parts are cleared on the copy while the fitted feature specs stay, so the custom
  // entry is appended behind them. `f` itself is left fitted for the checks further down.
  custom.scaler.reset();
  custom.frequency.reset();
  custom.series_ids.clear();
  custom.last_rows.clear();
  custom.train_cutoff.reset();
  custom.future_feature_specs.push_back({FutureFeatureSpec::Kind::Seasonality, "c",
                                         {SeasonalityBasis::Kind::Custom, 30.5}, 1, true,
                                         NeuralPanelComponentMode::Additive, NeuralPanelGlobalLocalMode::Glocal,
                                         std::nullopt});
  // The indentation is part of the match: list elements sit at four spaces, the variant name at
  // six and its members at eight. A variant with data is an object with one key, and the absent
  // condition is still written as null.
  EXPECT_NE(neural_panel_to_json(custom).value().find(R"(
      "Seasonality": {
        "name": "c",
        "basis": {
          "Custom": {
            "period": 30.5
          }
        },
        "harmonic": 1,
        "is_cosine": true,
        "component_mode": "Additive",
        "global_local_mode": "Glocal",
        "condition_name": null
      }
    })"),
            std::string::npos);
  const std::string text = neural_panel_to_json(f).value();
  // The name joins the event and its offset, here offset 0 of the configured {0, 1}. Additive is
  // the default event mode, as the configuration sets no other, and Glocal comes from its
  // event_global_local.
  EXPECT_NE(text.find(R"("Event": {
        "name": "event:holiday:0",
        "component_mode": "Additive",
        "global_local_mode": "Glocal"
      })"),
            std::string::npos);
  // A variant without data is written as a bare string, in contrast to the object form of Custom
  // above.
  EXPECT_NE(text.find(R"("basis": "Weekly")"), std::string::npos);
  EXPECT_NE(text.find(R"("frequency": "daily")"), std::string::npos);
  // The cutoff and the row timestamps name the same instant in two spellings: a space between date
  // and time here, a `T` in the rows. Readers of the text must not treat the two forms as one.
  EXPECT_NE(text.find(R"("train_cutoff": "2024-01-30 00:00:00")"), std::string::npos);
  EXPECT_NE(text.find(R"("timestamp": "2024-01-30T00:00:00")"), std::string::npos);
  EXPECT_NE(text.find("\"scaler\": {\n    \"mean\": "), std::string::npos);
  // The widths follow from the configuration: 3 inputs for 3 lags, and 6 outputs for 2 forecast
  // steps times 3 quantiles. The single 4 is the hidden layer from small_config.
  EXPECT_NE(text.find("\"ar_net\": {\n    \"input_width\": 3,\n    \"output_width\": 6,\n    \"hidden_layers\": [\n"
                      "      4\n    ],\n    \"layers\": [\n      {\n        \"weights\": [\n          [\n"),
            std::string::npos);

  // The smallest network whose shapes agree: with no hidden layers there is one dense layer, with
  // one weight row and one bias per output and one weight in the row per input.
  const MlpState small_network{2, 1, {}, {DenseLayer{{{0.5, -1.25}}, {0.0}}}};
  EXPECT_EQ(write_json(small_network, JsonStyle::Pretty), R"({
  "input_width": 2,
  "output_width": 1,
  "hidden_layers": [],
  "layers": [
    {
      "weights": [
        [
          0.5,
          -1.25
        ]
      ],
      "biases": [
        0.0
      ]
    }
  ]
})");

  // The variants' other forms read alike.
  using Basis = SeasonalityBasis;
  EXPECT_EQ(read_json<Basis>(R"({"Custom": [12.0]})").value(), (Basis{Basis::Kind::Custom, 12.0}));
  // An unknown member is skipped together with its nested value, even ahead of the known one, and
  // an integer is accepted where a double is wanted.
  EXPECT_EQ(read_json<Basis>(R"({"Custom": {"x": [1], "period": 12}})").value(), (Basis{Basis::Kind::Custom, 12.0}));
  // A variant without data may also come as an object whose value is null. Its period stays 0.0,
  // which matters because the period takes part in the comparison.
  EXPECT_EQ(read_json<Basis>(R"({"Weekly": null})").value(), (Basis{Basis::Kind::Weekly, 0.0}));
  // In the array form position alone decides the meaning: name, basis, harmonic, is_cosine,
  // component mode, global or local mode, condition. Reordering the struct's members would
  // therefore change what such a text means.
  const auto seasonality =
      read_json<FutureFeatureSpec>(R"({"Seasonality": ["s", "Daily", 2, false, "Additive", "Local", "promo"]})").value();
  EXPECT_EQ(seasonality, (FutureFeatureSpec{FutureFeatureSpec::Kind::Seasonality, "s", {Basis::Kind::Daily, 0.0}, 2,
                                            false, NeuralPanelComponentMode::Additive, NeuralPanelGlobalLocalMode::Local,
                                            "promo"}));
  // In the object form the order of members is free, and a missing condition_name reads the same
  // as an explicit null. The array form has no such leniency: six elements without the condition
  // are refused in the message test below.
  EXPECT_EQ(read_json<FutureFeatureSpec>(
                R"({"Seasonality": {"name": "s", "basis": "Daily", "harmonic": 2, "is_cosine": false,
                    "component_mode": "Additive", "global_local_mode": "Local", "condition_name": null}})")
                .value(),
            read_json<FutureFeatureSpec>(
                R"({"Seasonality": {"global_local_mode": "Local", "component_mode": "Additive", "is_cosine": false,
                    "harmonic": 2, "basis": {"Daily": null}, "name": "s"}})")
                .value());
  EXPECT_EQ(read_json<FutureFeatureSpec>(R"({"Regressor": ["p", "Multiplicative", "Glocal"]})").value().kind,
            FutureFeatureSpec::Kind::Regressor);
}

// A column is the one-based position of the last byte taken when reading stopped. In `{"Custom":
// []}` the closing bracket is byte 13, where the shortage is noticed. In `{"Custom": [1.0, 2.0]}`
// the first surplus value starts at byte 18. A duplicate member is refused right after its second
// name, before its value is read, and a missing one at the closing brace.
TEST(NeuralPanelStateJson, RecordReadingMessages) {
  const struct {
    // A plain function pointer, so each row can name the instance of read_outcome for its own type
    // and records of different types share one table.
    std::string (*read)(std::string_view);
    const char* text;
    const char* outcome;
  } cases[] = {
      {read_outcome<SeasonalityBasis>, R"("Custom")", "invalid type: unit variant, expected struct variant at line 1 column 8"},
      {read_outcome<SeasonalityBasis>, R"({"Custom": []})",
       "invalid length 0, expected struct variant SeasonalityBasis::Custom with 1 element at line 1 column 13"},
      {read_outcome<SeasonalityBasis>, R"({"Custom": [1.0, 2.0]})", "trailing characters at line 1 column 18"},
      {read_outcome<SeasonalityBasis>, R"({"Custom": {"period": 1, "period": 2}})", "duplicate field `period` at line 1 column 33"},
      {read_outcome<SeasonalityBasis>, R"({"Custom": {}})", "missing field `period` at line 1 column 13"},
      {read_outcome<SeasonalityBasis>, R"({"Custom": 1})",
       "invalid type: integer `1`, expected struct variant SeasonalityBasis::Custom at line 1 column 12"},
      {read_outcome<SeasonalityBasis>, R"("Monthly")",
       "unknown variant `Monthly`, expected one of `Daily`, `Weekly`, `Yearly`, `Custom` at line 1 column 9"},
      {read_outcome<FutureFeatureSpec>, R"("Event")", "invalid type: unit variant, expected struct variant at line 1 column 7"},
      {read_outcome<FutureFeatureSpec>, R"({"Trend": null})",
       "unknown variant `Trend`, expected one of `Seasonality`, `Event`, `Regressor` at line 1 column 8"},
      {read_outcome<FutureFeatureSpec>, R"({"Event": ["e", "Additive"]})",
       "invalid length 2, expected struct variant FutureFeatureSpec::Event with 3 elements at line 1 column 27"},
      {read_outcome<FutureFeatureSpec>, R"({"Regressor": ["e", "Additive"]})",
       "invalid length 2, expected struct variant FutureFeatureSpec::Regressor with 3 elements at line 1 column 31"},
      {read_outcome<FutureFeatureSpec>, R"({"Seasonality": ["s", "Daily", 2, false, "Additive", "Local"]})",
       "invalid length 6, expected struct variant FutureFeatureSpec::Seasonality with 7 elements at line 1 column 61"},
      {read_outcome<FutureFeatureSpec>, R"({"Seasonality": {"name": "s", "basis": "Daily"}})",
       "missing field `harmonic` at line 1 column 47"},
      {read_outcome<FutureFeatureSpec>, R"({"Event": "e"})",
       "invalid type: string \"e\", expected struct variant FutureFeatureSpec::Event at line 1 column 13"},
      {read_outcome<FutureFeatureSpec>, R"({"Event": ["e", "Additive", "Global"], "x": 1})",
       "expected value at line 1 column 37"},
      {read_outcome<NeuralPanelLoss>, R"("mse")",
       "unknown variant `mse`, expected one of `SmoothL1`, `Mse`, `Mae`, `Pinball` at line 1 column 5"},
      {read_outcome<NeuralPanelLoss>, R"({"Mse": 0})", "invalid type: integer `0`, expected unit at line 1 column 9"},
      {read_outcome<NeuralPanelTrendMode>, R"("Linear")",
       "unknown variant `Linear`, expected `Off` or `PiecewiseLinear` at line 1 column 8"},
      {read_outcome<std::optional<ForecastFrequency>>, R"("Daily")",
       "unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly` at line 1 column 7"},
      {read_outcome<DenseLayer>, "[[]]", "invalid length 1, expected struct DenseLayer with 2 elements at line 1 column 4"},
      {read_outcome<DenseLayer>, "1", "invalid type: integer `1`, expected struct DenseLayer at line 1 column 1"},
      {read_outcome<MlpState>, R"({"input_width": 1, "input_width": 1})",
       "duplicate field `input_width` at line 1 column 32"},
      {read_outcome<MlpState>, R"({"input_width": -3})",
       "invalid value: integer `-3`, expected usize at line 1 column 18"},
      {read_outcome<MlpState>, R"([1, 2, [3]])",
       "invalid length 3, expected struct MlpState with 4 elements at line 1 column 11"},
      {read_outcome<StandardScaler>, R"({"mean": 1e400})", "number out of range at line 1 column 14"},
      {read_outcome<StandardScaler>, R"({"mean": 01})", "invalid number at line 1 column 11"},
      {read_outcome<StandardScaler>, R"({"scale": 1})", "missing field `mean` at line 1 column 12"},
      {read_outcome<StandardScaler>, "[1]", "invalid length 1, expected struct StandardScaler with 2 elements at line 1 column 3"},
      {read_outcome<BackendSelection>, R"(["a", "b"])",
       "invalid length 2, expected struct BackendSelection with 3 elements at line 1 column 10"},
      {read_outcome<ForecastRow>, R"({"series_id": "a", "timestamp": "2024-01-01T00:00:00"})",
       "missing field `target` at line 1 column 54"},
      // A null target is a missing value, which the row's frame decides on.
      {read_outcome<ForecastRow>, R"(["a", "2024-01-01T00:00:00", null])", "ok"},
      {read_outcome<ForecastRow>, R"(["a", "2024-01-01T00:00:00", "1"])",
       "invalid type: string \"1\", expected f64 at line 1 column 32"},
      {read_outcome<ForecastRow>, R"(["a", "2024-01-01 00:00:00", 1])", "input contains invalid characters at line 1 column 29"},
      {read_outcome<ForecastRow>, R"(["a", 5, 1])",
       "invalid type: integer `5`, expected a formatted date and time string at line 1 column 7"},
  };
  // The input is printed on failure, since the rows have no names and many expected messages
  // differ by little more than a column.
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.outcome) << c.text;

  // With three elements the row has no covariates, and they default to an empty map. The timestamp
  // may carry a fraction of a second.
  EXPECT_EQ(read_json<ForecastRow>(R"(["a", "2024-03-01T06:30:00.250", 1])").value().covariates, CovariateMap{});
  // The two ends of the double range are treated differently: 1e-400 is too small and becomes 0.0,
  // while 1e400 in the table above is refused as out of range.
  EXPECT_EQ(read_json<StandardScaler>("[1e-400, 2]").value(), (StandardScaler{0.0, 2.0}));
  EXPECT_EQ(read_json<std::optional<ForecastFrequency>>(R"({"daily": null})").value(), ForecastFrequency::Daily);
  EXPECT_EQ(read_outcome<MlpState>("{\"input_width\": 1,\n\"output_width\":\n@}"), "expected value at line 3 column 1");
}

class NeuralPanelConfigJson : public ::testing::Test {
 protected:
  // One line, keys in declaration order.
  std::string text = write_json(small_config());
  // Reads the text alone, without the checks made on a whole state, so expected messages have no
  // "serialization error: " prefix.
  std::string outcome(const std::string& changed) { return read_outcome<NeuralPanelConfig>(changed); }
};

// Googletest builds a new fixture for each test, so `text` starts unchanged here and in the next
// test.
TEST_F(NeuralPanelConfigJson, DefaultsAndForms) {
  // Only the 27 required keys: the two modes Global and the backend this build resolves by default.
  std::string required = replaced(text, R"("event_global_local":"Global",)", "");
  required = replaced(required, R"("regressor_global_local":"Global",)", "");
  // The backend is the last member, so the comma in front of it is removed with it. The two modes
  // above lie in the middle and take the comma behind them. Either way the rest stays valid JSON.
  required = replaced(required, R"(,"backend":{"requested":"cpu","selected":"cpu","available":["cpu"]})", "");
  NeuralPanelConfig expected = small_config();
  // The default is asked for at run time and not spelled out, so the expectation follows whatever
  // this build resolves.
  expected.backend = default_backend_selection();
  EXPECT_EQ(read_json<NeuralPanelConfig>(required).value(), expected);
  // The unit variant in its object form, followed by an unknown member with nested content that
  // must be skipped as a whole.
  EXPECT_EQ(read_json<NeuralPanelConfig>(replaced(text, R"("loss":"SmoothL1")", R"("loss":{"Mse":null},"x":[{"y":[]}])"))
                .value()
                .loss,
            NeuralPanelLoss::Mse);
  // seed and epochs are counts of their own names.
  EXPECT_EQ(outcome(replaced(text, R"("seed":0)", R"("seed":-1)")),
            "invalid value: integer `-1`, expected u64" + after(replaced(text, R"("seed":0)", R"("seed":-1)"), R"("seed":-1)"));
  // The first 20 of the 30 members, up to seasonality_global_local, left without a closing bracket
  // so that the checks below can continue the array in different ways. The line break is
  // deliberate: columns in the messages count from the start of the second or third line.
  const std::string as_array = R"([3, 2, [0.5], "PiecewiseLinear", 2, 0.8, 0, 0, 0, {"p": [12.0, 1]}, {"p": "c"},
      "Additive", {"e": [-2147483648]}, "Additive", {"r": "Multiplicative"}, {"x": 2}, [4], [], "Global", "Local")";
  const NeuralPanelConfig from_array = read_json<NeuralPanelConfig>(as_array + R"(, "Local", "Glocal", 0.0, 7,
      "Mae", 3, 0.01, 0.0, true, {"requested": "cpu", "selected": "cpu", "available": ["cpu"]}])")
                                           .value();
  EXPECT_EQ(from_array.custom_seasonalities.at("p"), (std::pair<double, std::uint64_t>{12.0, 1}));
  EXPECT_EQ(from_array.custom_seasonality_conditions.at("p"), "c");
  // The smallest 32-bit integer is still accepted as an event offset. The value one past the
  // largest is refused in MemberMessages.
  EXPECT_EQ(from_array.events.at("e"), std::vector<std::int32_t>{-2147483648});
  EXPECT_EQ(from_array.regressor_global_local, NeuralPanelGlobalLocalMode::Glocal);
  EXPECT_EQ(from_array.seed, 7u);
  EXPECT_TRUE(from_array.newer_sample_weight);
  // Here 29 values are given. The missing last one is the backend, which has a default, so the
  // array is complete without it.
  const NeuralPanelConfig without_backend =
      read_json<NeuralPanelConfig>(as_array + R"(, "Local", "Glocal", 0.0, 7, "Mae", 3, 0.01, 0.0, true])").value();
  EXPECT_EQ(without_backend.backend, default_backend_selection());
  // The array holds 20 values, yet the message says 22. The next two members, the event and
  // regressor modes, have defaults and are filled in when the array ends early. The first member
  // without one is local_l2 at index 22, and that index is the reported length.
  EXPECT_EQ(read_outcome<NeuralPanelConfig>(as_array + "]"),
            "invalid length 22, expected struct NeuralPanelConfig with 30 elements at line 2 column 114");
  // All 30 members are present, so the extra 1 is reported as trailing characters at its own
  // position, column 61 of the third line. Backend names such as "a" and an empty list of
  // available ones pass this reading step.
  EXPECT_EQ(read_outcome<NeuralPanelConfig>(as_array + R"(, "Local", "Glocal", 0.0, 7, "Mae", 3, 0.01, 0.0, true,
      {"requested": "a", "selected": "b", "available": []}, 1])"),
            "trailing characters at line 3 column 61");
}

// Each case swaps one member in otherwise valid text, so the message can come from that member
// alone. The integer 18446744073709551616 is 2^64, one more than 64 bits hold; it is read as a
// floating point number and refused for its type, whereas 2147483648 is still an integer and is
// refused for its value.
TEST_F(NeuralPanelConfigJson, MemberMessages) {
  const struct {
    const char* from;
    const char* to;
    std::string message;
    // For `"events":{"e":[1.5]}` reading stops after 1.5, with `]}` still to come, hence -2. For
    // the repeated `trend` it stops after the second key, six bytes before the end, because
    // `:"Off"` is never reached.
    std::ptrdiff_t extra;  // bytes past the end of `to` where reading stopped
  } cases[] = {
      {R"("n_lags":3)", R"("n_lags":8.0)", "invalid type: floating point `8.0`, expected usize", 0},
      {R"("n_lags":3)", R"("n_lags":-1)", "invalid value: integer `-1`, expected usize", 0},
      {R"("n_lags":3)", R"("n_lags":18446744073709551616)",
       "invalid type: floating point `1.8446744073709552e+19`, expected usize", 0},
      {R"("quantiles":[0.5])", R"("quantiles":[null])", "invalid type: null, expected f64", -1},
      {R"("learning_rate":0.01)", R"("learning_rate":true)", "invalid type: boolean `true`, expected f64", 0},
      {R"("events":{})", R"("events":{"e":[1.5]})", "invalid type: floating point `1.5`, expected i32", -2},
      {R"("events":{})", R"("events":{"e":[2147483648]})", "invalid value: integer `2147483648`, expected i32", -2},
      {R"("custom_seasonalities":{})", R"("custom_seasonalities":{"p":[1.0]})",
       "invalid length 1, expected a tuple of size 2", -1},
      {R"("custom_seasonalities":{})", R"("custom_seasonalities":{"p":[1.0,2,3]})", "trailing characters", -2},
      {R"("custom_seasonality_conditions":{})", R"("custom_seasonality_conditions":{"p":1})",
       "invalid type: integer `1`, expected a string", -1},
      {R"("lagged_regressors":{})", R"("lagged_regressors":[])", "invalid type: sequence, expected a map", -2},
      {R"("ar_layers":[4])", R"("ar_layers":{})", "invalid type: map, expected a sequence", -2},
      {R"("newer_sample_weight":false)", R"("newer_sample_weight":0)", "invalid type: integer `0`, expected a boolean", 0},
      {R"("trend":"PiecewiseLinear")", R"("trend":"PiecewiseLinear","trend":"Off")", "duplicate field `trend`",
       -6},
  };
  for (const auto& c : cases) {
    const std::string changed = replaced(text, c.from, c.to);
    // The position is computed from the changed text, so the expectation holds even if the members
    // in front of the changed one grow or shrink.
    EXPECT_EQ(outcome(changed), c.message + after(changed, c.to, c.extra)) << c.to;
  }
  // A missing key is found at the closing brace.
  const std::string without = replaced(text, R"("n_lags":3,)", "");
  // The text is one line and ends in the closing brace, so its size is the column of that brace.
  EXPECT_EQ(outcome(without), fmt::format("missing field `n_lags` at line 1 column {}", without.size()));
  EXPECT_EQ(outcome("\"x\""), "invalid type: string \"x\", expected struct NeuralPanelConfig at line 1 column 3");
}

class NeuralPanelStateReading : public ::testing::Test {
 protected:
  // Must stay declared before `text`: members are initialized in declaration order, and the text
  // is written from this forecaster.
  NeuralPanelForecaster unfitted = new_forecaster(small_config());
  std::string text = write_json(unfitted);  // one line
};

TEST_F(NeuralPanelStateReading, ObjectAndArrayForms) {
  // Keys in another order and an unknown key read as written.
  const std::size_t config_end = text.find(R"(,"scaler")");
  // The member `"config":{...}` without the opening brace of the document or the comma behind it.
  // The name with its quotes and colon takes 9 bytes, so `config.substr(9)` below is the bare
  // value.
  const std::string config = text.substr(1, config_end - 1);
  // Takes the members from scaler on without the final brace (hence the 2 subtracted from the
  // length), adds an unknown member with nested content, and puts config last.
  const std::string reordered =
      "{" + text.substr(config_end + 1, text.size() - config_end - 2) + R"(,"artifact_version":[1,{"a":null}],)" + config + "}";
  EXPECT_EQ(neural_panel_from_json(reordered).value(), unfitted);
  // Only the eleven required keys.
  const std::string minimal = R"({"config":)" + config.substr(9) + R"(,"last_rows":{},"series_ids":[],"global_level":3,
      "global_slope":0,"local_levels":{"a":1,"a":2},"local_slopes":{},"ar_weights":[],"covariate_weights":{},
      "future_regressor_weights":{},"feature_schema":[]}  )" "\n  ";
  // The text ends in spaces and a line break, which are accepted after the closing brace, unlike
  // other trailing characters.
  const NeuralPanelForecaster restored = neural_panel_from_json(minimal).value();
  EXPECT_EQ(restored.global_level, 3.0);
  // In a map a repeated key is allowed and the later value wins: 1 is replaced by 2. A repeated
  // member of a struct is refused as a duplicate field instead.
  EXPECT_EQ(restored.local_levels, (std::map<std::string, double>{{"a", 2.0}}));
  // These optional members are absent from the text, not null, and must still read as empty.
  EXPECT_FALSE(restored.scaler || restored.frequency || restored.train_cutoff || restored.ar_net);

  // The array form: 31 values in order, the same forecaster.
  const std::string values = R"(,null,null,{},{},[],0.0,0.0,{},{},{},[],[],{},{},{},[],{},{},{},null,null,[],[],{},[],[],[],{},{},null)";
  EXPECT_EQ(neural_panel_from_json("[" + config.substr(9) + values + "]").value(), unfitted);
  // Cuts the last five bytes, `,null`, which is the train_cutoff. The object form accepts a state
  // without that key, but the array form needs a value in its place, so 30 values are refused.
  const std::string thirty = "[" + config.substr(9) + values.substr(0, values.size() - 5) + "]";
  EXPECT_EQ(state_outcome(thirty), "serialization error: invalid length 30, expected struct NeuralPanelForecaster "
                                   "with 31 elements at line 1 column " + std::to_string(thirty.size()));
  const std::string four = "[" + config.substr(9) + ",null,null,{}]";
  // Four values are given and the message says 5. The fifth member, fitted_rows, may be left out
  // and is filled in; the sixth, series_ids at index 5, is the first that cannot be.
  EXPECT_EQ(state_outcome(four), "serialization error: invalid length 5, expected struct NeuralPanelForecaster with "
                                 "31 elements at line 1 column " + std::to_string(four.size()));
  const std::string longer = "[" + config.substr(9) + values + ",1]";
  // The marker ends on the surplus `1`, the byte where reading stops. This relies on `,1` not
  // occurring earlier in the configuration or the values.
  EXPECT_EQ(state_outcome(longer), "serialization error: trailing characters" + after(longer, ",1"));
}

TEST_F(NeuralPanelStateReading, StateMessages) {
  // The start is 1 and the length is the offset of the comma before scaler, so the comma itself is
  // included. Removing this member, or inserting it a second time, therefore leaves well-formed
  // JSON.
  const std::string config_member = text.substr(1, text.find(R"(,"scaler")"));
  // Missing keys are found at the closing brace, the first in declaration order named.
  for (const std::string& missing : {replaced(text, config_member, ""),
                                     replaced(replaced(text, config_member, ""), R"("series_ids":[],)", "")}) {
    EXPECT_EQ(state_outcome(missing),
              fmt::format("serialization error: missing field `config` at line 1 column {}", missing.size()));
  }
  const std::string twice = replaced(text, R"("scaler")", config_member + R"("scaler")");
  // The name `"config"` is 8 bytes long, so the column is that of the closing quote of its second
  // occurrence: the duplicate is refused before its value is read. The search runs from the back
  // because the first occurrence is the legitimate one.
  EXPECT_EQ(state_outcome(twice), "serialization error: duplicate field `config` at line 1 column " +
                                      std::to_string(twice.rfind(R"("config")") + 8));
  const struct {
    std::string text;
    std::string message;
    // Some markers include the byte that broke the rule. For `"scaler" null` the reader wants a
    // colon and stops on the `n`, and for `tru` it stops on the comma where the `e` was due.
    std::string marker;  // reading stopped at its end
  } cases[] = {
      {replaced(text, R"("series_lengths":{})", R"("series_lengths":{"a":-1})"),
       "invalid value: integer `-1`, expected usize", "-1"},
      {replaced(text, R"("series_lengths":{})", R"("series_lengths":{"a":2.5})"),
       "invalid type: floating point `2.5`, expected usize", "2.5"},
      {replaced(text, R"("global_level":0.0)", R"("global_level":null)"), "invalid type: null, expected f64",
       R"("global_level":null)"},
      {replaced(text, R"("frequency":null)", R"("frequency":"Daily")"),
       "unknown variant `Daily`, expected one of `hourly`, `daily`, `weekly`", R"("Daily")"},
      {replaced(text, R"("frequency":null)", R"("frequency":{"weekly":null,"daily":null})"), "expected value",
       R"("weekly":null)"},
      {replaced(text, R"("frequency":null)", R"("frequency":nil)"), "expected ident", R"("frequency":ni)"},
      {replaced(text, R"("scaler":null)", R"("scaler" null)"), "expected `:`", R"("scaler" n)"},
      {replaced(text, R"("scaler":null,)", R"("scaler":null )"), "expected `,` or `}`", R"("scaler":null ")"},
      {replaced(text, R"("train_cutoff":null})", R"("train_cutoff":null,})"), "trailing comma", ",}"},
      {replaced(text, R"("series_ids":[])", R"("series_ids":["a",])"), "trailing comma", R"(["a",])"},
      {replaced(text, R"("global_slope":0.0)", R"("global_slope":-.5)"), "invalid number", R"(-.)"},
      {replaced(text, R"("global_slope":0.0)", R"("global_slope":tru)"), "expected ident", R"(tru,)"},
      {text + "x", "trailing characters", "x"},
  };
  // Every case goes through the full state reader, and the marker is located in the changed text
  // of that same case.
  for (const auto& c : cases) {
    EXPECT_EQ(state_outcome(c.text), "serialization error: " + c.message + after(c.text, c.marker)) << c.text;
  }
  // A top-level value of the wrong kind is read to its end before it is refused, so the column is
  // the length of the whole text. The kind is described by the library's own function, which keeps
  // the wording in step with it.
  for (const char* top : {"\"x\"", "1", "true", "null"}) {
    EXPECT_EQ(state_outcome(top), fmt::format("serialization error: invalid type: {}, expected struct "
                                              "NeuralPanelForecaster at line 1 column {}",
                                              describe_unexpected(read_json<JsonValue>(top).value().unexpected()),
                                              std::string_view(top).size()));
  }
  // A skipped value does not count against the nesting allowance.
  const std::string deep = replaced(text, R"("scaler")", R"("extra":)" + std::string(300, '[') + std::string(300, ']') +
                                                             R"(,"scaler")");
  // The 300 nested brackets belong to an unknown member, so besides being accepted they must leave
  // no trace in the restored forecaster.
  EXPECT_EQ(neural_panel_from_json(deep).value(), unfitted);
}

// The texts here are well-formed JSON with the right types. What is wrong is how the values fit
// together, which is found by the checks that follow the parsing.
TEST(NeuralPanelStateJson, RestoredStatesAreCheckedBeforeUse) {
  const NeuralPanelForecaster fitted = fitted_forecaster(small_config(), neural_panel_frame(1, 12));
  const std::string text = neural_panel_to_json(fitted).value();
  // Applies one change to the written state and returns the message without its position. The
  // search strings contain line breaks and indentation because neural_panel_to_json writes the
  // pretty form.
  const auto refused = [&](std::string_view from, std::string_view to) {
    const std::string changed = replaced(text, from, to);
    const std::string outcome = state_outcome(changed);
    return outcome.substr(0, outcome.find(" at line"));
  };
  EXPECT_EQ(refused("\"quantiles\": [\n      0.5\n    ]", "\"quantiles\": []"),
            "serialization error: invalid neural panel state: quantiles must be ascending, distinct at 12 decimals "
            "and hold 0.5");
  EXPECT_EQ(refused("\"n_forecasts\": 2", "\"n_forecasts\": 0"),
            "serialization error: invalid neural panel state: n_forecasts must be positive");
  // The largest 64-bit value plus the 2 forecast steps would wrap around to 1, so the sum has to
  // be tested for overflow and not merely compared with a limit.
  EXPECT_EQ(refused("\"n_lags\": 3", "\"n_lags\": 18446744073709551615"),
            "serialization error: invalid neural panel state: n_lags + n_forecasts is too large");
  // The claimed width is held against the 3 values the row really has, so an enormous number in
  // the text ends in an ordinary message.
  EXPECT_EQ(refused("\"input_width\": 3", "\"input_width\": 1152921504606846976"),
            "serialization error: invalid neural panel state: ar_net layer 0 weight row 0 has 3 values, expected "
            "1152921504606846976");
  // The state still has its two layers, hidden and output. With two hidden widths claimed, three
  // layers are expected.
  EXPECT_EQ(refused("\"hidden_layers\": [\n      4\n    ]", "\"hidden_layers\": [4, 4]"),
            "serialization error: invalid neural panel state: ar_net has 2 layers, expected 3 (one more than "
            "hidden_layers)");
  // One quantile and 2 forecast steps give 2 outputs. Claiming 3 leaves layer 0 consistent, so the
  // mismatch is found in layer 1, whose rows and biases are both counted.
  EXPECT_EQ(refused("\"output_width\": 2", "\"output_width\": 3"),
            "serialization error: invalid neural panel state: ar_net layer 1 has 2 weight rows and 2 biases, "
            "expected 3 of each");

  // The same checks refuse writing.
  NeuralPanelForecaster broken = fitted;
  // Drops one of the two biases and leaves both weight rows, which shows that the two counts are
  // checked separately.
  broken.ar_net->layers[1].biases.pop_back();
  EXPECT_EQ(neural_panel_to_json(broken).error().display(),
            "serialization error: invalid neural panel state: ar_net layer 1 has 2 weight rows and 1 biases, "
            "expected 2 of each");
}

// JSON has no spelling for NaN or infinity, so the writer has to refuse such a state and name the
// field.
TEST(NeuralPanelStateJson, NonFiniteNumbersAreRefusedAtWriting) {
  const NeuralPanelForecaster fitted = rich_fit();
  const struct {
    void (*spoil)(NeuralPanelForecaster&);
    // The path names struct members and leaves out map keys and list indexes: a bad target in the
    // third row of the first series is reported as `fitted_rows.target`. The same path is
    // therefore expected for any series or row.
    const char* field;
  } cases[] = {
      {[](NeuralPanelForecaster& f) { f.global_level = NAN; }, "global_level"},
      {[](NeuralPanelForecaster& f) { f.fitted_rows.begin()->second[2].target = NAN; }, "fitted_rows.target"},
      {[](NeuralPanelForecaster& f) { f.last_rows.begin()->second.covariates["x"] = INFINITY; }, "last_rows.covariates"},
      {[](NeuralPanelForecaster& f) { f.covar_net->layers[0].weights[1][0] = -INFINITY; }, "covar_net.layers.weights"},
      {[](NeuralPanelForecaster& f) { f.config.custom_seasonalities["fortnight"].first = NAN; },
       "config.custom_seasonalities"},
      {[](NeuralPanelForecaster& f) { f.scaler->scale = NAN; }, "scaler.scale"},
      {[](NeuralPanelForecaster& f) { f.future_feature_specs[2].basis.period = NAN; }, "future_feature_specs.basis"},
      {[](NeuralPanelForecaster& f) { f.static_future_covariates.begin()->second.begin()->second = NAN; },
       "static_future_covariates"},
  };
  for (const auto& c : cases) {
    // A new copy for each case. Otherwise the first spoiled field would stay in place and could be
    // the one reported in all later cases.
    NeuralPanelForecaster f = fitted;
    c.spoil(f);
    EXPECT_EQ(neural_panel_to_json(f).error().display(),
              fmt::format("serialization error: neural panel state field `{}` holds a non-finite number, which its "
                          "text cannot hold",
                          c.field));
  }
  // A frame row's reader takes a null target as not-a-number; the state's reader refuses it as the
  // writer would, so a state that reads always writes again.
  const std::string text = *neural_panel_to_json(fitted);
  // Starts from the fitted_rows key because last_rows comes earlier in the document and has
  // targets of its own, which would be reported under another path.
  const std::size_t target = text.find("\"target\":", text.find("\"fitted_rows\""));
  ASSERT_NE(target, std::string::npos);
  // Replaces the number by null: the text resumes at the first comma, brace or line break after
  // the target, and that delimiter is kept.
  std::string nulled = text.substr(0, target) + "\"target\": null" + text.substr(text.find_first_of(",}\n", target));
  // Only the start of the message is compared, so whatever follows it, such as a position in the
  // text, is left open.
  EXPECT_TRUE(neural_panel_from_json(nulled).error().display().starts_with(
      "serialization error: neural panel state field `fitted_rows.target` holds a non-finite number"));
}

}  // namespace
}  // namespace velquarion
