// Lane relationships and the market graph kernel. A pass scores, for every source lane, the
// candidate lanes that share its origin or destination, run the reverse way or are named by an
// expert prior, keeps the best `top_k` with normalised weights and seven periodic weights, and
// runs one task per lane on the pool (results in lane order). The kernel trains the GraphSAGE
// encoder on the first pass's edges and six standardised lane features; the second pass adds the
// cosine similarity of the embeddings as evidence.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"
#include "json/value.h"
#include "market/frame.h"

namespace velquarion {

enum class RelationshipKind {
  SharedOrigin,
  SharedDestination,
  ReverseLane,
  Geographic,
  ResidualCorrelation,
  NeuralKernel,
  Expert,
};

struct MarketRelationship {
  std::string source_lane_id;
  std::string target_lane_id;
  double weight = 0.0;
  std::vector<double> periodic_weights;  // 7 entries, period k = timestamp mod 7
  std::vector<RelationshipKind> kinds;   // ascending, never empty

  friend bool operator==(const MarketRelationship&, const MarketRelationship&) = default;
};

template <>
struct JsonEnum<RelationshipKind> {
  static constexpr std::string_view name = "RelationshipKind";
  static constexpr std::array variants = {
      json_variant_name("shared_origin", RelationshipKind::SharedOrigin),
      json_variant_name("shared_destination", RelationshipKind::SharedDestination),
      json_variant_name("reverse_lane", RelationshipKind::ReverseLane),
      json_variant_name("geographic", RelationshipKind::Geographic),
      json_variant_name("residual_correlation", RelationshipKind::ResidualCorrelation),
      json_variant_name("neural_kernel", RelationshipKind::NeuralKernel),
      json_variant_name("expert", RelationshipKind::Expert),
  };
};

template <>
struct JsonRecord<MarketRelationship> {
  static constexpr std::string_view name = "MarketRelationship";
  static constexpr auto fields = std::tuple{
      json_field("source_lane_id", &MarketRelationship::source_lane_id),
      json_field("target_lane_id", &MarketRelationship::target_lane_id),
      json_field("weight", &MarketRelationship::weight),
      json_field("periodic_weights", &MarketRelationship::periodic_weights),
      json_field("kinds", &MarketRelationship::kinds),
  };
};

using MarketRelationshipLists = std::vector<std::vector<MarketRelationship>>;
using MarketEmbeddings = std::vector<std::vector<float>>;
using MarketMaskRows = std::vector<std::vector<bool>>;

// The residuals and observation flags of every lane laid out lane after lane, over the leading
// rows present in both inputs: the pairs' sums run down two contiguous columns.
struct MarketResidualColumns {
  std::size_t lanes = 0;
  std::size_t rows = 0;
  std::vector<double> residual;         // lane l at [l × rows, (l + 1) × rows)
  std::vector<unsigned char> observed;  // same layout
};

MarketResidualColumns market_residual_columns(const GeoStRows& deviations, const MarketMaskRows& observed);

double lane_residual_correlation(const MarketResidualColumns& columns, std::size_t a, std::size_t b);
// `periods` holds the period of each row (only the leading rows present in the columns and here count).
std::array<double, 7> relationship_periodic_weights(const MarketResidualColumns& columns,
                                                    std::span<const std::size_t> periods, std::size_t source,
                                                    std::size_t target, double overall);

// What the kind tests of a pair read: a pass's frame, residuals and embeddings, or a loaded state's
// own copies. A lane table left empty (a state saved without it) skips the tests that read it.
struct MarketPairInputs {
  std::span<const std::string> origin_ids;
  std::span<const std::string> destination_ids;
  std::span<const LaneCoordinates> coordinates;
  const MarketResidualColumns* columns = nullptr;
  double correlation_floor = 0.0;
  const MarketEmbeddings* embeddings = nullptr;  // absent in the first pass
};

struct MarketPairEvidence {
  std::vector<RelationshipKind> kinds;  // ascending
  double score = 0.0;
  double correlation = 0.0;
};

// The seven tests of source lane `s` for candidate `c` in kind order, each adding its kind and
// score when it holds, the expert kind last when a prior names the pair. The fit keeps what it
// finds; a loaded state's relationships must show the same kinds.
MarketPairEvidence market_pair_evidence(const MarketPairInputs& inputs, std::size_t s, std::size_t c,
                                        const ExpertRelationshipPrior* prior);

// The lookup tables and inputs one pass shares read-only among its lanes.
struct RelationshipPass {
  const MarketPanelFrame* frame = nullptr;
  MarketResidualColumns columns;
  std::vector<std::size_t> periods;
  double correlation_floor = 0.0;
  std::uint64_t top_k = 0;
  const MarketEmbeddings* embeddings = nullptr;  // absent in the first pass
  std::map<std::string_view, std::vector<std::size_t>> by_origin;
  std::map<std::string_view, std::vector<std::size_t>> by_destination;
  std::map<std::pair<std::string_view, std::string_view>, std::vector<std::size_t>> by_pair;
  std::map<std::pair<std::size_t, std::size_t>, const ExpertRelationshipPrior*> priors;
};

std::vector<MarketRelationship> market_lane_parallel_step(const RelationshipPass& pass, std::size_t source);

GeoStResult<MarketRelationshipLists> learn_market_relationships(const MarketPanelFrame& frame,
                                                                const GeoStRows& deviations,
                                                                const MarketMaskRows& observed,
                                                                double correlation_floor, std::uint64_t top_k,
                                                                const MarketEmbeddings* embeddings);

GeoStResult<MarketEmbeddings> fit_market_graph_kernel(const MarketPanelFrame& frame,
                                                      std::span<const double> primary_means,
                                                      std::span<const double> secondary_means,
                                                      const MarketRelationshipLists& first_pass,
                                                      std::uint64_t hidden_dim, std::uint64_t epochs,
                                                      std::string_view backend);

// The lists concatenated in lane order as one compact JSON array.
std::string market_relationship_lists_json(const MarketRelationshipLists& lists);
JsonValue market_relationship_value(const MarketRelationship& relationship);

}  // namespace velquarion
