// The relationship passes (candidates, the seven tests, ordering, priors), the pair statistics,
// the graph kernel without edges and its failures, and the relationship texts.
#include <gtest/gtest.h>

#include <cmath>

#include "market/forecaster.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

struct Lane {
  std::string id, origin, destination;
  LaneCoordinates at;
};

// Lanes without usable residual data (nothing observed), at the given places.
MarketPanelFrame lanes_frame(const std::vector<Lane>& lanes, std::size_t rows = 4) {
  MarketPanelFrame f;
  for (const auto& l : lanes) {
    f.lane_ids.push_back(l.id);
    f.origin_ids.push_back(l.origin);
    f.destination_ids.push_back(l.destination);
    f.coordinates.push_back(l.at);
    f.hierarchy_groups.push_back({"g"});
  }
  for (std::size_t t = 0; t < rows; ++t) f.timestamps.push_back(static_cast<std::int64_t>(t));
  return f;
}

MarketRelationshipLists pass_of(const MarketPanelFrame& f, double floor = 0.1, std::uint64_t top_k = 8,
                                const MarketEmbeddings* embeddings = nullptr) {
  const std::size_t n = f.lane_ids.size();
  const GeoStRows deviations(f.timestamps.size(), std::vector<double>(n, 0.0));
  const MarketMaskRows observed(f.timestamps.size(), std::vector<bool>(n, false));
  auto lists = learn_market_relationships(f, deviations, observed, floor, top_k, embeddings);
  EXPECT_TRUE(lists) << display_of(lists);
  return std::move(*lists);
}

std::vector<std::string> targets(const std::vector<MarketRelationship>& list) {
  std::vector<std::string> out;
  for (const auto& r : list) out.push_back(r.target_lane_id);
  return out;
}

TEST(MarketRelationships, SharedOriginPairText) {
  const auto f = lanes_frame({{"A", "x", "y", {0, 0, 0, 0}}, {"B", "x", "z", {3, 0, 3, 0}}});
  EXPECT_EQ(market_relationship_lists_json(pass_of(f)),
            R"([{"source_lane_id":"A","target_lane_id":"B","weight":1.0,"periodic_weights":[0.5,0.5,0.5,0.5,0.5,0.5,0.5],"kinds":["shared_origin"]},)"
            R"({"source_lane_id":"B","target_lane_id":"A","weight":1.0,"periodic_weights":[0.5,0.5,0.5,0.5,0.5,0.5,0.5],"kinds":["shared_origin"]}])");
  const MarketRelationship r{"A", "B", 0.5, {0.25, 1, 1, 1, 1, 1, 1}, {RelationshipKind::ReverseLane, RelationshipKind::Expert}};
  std::string text;
  JsonWriter writer(text, JsonStyle::Compact);
  write_json_value(writer, market_relationship_value(r));
  EXPECT_EQ(text,
            R"({"kinds":["reverse_lane","expert"],"periodic_weights":[0.25,1.0,1.0,1.0,1.0,1.0,1.0],"source_lane_id":"A","target_lane_id":"B","weight":0.5})");
}

TEST(MarketRelationships, CandidatesTestsAndOrder) {
  const LaneCoordinates far{100, 100, 100, 100};
  // S's candidates: two with the same score (ordered by id), a reverse lane, a geographic
  // neighbour sharing the destination, and lanes reached only through priors.
  const auto f = [&] {
    auto f = lanes_frame({{"S", "o", "d", {0, 0, 0, 0}},
                          {"A-D", "o", "q1", far},
                          {"A-C", "o", "q2", far},
                          {"R", "d", "o", far},
                          {"N", "p", "d", {0, 0, 0, 0}},
                          {"E", "u", "v", far},
                          {"Z", "o", "w", far},
                          {"T", "t", "t", {1, 1, 1, 1}},
                          {"G", "o", "g", {2, 0, 0, 2}}});
    f.expert_priors = {{"v", "S", "E", true, 0.0},  {"v", "S", "Z", false, 5.0}, {"v", "S", "S", true, 3.0},
                       {"v", "T", "T", true, 1.0}, {"v", "S", "E", true, 0.0}};
    return f;
  }();
  const auto lists = pass_of(f);
  const auto& s = lists[0];
  // N: shared destination 0.35 + geographic 0.2 at distance 0; R: reverse 0.45; A-C, A-D, G: 0.35
  // (G lies exactly 2.0 away, so no geographic score); E: expert alone at 0.01; Z refused.
  EXPECT_EQ(targets(s), (std::vector<std::string>{"N", "R", "A-C", "A-D", "G", "E"}));
  EXPECT_EQ(s[0].kinds, (std::vector{RelationshipKind::SharedDestination, RelationshipKind::Geographic}));
  EXPECT_EQ(s[4].kinds, std::vector{RelationshipKind::SharedOrigin});
  EXPECT_EQ(s[5].kinds, std::vector{RelationshipKind::Expert});
  const double total = 0.55 + 0.45 + 3 * 0.35 + 0.01;
  EXPECT_DOUBLE_EQ(s[5].weight, 0.01 / total);
  double sum = 0.0;
  for (const auto& r : s) sum += r.weight;
  EXPECT_NEAR(sum, 1.0, 1e-12);
  EXPECT_TRUE(lists[7].empty()) << "a lane is never its own target";
  EXPECT_TRUE(lists[5].empty()) << "E links to no lane";
  EXPECT_EQ(targets(pass_of(f, 0.1, 2)[0]), (std::vector<std::string>{"N", "R"}));
  // With a floor at or below 0, residual correlation 0 counts as evidence for every candidate.
  EXPECT_EQ(pass_of(f, 0.0)[0][5].kinds, (std::vector{RelationshipKind::ResidualCorrelation, RelationshipKind::Expert}));
  // Embeddings add the cosine similarity.
  MarketEmbeddings rows(9, std::vector<float>{1.0f, 0.0f});
  rows[1] = {-1.0f, 0.0f};
  const auto with_kernel = pass_of(f, 0.1, 8, &rows);
  EXPECT_EQ(with_kernel[0][0].kinds, (std::vector{RelationshipKind::SharedDestination, RelationshipKind::Geographic,
                                                  RelationshipKind::NeuralKernel}));
  // A-D's similarity is negative and adds nothing; every other candidate gains 0.2.
  EXPECT_EQ(targets(with_kernel[0]), (std::vector<std::string>{"N", "R", "A-C", "G", "A-D", "E"}));
}

TEST(MarketRelationships, PairStatistics) {
  // Lanes 0 and 1 move together on 14 rows; lane 2 is observed twice.
  GeoStRows deviations(14, std::vector<double>(3, 0.0));
  MarketMaskRows observed(14, std::vector<bool>(3, true));
  std::vector<std::size_t> periods;
  for (std::size_t t = 0; t < 14; ++t) {
    const double x = std::sin(1.3 * static_cast<double>(t));
    deviations[t] = {x, 2.0 * x + 0.1, x};
    observed[t][2] = t < 2;
    periods.push_back(t % 7);
  }
  const auto columns = market_residual_columns(deviations, observed);
  EXPECT_NEAR(lane_residual_correlation(columns, 0, 1), 1.0, 1e-12);
  EXPECT_EQ(lane_residual_correlation(columns, 0, 2), 0.0);
  // Two rows per period: every period takes the overall correlation.
  const auto weights = relationship_periodic_weights(columns, periods, 0, 1, 0.4);
  for (double w : weights) EXPECT_DOUBLE_EQ(w, 0.5 + 0.5 * 0.4);
  EXPECT_EQ(relationship_periodic_weights(columns, periods, 0, 2, 0.0), (std::array<double, 7>{0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
  // Three rows in period 0 of which the target's column is constant: corr 0 there.
  GeoStRows flat(21, std::vector<double>{0.0, 1.0});
  MarketMaskRows both(21, std::vector<bool>(2, true));
  std::vector<std::size_t> p21;
  for (std::size_t t = 0; t < 21; ++t) {
    flat[t][0] = static_cast<double>(t);
    p21.push_back(t % 7);
  }
  const auto flat_weights = relationship_periodic_weights(market_residual_columns(flat, both), p21, 0, 1, 1.0);
  EXPECT_DOUBLE_EQ(flat_weights[0], std::min(1.0, 0.5 + 0.5 * 0.7));
}

TEST(MarketGraphKernel, WithoutEdgesAndItsFailures) {
  const auto f = lanes_frame({{"A", "x", "y", {0, 0, 2, 0}}, {"B", "p", "q", {2, 4, 2, 0}}, {"C", "r", "s", {4, 2, 2, 0}}});
  const std::vector<double> primary = {1.0, 2.0, 3.0};
  const std::vector<double> secondary = {5.0, 5.0, 5.0};
  const auto rows = fit_market_graph_kernel(f, primary, secondary, MarketRelationshipLists(3), 4, 3, "gpu");
  ASSERT_TRUE(rows) << "no edge: nothing trained and no backend resolved";
  ASSERT_EQ(rows->size(), 3u);
  const float s = static_cast<float>(1.0 / std::sqrt(2.0 / 3.0));
  EXPECT_EQ((*rows)[0], (std::vector<float>{-s, -s, s, s, -s, 0.0f}));
  EXPECT_EQ((*rows)[2][1], 0.0f);
  MarketRelationshipLists edges(3);
  edges[0].push_back({"A", "B", 1.0, {}, {RelationshipKind::Expert}});
  edges[1].push_back({"B", "unknown", 1.0, {}, {RelationshipKind::Expert}});
  EXPECT_TRUE(display_of(fit_market_graph_kernel(f, primary, secondary, edges, 4, 3, "gpu"))
                  .starts_with("invalid graph temporal frame: invalid market graph backend: unknown compute backend"));
  EXPECT_EQ(display_of(fit_market_graph_kernel(f, primary, secondary, edges, 4, 1ULL << 40, "cpu")),
            "invalid graph temporal frame: invalid market graph kernel: invalid argument: epochs is too large");
  const auto trained = fit_market_graph_kernel(f, primary, secondary, edges, 4, 3, "cpu");
  ASSERT_TRUE(trained) << display_of(trained);
  EXPECT_EQ(trained->size(), 3u);
  EXPECT_EQ((*trained)[1].size(), 4u);
}

TEST(MarketRelationships, ReportNeedsAFit) {
  const auto unfitted = market_forecaster_new({}).value();
  EXPECT_EQ(display_of(market_relationships_json(unfitted)), "model must be fit before prediction");
  // Lanes that share nothing: the kernel finds no edge and every list is empty.
  MarketPanelFrame f = testing::market_frame(3, 12, 3, 1);
  f.destination_ids = {"a", "b", "c"};
  f.coordinates = {{0, 0, 0, 0}, {10, 0, 0, 0}, {20, 0, 0, 0}};
  MarketStructureConfig config;
  config.calibrate_intervals = false;
  config.neural_epochs = 3;
  auto fitted = market_forecaster_new(config).value();
  ASSERT_TRUE(market_fit(fitted, f));
  EXPECT_EQ(market_relationships_json(fitted).value(), "[]");
  EXPECT_EQ(fitted.neural_embeddings[0].size(), 6u);
}

}  // namespace
}  // namespace velquarion
