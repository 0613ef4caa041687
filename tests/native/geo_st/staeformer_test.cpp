// The STAEformer forecaster: settings checks, the seeded attention parameters, the attention pool
// and window features, the window count, readout reuse beyond the fitted horizon, the score, and
// the record round trip with the checks a read or written record must pass.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "geo_st/staeformer.h"
#include "json/json.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using testing::on_threads;
using testing::ring_frame;

const std::string kPrefix = "invalid graph temporal frame: ";

// Lookback, heads and ridge are the settings the tests vary. The struct is filled by position, so
// its field order matters here.
STAEformerConfig config(std::uint64_t lookback = 8, std::uint64_t heads = 4, double ridge = 1e-4) {
  return {lookback, heads, 8, 120, 0.02, ridge, *select_compute_backend_by_name("cpu")};
}

// As this returns a model, gtest's ASSERT macros cannot be used; a refused setting or fit is
// reported through EXPECT with its error text.
STAEformerForecaster fitted(const GraphTemporalFrame& frame, STAEformerConfig settings = config()) {
  auto model = staeformer_new(std::move(settings));
  EXPECT_TRUE(model) << display_of(model);
  const auto fit = staeformer_fit(*model, frame);
  EXPECT_TRUE(fit) << display_of(fit);
  return *model;
}

TEST(Staeformer, SettingsChecks) {
  const std::string positive = kPrefix + "lookback, attention_heads, hidden_size, and epochs must be positive";
  auto zero_hidden = config();
  zero_hidden.hidden_size = 0;
  auto bad_rate = config();
  bad_rate.learning_rate = -1.0;
  // The last case has 2^62 heads. Then 2 * heads + 3 is 2^63 + 3, and its square wraps to 9 in
  // 64-bit arithmetic, which would look like a tiny system. The size must be refused in the
  // constructor, before a fit tries to allocate it.
  const std::vector<std::pair<STAEformerConfig, std::string>> cases = {
      {config(8, 4, 0.0), "<no error>"},
      {config(8, 4, -1.0), kPrefix + "ridge must be finite and non-negative"},
      {config(0), positive},
      {config(8, 0), positive},
      {zero_hidden, positive},
      {bad_rate, kPrefix + "learning_rate must be positive"},
      {config(8, std::uint64_t{1} << 62),
       kPrefix + "attention_heads 4611686018427387904 needs a readout system of (2 * attention_heads + 3) squared "
                 "values, which does not fit in memory"},
  };
  for (const auto& [settings, error] : cases) EXPECT_EQ(display_of(staeformer_new(settings)), error);
}

TEST(Staeformer, SeededAttentionParameters) {
  const STAEformerForecaster model = fitted(ring_frame(3, 20, 2));
  ASSERT_EQ(model.temporal_queries.size(), 4u);
  ASSERT_EQ(model.temporal_queries[0].size(), 8u);
  // These exact values pin the seeded generator and the order of its draws; a change to either
  // alters the forecasts of newly fitted models.
  EXPECT_EQ(model.temporal_queries[0][0], 0.07969324583277755);
  EXPECT_EQ(model.temporal_queries[0][1], 0.08260771756166459);
  EXPECT_EQ(model.temporal_queries[0][2], -0.05623462147090394);
  EXPECT_NE(model.temporal_keys, model.temporal_queries);
  // The weight of head h is 0.5 + 0.25 * h.
  EXPECT_EQ(model.spatial_weights, (std::vector<double>{0.5, 0.75, 1.0, 1.25}));
  // A frame with other nodes, length and horizon gives the same keys, so they do not depend on the
  // data, and the fit does not train them on it.
  EXPECT_EQ(fitted(ring_frame(5, 30, 1)).temporal_keys, model.temporal_keys);
}

TEST(Staeformer, AttentionPool) {
  // One position: the weight is 1 whatever the score.
  EXPECT_EQ(temporal_attention_pool(std::vector<double>{3.5}, std::vector<double>{9.0}, std::vector<double>{-2.0}), 3.5);
  // Empty input gives 0.0 instead of the 0 / 0 of an average over nothing.
  EXPECT_EQ(temporal_attention_pool({}, {}, {}), 0.0);
  // Equal scores average the series; the shortest of the three sets the length.
  EXPECT_DOUBLE_EQ(temporal_attention_pool(std::vector<double>{1.0, 3.0, 100.0}, std::vector<double>{0.0, 0.0},
                                           std::vector<double>{0.0, 0.0, 0.0}),
                   2.0);
  // The arguments are series, queries and keys. With keys of 0 a position scores tanh(query *
  // value): tanh(2) for the value 2.0 and 0 for the value 1.0.
  const double a = std::tanh(1.0 * 2.0), b = std::tanh(0.0);
  // The largest score is subtracted before the exponential, so the top weight is exactly 1 and the
  // exponentials cannot overflow. The other weight is about 0.381, and the average about 1.724.
  const double expected = (std::exp(b - a) * 1.0 + 2.0) / (1.0 + std::exp(b - a));
  EXPECT_DOUBLE_EQ(temporal_attention_pool(std::vector<double>{1.0, 2.0}, std::vector<double>{0.0, 1.0},
                                           std::vector<double>{0.0, 0.0}),
                   expected);
}

TEST(Staeformer, FeaturesOfALookbackOfOne) {
  // With a lookback of 1 the attention pool has one position of weight 1, so the seeded queries
  // and keys drop out and the features can be written down exactly. Two heads give 2 * 2 + 3 = 7
  // columns per node.
  const STAEformerForecaster model = fitted(ring_frame(3, 10, 2), config(1, 2));
  const GeoStRows window = {{1.0, 2.0, 4.0}};
  const auto features = staeformer_features(model, window, *model.adjacency);
  ASSERT_TRUE(features) << display_of(features);
  std::vector<double> diffused(3);
  csr_matvec(*model.adjacency, window[0], diffused);
  for (std::size_t i = 0; i < 3; ++i) {
    // The features are one flat array with a row of 7 per node. Columns 0 to 2 are shared, then
    // each head adds its pooled value and its pooled neighbour value scaled by the head's spatial
    // weight.
    const std::span<const double> f(features->data() + i * 7, 7);
    EXPECT_EQ(f[0], window[0][i]);
    EXPECT_EQ(f[1], diffused[i]);
    EXPECT_EQ(f[2], 1.0);
    for (std::size_t h = 0; h < 2; ++h) {
      EXPECT_EQ(f[3 + 2 * h], window[0][i]);
      EXPECT_EQ(f[4 + 2 * h], model.spatial_weights[h] * diffused[i]);
    }
  }
}

TEST(Staeformer, WindowsAndFailures) {
  STAEformerForecaster model = *staeformer_new(config(4, 2));
  // Lookback 4 plus horizon 2 is 6, and the length must exceed it, so 6 rows are refused and 7 is
  // the shortest frame accepted.
  EXPECT_EQ(display_of(staeformer_fit(model, ring_frame(3, 6, 2))),
            kPrefix + "target length must exceed lookback plus horizon");
  // The refused fit must leave no parameters behind; the same model is then fitted successfully.
  EXPECT_TRUE(model.temporal_queries.empty());
  EXPECT_TRUE(staeformer_fit(model, ring_frame(3, 7, 2)));
  // There is one readout for each step of the horizon, and the intercepts are stored as zeros.
  EXPECT_EQ(model.weights.size(), 2u);
  EXPECT_EQ(model.intercepts, (std::vector<double>{0.0, 0.0}));

  const STAEformerForecaster unfitted = *staeformer_new(config());
  // The horizon and the empty actual are checked before the fitted state, so an unfitted model
  // still reports those first.
  EXPECT_EQ(display_of(staeformer_predict(unfitted, 0)), kPrefix + "prediction horizon must be positive");
  EXPECT_EQ(display_of(staeformer_predict(unfitted, 1)), "model must be fit before prediction");
  EXPECT_EQ(display_of(staeformer_score(unfitted, {})), kPrefix + "actual horizon cannot be empty");

  GraphTemporalFrame masked = ring_frame(3, 20, 2);
  // The value is NaN and the mask marks it as absent, yet the fit refuses it, because it reads all
  // target values whatever the mask says. The message names the row and node counted from 0.
  masked.target[4][1] = std::numeric_limits<double>::quiet_NaN();
  masked.target_mask = GeoStMaskRows(20, 3, 1);
  (*masked.target_mask)[4][1] = false;
  STAEformerForecaster fresh = *staeformer_new(config());
  EXPECT_EQ(display_of(staeformer_fit(fresh, masked)),
            kPrefix + "masked target value at time step 4 of node \"n1\" is not finite; the fit reads every target value");
}

TEST(Staeformer, PredictionReadsDirectWindowsReusesTheLastReadoutAndScores) {
  const STAEformerForecaster model = fitted(ring_frame(4, 40, 2));
  const auto five = staeformer_predict(model, 5);
  ASSERT_TRUE(five) << display_of(five);
  // Readout 0 for step 1, readout 1 for steps 2 to 5; steps 1 and 2 read the history's last rows,
  // step s > 2 the window ending two rows before its own row, predicted rows included.
  GeoStRows work = model.history;
  // T is taken before predicted rows are appended, so it stays the length of the fitted history.
  const std::size_t T = work.size();
  const std::size_t width = model.weights[0].size();
  for (std::size_t s = 0; s < 5; ++s) {
    // The span is made anew in each pass because push_back may move the rows and leave an older
    // span dangling.
    const std::span<const std::vector<double>> rows(work);
    // Readout 1 was fitted to look two rows ahead, so its window must stop two rows short of the
    // target. For s = 4 the end is T + 3, which leaves out the row predicted just before.
    const std::size_t end = s < 2 ? T : T + s - 1;
    const auto f = *staeformer_features(model, rows.subspan(end - 8, 8), *model.adjacency);
    const auto& readout = model.weights[std::min<std::size_t>(s, 1)];
    std::vector<double> z(4);
    for (std::size_t i = 0; i < 4; ++i) {
      // Starting from -0.0 leaves the first product unchanged, even a negative zero.
      double sum = -0.0;
      for (std::size_t j = 0; j < width; ++j) sum += f[i * width + j] * readout[j];
      // The 0.0 takes the place of the stored intercept.
      z[i] = sum + 0.0;
      EXPECT_EQ((*five)[s][i], z[i] * model.target_scale + model.target_mean) << s << " " << i;
    }
    // The standardised value is appended, not the restored one, since the history and the features
    // are in standardised units.
    work.push_back(z);
  }
  EXPECT_EQ(*staeformer_score(model, GeoStRows(five->begin(), five->begin() + 3)), 0.0);
  GeoStRows off = {(*five)[0]};
  // One of four values is off by 2, so the mean squared error is 4 / 4 = 1; a mean absolute error
  // would be 0.5.
  off[0][1] += 2.0;
  EXPECT_DOUBLE_EQ(*staeformer_score(model, off), 1.0);
  EXPECT_EQ(display_of(staeformer_score(model, {{1.0}})), kPrefix + "prediction and actual rows must have the same width");
}

TEST(Staeformer, RidgeFloorAndThreads) {
  const GraphTemporalFrame frame = ring_frame(6, 50, 3);
  const STAEformerForecaster floor = fitted(frame, config(8, 4, 1e-8));
  // A ridge of 0 is an accepted setting, but the fit raises it to 1e-8, so both models have
  // identical weights.
  EXPECT_EQ(fitted(frame, config(8, 4, 0.0)).weights, floor.weights);
  for (double ridge : {-1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(display_of(staeformer_new(config(8, 4, ridge))), kPrefix + "ridge must be finite and non-negative");
  }
  const auto one = on_threads(1, [&] { return fitted(frame); });
  const auto eight = on_threads(8, [&] { return fitted(frame); });
  // Equal text means that all fitted numbers are the same whatever the number of threads.
  EXPECT_EQ(*staeformer_to_json(one), *staeformer_to_json(eight));
}

TEST(Staeformer, AcceleratedDiffusionFollowsTheCpu) {
  const GraphTemporalFrame frame = ring_frame(4100, 12, 1);
  STAEformerConfig on_metal = config(4, 2);
  on_metal.backend = *select_compute_backend_by_name("metal");
  const STAEformerForecaster cpu = fitted(frame, config(4, 2));
  const STAEformerForecaster metal = fitted(frame, on_metal);
  // Two heads give 7 readout weights. They are compared within a tolerance because the diffusion
  // need not match to the last bit between backends.
  for (std::size_t j = 0; j < 7; ++j) EXPECT_NEAR(metal.weights[0][j], cpu.weights[0][j], 1e-3) << j;
  const auto cpu_forecast = *staeformer_predict(cpu, 2);
  const auto metal_forecast = staeformer_predict(metal, 2);
  ASSERT_TRUE(metal_forecast) << display_of(metal_forecast);
  // Step two lies beyond the fitted horizon of 1, so small differences from step one can carry
  // over; the tolerance is wider than for the weights.
  EXPECT_NEAR((*metal_forecast)[1][7], cpu_forecast[1][7], 1e-2);
}

TEST(Staeformer, RecordRoundTrip) {
  const STAEformerForecaster model = fitted(ring_frame(3, 20, 2));
  const std::string text = *staeformer_to_json(model);
  const auto read = staeformer_from_json(text);
  ASSERT_TRUE(read) << display_of(read);
  EXPECT_EQ(*staeformer_to_json(*read), text);
  EXPECT_EQ(*staeformer_predict(*read, 4), *staeformer_predict(model, 4));
  EXPECT_EQ(*staeformer_from_json(*staeformer_to_json(model, JsonStyle::Pretty)), *read);

  const STAEformerForecaster unfitted = *staeformer_new(config());
  const std::string empty = *staeformer_to_json(unfitted);
  // Only the end of the record is compared, since the settings before it include the backend
  // details of the machine.
  EXPECT_TRUE(empty.ends_with(
      R"("node_ids":[],"frequency":"","horizon":0,"adjacency":null,"weights":[],"intercepts":[],"temporal_queries":[],"temporal_keys":[],"spatial_weights":[],"history":[],"target_mean":0.0,"target_scale":1.0})"))
      << empty;
  // An unfitted record is valid to read: the checks on fitted fields must not refuse its empty
  // lists.
  EXPECT_EQ(*staeformer_from_json(empty), unfitted);
}

TEST(Staeformer, RecordsThatCannotForecastAreRefused) {
  const STAEformerForecaster model = fitted(ring_frame(3, 20, 2));
  struct Case {
    const char* why;
    std::function<void(STAEformerForecaster&)> change;
    std::string error;
  };
  // The model has 3 nodes, lookback 8, 4 heads and horizon 2, so a readout row holds 2 * 4 + 3 =
  // 11 values, a history of 7 rows is one too short, and 3 is the first node index out of range.
  const std::vector<Case> cases = {
      {"lookback 0", [](auto& m) { m.config.lookback = 0; },
       kPrefix + "lookback, attention_heads, hidden_size, and epochs must be positive"},
      {"no nodes", [](auto& m) { m.node_ids.clear(); }, kPrefix + "fitted record must name at least one node"},
      {"empty readout", [](auto& m) { m.weights[1].clear(); },
       kPrefix + "fitted record `weights` rows must hold 2 * attention_heads + 3 values"},
      {"too few intercepts", [](auto& m) { m.intercepts.pop_back(); },
       kPrefix + "fitted record `intercepts` must hold one value for every `weights` row"},
      {"a head without keys", [](auto& m) { m.temporal_keys.pop_back(); },
       kPrefix + "fitted record `temporal_queries` and `temporal_keys` must hold attention_heads rows of lookback values"},
      {"short query", [](auto& m) { m.temporal_queries[2].pop_back(); },
       kPrefix + "fitted record `temporal_queries` and `temporal_keys` must hold attention_heads rows of lookback values"},
      {"too few spatial weights", [](auto& m) { m.spatial_weights.pop_back(); },
       kPrefix + "fitted record `spatial_weights` must hold one weight per attention head"},
      {"history shorter than lookback", [](auto& m) { m.history.resize(7); },
       kPrefix + "fitted record `history` must hold at least lookback rows of one value per `node_ids` entry"},
      {"narrow history row", [](auto& m) { m.history[12].pop_back(); },
       kPrefix + "fitted record `history` must hold at least lookback rows of one value per `node_ids` entry"},
      {"index beyond the nodes", [](auto& m) { m.adjacency->indices[0] = 3; },
       kPrefix + "fitted record `adjacency` over the `node_ids`: CSR edge index exceeds node count"},
  };
  // The forecast must refuse the changed model in memory with the same message as the reader, so a
  // model altered after loading is checked as well.
  for (const auto& c : cases) {
    STAEformerForecaster changed = model;
    c.change(changed);
    EXPECT_EQ(display_of(staeformer_from_json(*staeformer_to_json(changed))), c.error) << c.why;
    EXPECT_EQ(display_of(staeformer_predict(changed, 2)), c.error) << c.why;
  }
  STAEformerForecaster changed = model;
  // Infinity has no JSON form, so this is refused on writing and the message names the field.
  changed.spatial_weights[0] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(display_of(staeformer_to_json(changed)),
            "serialization error: STAEformerForecaster field `spatial_weights` holds a non-finite number, which its "
            "JSON form cannot carry");
}

}  // namespace
}  // namespace velquarion
