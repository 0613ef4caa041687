// The lane forecaster: ids that split oddly, hierarchy keys, hashes, embeddings and generated
// names; the lane fit's state, biases and its all-or-nothing refit; fallbacks of unseen lanes.
#include <gtest/gtest.h>

#include <cmath>

#include "core/forecasting/frame_construction.h"
#include "json/writer.h"
#include "neural/forecasting/neural_panel_lane.h"
#include "neural_panel_frames.h"

namespace velquarion {
namespace {

using testing::neural_day;
using testing::small_config;

// Each lane a wave around its own level; `covariates` are given to every row.
ForecastFrame lane_frame(const std::vector<std::pair<std::string, double>>& lanes, std::size_t rows = 12,
                         CovariateMap covariates = {}) {
  // The wave does not cancel over 12 rows: it averages about 0.07, so a lane at level 12 has a
  // mean near 12.07. Lanes share the wave, so the gaps between them are still the gaps between
  // their levels.
  std::vector<ForecastRow> out;
  for (const auto& [id, level] : lanes) {
    for (std::size_t r = 0; r < rows; ++r) {
      const double wave = std::sin(static_cast<double>(r) * 0.9) * 0.5;
      // The covariates are passed without a move because the next row needs the same map again.
      out.push_back(new_forecast_row(id, neural_day(static_cast<std::int64_t>(r)), covariates, level + wave));
    }
  }
  return validate_forecast_frame(std::move(out), ForecastFrequency::Daily, {}).value();
}

// A helper that returns a value cannot use ASSERT, so a failed fit is recorded and the forecaster
// is still handed back. The streamed text is evaluated only on failure, which is why reading the
// error there is fine after a good fit.
LaneNeuralPanelForecaster fitted(const ForecastFrame& frame, std::uint64_t embedding_dim = 2) {
  auto forecaster = lane_neural_panel_new(small_config(), embedding_dim).value();
  const auto fit = lane_neural_panel_fit(forecaster, frame);
  EXPECT_TRUE(fit.has_value()) << fit.error().display();
  return forecaster;
}

// Folds success into the text "ok", so one string comparison tells a wrong message from an
// unexpected success.
std::string error_of(const auto& result) { return result.has_value() ? "ok" : result.error().display(); }

TEST(LaneIds, SplitKeysHashesAndEmbeddings) {
  using Split = std::optional<std::pair<std::string_view, std::string_view>>;
  // The colon wins wherever it stands: "a->b:c" splits into "a->b" and "c", although the arrow
  // comes first. The arrow counts only in an id without a colon, and its two characters must be
  // adjacent, so "a-b>c" does not split. Empty ends are allowed, and ":" gives two empty places.
  const std::vector<std::pair<std::string, Split>> cases{
      {"a:b", Split{{"a", "b"}}},         {"a->b:c", Split{{"a->b", "c"}}}, {"x:y->z", Split{{"x", "y->z"}}},
      {"p->q", Split{{"p", "q"}}},        {"a:", Split{{"a", ""}}},         {":", Split{{"", ""}}},
      {"a-b>c", std::nullopt},             {"abc", std::nullopt},
  };
  for (const auto& [id, expected] : cases) EXPECT_EQ(split_lane_id(id), expected) << id;
  // The order runs from the exact pair to the catch-all and is part of the contract, since the
  // fallback takes the nearest key that has fitted lanes. An id that cannot be split keeps just
  // the last key.
  EXPECT_EQ(lane_hierarchy_keys("o:d"), (std::vector<std::string>{"pair:o:d", "origin_parent:o", "destination_parent:d",
                                                                   "origin:o", "destination:d", "global"}));
  EXPECT_EQ(lane_hierarchy_keys("abc"), (std::vector<std::string>{"global"}));

  // With no bytes to mix in, the start state itself is reduced: its last four decimal digits
  // become a fraction, so a feature hash lies in [0, 1).
  EXPECT_EQ(lane_feature_hash(""), static_cast<double>(kLaneFeatureHashStart % 10000) / 10000.0);
  std::uint64_t h = kLaneFeatureHashStart;
  // Exclusive-or comes first here, then the multiplication, which wraps modulo 2^64. The
  // embeddings below mix in the opposite order, so the two loops cannot share code. The unsigned
  // char keeps bytes above 127 from being sign-extended.
  for (const unsigned char c : std::string("ab")) h = (h ^ c) * 0x100000001b3ULL;
  EXPECT_EQ(lane_feature_hash("ab"), static_cast<double>(h % 10000) / 10000.0);

  // From state 0 the byte 97 gives state 97, and element i is the sine of (i + 1) * 98 * 0.037.
  // The first is sin(3.626) = -0.465684 and the second sin(7.252) = 0.824215.
  const auto a = lane_embedding_vector("a", 0, 3);
  EXPECT_NEAR(a[0], -0.465684, 1e-6);
  EXPECT_NEAR(a[1], 0.824215, 1e-6);
  EXPECT_NEAR(a[2], -0.993096, 1e-6);
  // An empty id leaves the state at its start, here 0, so the sine is taken of 1 * 0.037. The
  // factors 0.01 and 100 nearly cancel but are repeated in the same order, because the comparison
  // is exact and rounding depends on it.
  EXPECT_EQ(lane_embedding_vector("", 0, 1)[0], std::sin(1.0 * 1.0 * 0.037) * 0.01 * 100.0);
  // Multiply first, then exclusive-or; the start enters as the initial state.
  EXPECT_EQ(lane_embedding_vector("a", 5, 1)[0],
            std::sin(1.0 * (static_cast<double>((5 * 16777619ULL) ^ 97) + 1.0) * 0.037) * 0.01 * 100.0);

  // Width 1 gives three embedding names and four graph names, the seven generated covariates that
  // the fit test counts later. The order is checked as well as the names.
  EXPECT_EQ(lane_feature_names(1),
            (std::vector<std::string>{"lane_origin_embedding_0", "lane_destination_embedding_0", "lane_embedding_0",
                                      "lane_graph_origin_hash", "lane_graph_destination_hash",
                                      "lane_graph_direction_hash_delta", "lane_graph_observed_lane_mean"}));
}

TEST(LaneConstruction, EmbeddingDimIsCheckedFirst) {
  NeuralPanelConfig bad = small_config();
  bad.epochs = 0;
  // The settings have zero epochs as well, yet the message is about the width, so the width has to
  // be looked at before the settings.
  EXPECT_EQ(error_of(lane_neural_panel_new(bad, 0)), "invalid argument: embedding_dim must be positive");
  EXPECT_EQ(error_of(lane_neural_panel_new(small_config(), std::uint64_t{1} << 62)),
            "invalid argument: embedding_dim 4611686018427387904 is too large: its lane features cannot be held");
  // Three vectors of this width plus four graph values, counted in 64 bits, would wrap round to 1.
  // The limit therefore has to be tested before multiplying, or the largest width would pass as a
  // tiny one.
  EXPECT_EQ(error_of(lane_neural_panel_new(small_config(), ~std::uint64_t{0})),
            "invalid argument: embedding_dim 18446744073709551615 is too large: its lane features cannot be held");
  const auto forecaster = lane_neural_panel_new(small_config(), 3).value();
  EXPECT_FALSE(forecaster.inner.is_fitted());
  EXPECT_EQ(forecaster.lanes, LaneState{});
}

TEST(LaneFit, SharedPlacesOwnLanesBiasesAndGeneratedCovariates) {
  NeuralPanelConfig config = small_config();
  // The user claims a generated name with a mode of its own. The fit must keep that mode while it
  // registers the other generated names as additive.
  config.future_regressors["lane_embedding_0"] = NeuralPanelComponentMode::Multiplicative;
  auto forecaster = lane_neural_panel_new(config, 1).value();
  // Means 12 and 8 around an overall 10; a user covariate named like a generated one.
  const ForecastFrame frame = lane_frame({{"a:b", 12.0}, {"a->b", 8.0}, {"b:a", 10.0}, {":", 10.0}}, 12,
                                         {{"lane_embedding_0", 99.0}, {"extra", 1.0}});
  ASSERT_TRUE(lane_neural_panel_fit(forecaster, frame).has_value());
  const LaneState& lanes = forecaster.lanes;

  EXPECT_EQ(lanes.origin_embeddings.size(), 3u);  // a, b and the empty origin
  // Origin, destination and lane vectors start from different states (0, 0xd057 and 0x1a9e), so a
  // place such as "a" does not get the same vector as an origin and as a destination. Changing a
  // start state changes every feature built from it.
  EXPECT_EQ(lanes.origin_embeddings.at("a"), lane_embedding_vector("a", 0, 1));
  EXPECT_EQ(lanes.destination_embeddings.at("b"), lane_embedding_vector("b", 0xd057, 1));
  EXPECT_EQ(lanes.lane_embeddings.at("a->b"), lane_embedding_vector("a->b", 0x1a9e, 1));
  // The lane vector is hashed from the id as written, so two spellings of one pair differ here.
  // Their places are the same, though, and so both have "pair:a:b" as their first fallback key.
  EXPECT_NE(lanes.lane_embeddings.at("a->b"), lanes.lane_embeddings.at("a:b"));
  EXPECT_NEAR(lanes.origin_embeddings.at("")[0], 0.0369916, 1e-7);
  EXPECT_EQ(lanes.fallback_index.at("a->b")[0], "pair:a:b");
  EXPECT_EQ(lanes.fallback_index.at("a:b")[0], "pair:a:b");

  // The mean is recomputed from the rows because the wave shifts it off the nominal level. The
  // small tolerance allows for a different order of dividing and adding.
  double mean_ab = 0.0;
  for (const auto& row : frame.rows) {
    if (row.series_id == "a:b") mean_ab += row.target / 12.0;
  }
  EXPECT_NEAR(lanes.graph_directional_features.at("a:b").at("observed_lane_mean"), mean_ab, 1e-12);
  // The inner fit carries the lane level; no share of the gap is added on top.
  EXPECT_EQ(lanes.lane_biases.at("a:b"), 0.0);

  const auto& ab = lanes.graph_directional_features.at("a:b");
  const auto& ba = lanes.graph_directional_features.at("b:a");
  // The feature is a signed difference of the two place hashes: swapping the ends flips the sign
  // exactly, and equal ends, as in ":", give zero.
  EXPECT_EQ(ab.at("direction_hash_delta"), -ba.at("direction_hash_delta"));
  EXPECT_EQ(lanes.graph_directional_features.at(":").at("direction_hash_delta"), 0.0);
  EXPECT_EQ(lanes.graph_directional_features.at(":").at("origin_hash"), lane_feature_hash(""));

  const ForecastRow& row = forecaster.inner.fitted_rows.at("a:b").front();
  EXPECT_EQ(row.covariates.size(), 8u);  // 7 generated and "extra"
  // The row came in with 99.0 under this name and now holds the generated value. A generated
  // covariate replaces the user's one, which is why the count above is 8 and not 9.
  EXPECT_EQ(row.covariates.at("lane_embedding_0"), lanes.lane_embeddings.at("a:b")[0]);
  EXPECT_EQ(row.covariates.at("lane_graph_observed_lane_mean"), ab.at("observed_lane_mean"));
  EXPECT_EQ(forecaster.inner.config.future_regressors.at("lane_embedding_0"), NeuralPanelComponentMode::Multiplicative);
  EXPECT_EQ(forecaster.inner.config.future_regressors.at("lane_graph_origin_hash"), NeuralPanelComponentMode::Additive);
  EXPECT_EQ(forecaster.config.future_regressors.size(), 1u);  // the construction settings stay
  // Generated covariates are constant within a lane, so the inner fit carries them into future
  // steps. Callers can then forecast without supplying them.
  EXPECT_EQ(forecaster.inner.static_future_covariates.at("a:b").count("lane_origin_embedding_0"), 1u);
}

TEST(LaneFit, AFailedRefitLeavesLaneStateAndInnerFitAsTheyWere) {
  auto forecaster = fitted(lane_frame({{"a:b", 10.0}, {"a:c", 12.0}}));
  // A full copy, compared by value after each failure, so a change to either the lane state or the
  // inner fit shows up.
  const LaneNeuralPanelForecaster before = forecaster;
  // The valid lane "x:y" stands before the bad id, so state collected for it must not be kept once
  // "abc" fails to split.
  const auto unsplit = lane_neural_panel_fit(forecaster, lane_frame({{"x:y", 5.0}, {"abc", 6.0}}));
  EXPECT_EQ(error_of(unsplit), "invalid input: lane neural panel expects series_id='origin:destination', got 'abc'");
  EXPECT_EQ(forecaster, before);
  // The inner fit fails too: series too short for 3 lags and 2 steps.
  const auto short_series = lane_neural_panel_fit(forecaster, lane_frame({{"x:y", 5.0}}, 3));
  EXPECT_FALSE(short_series.has_value());
  EXPECT_EQ(forecaster, before);
  EXPECT_TRUE(lane_neural_panel_predict_for_lanes(forecaster, 2, {"a:b"}).has_value());
}

// Origin "a" and destination "b" each occur in two of the three lanes, so a fallback by place
// averages two lanes and a global one averages three. The expected values are built from the inner
// panel's own rows, which contain no lane bias.
class LaneForecast : public ::testing::Test {
 protected:
  void SetUp() override {
    forecaster_ = fitted(lane_frame({{"a:b", 10.0}, {"a:c", 14.0}, {"d:b", 6.0}}));
    // The biases are set by hand to distinct values. With zeros, which is what the fit test finds
    // for "a:b", averaging the wrong lanes or leaving the bias out would go unnoticed.
    forecaster_.lanes.lane_biases = {{"a:b", 0.2}, {"a:c", 0.4}, {"d:b", -0.1}};
    base_ = neural_panel_forecast_rows(forecaster_.inner, 2, nullptr).value();
  }
  // The means of predict_for_lanes for one lane.
  std::vector<double> means(const std::string& lane) {
    const auto result = lane_neural_panel_predict_for_lanes(forecaster_, 2, {lane});
    EXPECT_TRUE(result.has_value()) << error_of(result);
    std::vector<double> out;
    for (const auto& p : result->predictions) out.push_back(p.mean);
    return out;
  }
  double base(const std::string& lane, std::size_t step) { return base_.at(lane)[step][0]; }
  LaneNeuralPanelForecaster forecaster_;
  QuantileForecastRows base_;
};

TEST_F(LaneForecast, UnseenLanesAverageTheirNearestFittedLanes) {
  struct Case {
    std::string lane;
    std::vector<std::string> sources;
    double bias;
  };
  // Forecast and bias choose their lanes differently. For "a->b" the forecast uses the matching
  // pair, "a:b" alone, but the bias joins the lanes of origin a (0.2, 0.4) with those of
  // destination b (0.2, -0.1). "a:b" counts twice, giving 0.7 / 4 = 0.175. Where neither place is
  // known, both average all three lanes.
  const std::vector<Case> cases{
      {"a:x", {"a:b", "a:c"}, 0.3},
      {"y:b", {"a:b", "d:b"}, 0.05},
      {"a->b", {"a:b"}, (0.2 + 0.4 + 0.2 - 0.1) / 4.0},
      {"q:r", {"a:b", "a:c", "d:b"}, (0.2 + 0.4 - 0.1) / 3.0},
      {"plain", {"a:b", "a:c", "d:b"}, (0.2 + 0.4 - 0.1) / 3.0},
      {"a:b", {"a:b"}, 0.2},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(lane_bias_for(forecaster_, c.lane), c.bias) << c.lane;
    const std::vector<double> got = means(c.lane);
    ASSERT_EQ(got.size(), 2u);
    for (std::size_t step = 0; step < 2; ++step) {
      double sum = 0.0;
      for (const auto& source : c.sources) sum += base(source, step);
      // This comparison is exact, so the sources must be listed in the order in which the
      // forecaster adds them; another order could change the last bit.
      EXPECT_EQ(got[step], sum / static_cast<double>(c.sources.size()) + lane_bias_for(forecaster_, c.lane)) << c.lane;
    }
  }
}

TEST_F(LaneForecast, PredictAddsBiasesKnownFutureDoesNot) {
  const ForecastResult lanes = lane_neural_panel_predict(forecaster_, 2).value();
  const ForecastResult known = lane_neural_panel_predict_known_future(forecaster_, 2, {}).value();
  const ForecastResult unseen = lane_neural_panel_predict_for_lanes(forecaster_, 2, {"a:b"}).value();
  ASSERT_EQ(lanes.predictions.size(), 6u);
  for (std::size_t i = 0; i < lanes.predictions.size(); ++i) {
    const auto& p = lanes.predictions[i];
    EXPECT_EQ(p.model, "lane_neural_panel");
    EXPECT_EQ(known.predictions[i].model, "lane_neural_panel");
    EXPECT_EQ(p.mean, known.predictions[i].mean + forecaster_.lanes.lane_biases.at(p.series_id));
  }
  // Lanes come out in id order with their steps together, so the first two of the six predictions
  // are the two steps of "a:b". A fitted lane asked for by name must give the same predictions as
  // the full forecast.
  EXPECT_EQ(unseen.predictions[0], lanes.predictions[0]);
  EXPECT_EQ(unseen.predictions[1], lanes.predictions[1]);
  // Timestamps of an unseen lane continue from the latest tail of its fallback lanes.
  const auto x = lane_neural_panel_predict_for_lanes(forecaster_, 1, {"a:x"}).value();
  EXPECT_EQ(x.predictions[0].timestamp, neural_day(12));
}

TEST_F(LaneForecast, QuantilesForLanesListARepeatOnceAndPredictRefusesIt) {
  // Searching backwards from position 0 can match only at the start, so this pins the beginning of
  // the message and leaves its tail open.
  EXPECT_EQ(error_of(lane_neural_panel_predict_for_lanes(forecaster_, 1, {"a:x", "a:x"})).rfind(
                "invalid input: duplicate forecast prediction for series a:x", 0),
            0u);
  const std::string text = lane_neural_panel_quantiles_for_lanes(forecaster_, 1, {"z:z", "a:x", "z:z"}).value();
  // Position 1 is just after the opening brace. "a:x" was requested second but is written first,
  // because series are ordered by id and not by request.
  EXPECT_EQ(text.find("\n  \"quantile_levels\": [\n    0.5\n  ],\n  \"series\": {\n    \"a:x\": [\n      [\n"), 1u)
      << text;
  // Needed before the next check: if the lane were missing, both searches would give npos and
  // compare equal.
  EXPECT_NE(text.find("\"z:z\""), std::string::npos);
  EXPECT_EQ(text.find("\"z:z\""), text.rfind("\"z:z\""));
}

TEST(LaneForecastErrors, InTheirOrder) {
  const auto unfitted = lane_neural_panel_new(small_config(), 2).value();
  const ForecastFrame frame = lane_frame({{"a:b", 10.0}});
  auto fit = fitted(frame);
  LaneNeuralPanelForecaster no_lanes = fit;
  no_lanes.lanes.fallback_index.clear();
  LaneNeuralPanelForecaster no_tails = fit;
  no_tails.inner.last_rows.clear();
  LaneNeuralPanelForecaster stale = fit;
  // The only key that "a:b" shares with this index is "global", which leads to a lane the inner
  // panel has no forecast for.
  stale.lanes.fallback_index = {{"old:lane", {"pair:old:lane", "global"}}};
  // Where several things are wrong, the expected text shows which check comes first. On an
  // unfitted forecaster with horizon 0, plain prediction reports the horizon, while prediction for
  // named lanes reports the missing fit. The quantile report checks the horizon, then the list of
  // lanes, then the fit.
  const std::vector<std::pair<std::string, std::string>> cases{
      {error_of(lane_neural_panel_predict(unfitted, 0)), "forecast horizon must be positive"},
      {error_of(lane_neural_panel_predict(unfitted, 1)), "NeuralPanelForecaster must be fit before predict"},
      {error_of(lane_neural_panel_predict_for_lanes(unfitted, 0, {})),
       "LaneNeuralPanelForecaster must be fit before predict_for_lanes"},
      {error_of(lane_neural_panel_predict_for_lanes(fit, 0, {})), "forecast horizon must be positive"},
      {error_of(lane_neural_panel_predict_for_lanes(fit, 1, {})), "series_ids must contain at least one lane"},
      {error_of(lane_neural_panel_predict_for_lanes(fit, std::uint64_t{1} << 31, {"a:b"})),
       "forecast horizon is too large"},
      {error_of(lane_neural_panel_predict_for_lanes(no_lanes, 1, {"a:b"})),
       "no fallback forecast available for lane 'a:b'"},
      {error_of(lane_neural_panel_predict_for_lanes(stale, 1, {"a:b"})),
       "missing fitted forecast tensor for fallback lane 'old:lane'"},
      {error_of(lane_neural_panel_quantiles_for_lanes(unfitted, 0, {"a:b"})), "forecast horizon must be positive"},
      {error_of(lane_neural_panel_quantiles_for_lanes(unfitted, 1, {})), "series_ids must contain at least one lane"},
      {error_of(lane_neural_panel_quantiles_for_lanes(unfitted, 1, {"a:b"})),
       "NeuralPanelForecaster must be fit before predict"},
      {error_of(lane_neural_panel_predict_known_future(unfitted, 0, {})), "forecast horizon must be positive"},
      {error_of(lane_neural_panel_predict_known_future(unfitted, 1, {})),
       "LaneNeuralPanelForecaster must be fit before predict"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, "invalid input: " + expected);
  // The panel's own forecast needs the tails first.
  EXPECT_EQ(error_of(lane_neural_panel_predict_for_lanes(no_tails, 1, {"a:b"})),
            "invalid input: missing fitted timestamp tail for series 'a:b'");
}

TEST(LaneMetadata, UnfittedLaneConfigHoldsEmptyStateAndTheWidth) {
  const auto unfitted = lane_neural_panel_new(small_config(), 5).value();
  std::string text;
  JsonWriter writer(text, JsonStyle::Compact);
  write_json_value(writer, lane_config_value(unfitted));
  // Before a fit the width and the four graph feature names are already written, but the generated
  // names are still an empty list. Keys are in alphabetical order.
  EXPECT_EQ(text,
            "{\"destination_embeddings\":{},\"embedding_dim\":5,\"fallback_index\":{},"
            "\"generated_lane_feature_names\":[],\"graph_directional_features\":{},\"graph_features\":"
            "[\"origin_hash\",\"destination_hash\",\"direction_hash_delta\",\"observed_lane_mean\"],"
            "\"lane_biases\":{},\"lane_embeddings\":{},\"origin_embeddings\":{},\"static_covariates\":[]}");
  const JsonValue metadata = lane_neural_panel_metadata_json(unfitted);
  std::vector<std::string> keys;
  for (const auto& entry : metadata.as_object()) keys.push_back(entry.first);
  const auto lane = std::ranges::find(keys, "lane_config");
  ASSERT_NE(lane, keys.end());
  // The neighbours show that the lane section is inserted at its alphabetical place and not
  // appended. The assertion above stops the test before a missing key would make these steps
  // invalid.
  EXPECT_EQ(*(lane - 1), "lag_config");
  EXPECT_EQ(*(lane + 1), "model");
  // The document keeps the inner panel's model name, whereas predictions carry
  // "lane_neural_panel".
  EXPECT_EQ(metadata.as_object().at("model").as_string(), "neural_panel");
}

}  // namespace
}  // namespace velquarion
