// The relationship passes, the pair statistics, the market graph kernel and the relationship
// texts (see relationships.h).
#include "market/relationships.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "accelerator/operations.h"
#include "common/pool.h"
#include "json/value_builders.h"
#include "neural/graphsage/graphsage.h"

namespace velquarion {

namespace {

// Scores pairs of lanes as relationships and learns lane embeddings that can feed back into the
// scoring. learn_market_relationships builds one shared pass with lookup tables, residual columns
// and expert priors, then runs market_lane_parallel_step for each source lane, which gathers
// candidates, scores them with market_pair_evidence and keeps the strongest.
// fit_market_graph_kernel uses such lists as graph edges, and its embeddings can be given to a
// later pass as one more kind of evidence. The pass must be complete before the parallel part
// starts, since the lanes read it concurrently.
constexpr double kTiny = 1e-12;

struct Candidate {
  std::size_t target = 0;
  MarketPairEvidence evidence;
};

// The four numbers are two points, and halving the sum gives the root mean square of the two point
// distances. If both points move by 1 the result is 1; if one moves by 2 and the other stays, it
// is about 1.41.
double coordinate_distance(const LaneCoordinates& a, const LaneCoordinates& b) {
  double sum = 0.0;
  for (std::size_t k = 0; k < 4; ++k) sum += (a[k] - b[k]) * (a[k] - b[k]);
  return std::sqrt(sum / 2.0);
}

// Compares only the shared leading entries when the lengths differ. A vector that is empty or
// almost zero has no direction, so it gives 0 instead of a division by zero.
double embedding_cosine(const std::vector<float>& a, const std::vector<float>& b) {
  const std::size_t m = std::min(a.size(), b.size());
  double dot = 0.0;
  double na = 0.0;
  double nb = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double x = a[i];
    const double y = b[i];
    dot += x * y;
    na += x * x;
    nb += y * y;
  }
  if (na <= kTiny || nb <= kTiny) return 0.0;
  return dot / std::sqrt(na * nb);
}

// The returned pointer refers to a prior owned by the frame, so the frame must outlive the pass;
// null means that the experts said nothing about this ordered pair.
const ExpertRelationshipPrior* prior_for(const RelationshipPass& pass, std::size_t s, std::size_t c) {
  const auto found = pass.priors.find({s, c});
  return found == pass.priors.end() ? nullptr : found->second;
}

template <class Map, class Key>
void append_lanes(const Map& table, const Key& key, std::vector<std::size_t>& out) {
  // Looks up with find, not with the subscript operator, because the tables are const and shared
  // between the parallel lanes. A missing key adds nothing.
  const auto found = table.find(key);
  if (found != table.end()) out.insert(out.end(), found->second.begin(), found->second.end());
}

GeoStError pass_error(std::string_view message) { return geo_st_invalid_frame(std::string(message)); }

// Six columns per lane (midpoint, displacement, both means), each standardised over the lanes.
MarketEmbeddings kernel_features(const MarketPanelFrame& frame, std::span<const double> primary_means,
                                 std::span<const double> secondary_means) {
  const std::size_t n = frame.lane_ids.size();
  VQ_ASSERT(frame.coordinates.size() >= n && primary_means.size() >= n && secondary_means.size() >= n,
            "market graph kernel inputs shorter than {} lanes", n);
  // The column count must stay equal to the input width of 6 that fit_market_graph_kernel gives to
  // graphsage_new.
  MarketEmbeddings rows(n, std::vector<float>(6));
  for (std::size_t i = 0; i < n; ++i) {
    const auto& a = frame.coordinates[i];
    rows[i] = {static_cast<float>((a[0] + a[2]) / 2.0), static_cast<float>((a[1] + a[3]) / 2.0),
               static_cast<float>(a[2] - a[0]),         static_cast<float>(a[3] - a[1]),
               static_cast<float>(primary_means[i]),    static_cast<float>(secondary_means[i])};
  }
  const double count = static_cast<double>(n);
  for (std::size_t k = 0; k < 6; ++k) {
    double sum = 0.0;
    for (const auto& row : rows) sum += row[k];
    const double mean = sum / count;
    double squares = 0.0;
    for (const auto& row : rows) squares += (row[k] - mean) * (row[k] - mean);
    // The floor keeps a column that is the same for all lanes from dividing by zero; its entries
    // end up at about 0. Values 1, 2, 3 become about -1.22, 0, 1.22.
    const double sd = std::max(std::sqrt(squares / count), 1e-6);
    for (auto& row : rows) row[k] = static_cast<float>((row[k] - mean) / sd);
  }
  return rows;
}

}  // namespace

// Evidence adds up, and each kind is recorded at most once in the fixed order of the tests. A
// shared origin with a residual correlation of 0.6 scores 0.35 + 0.5 × 0.6 = 0.65, if 0.6 reaches
// the floor. Empty id or coordinate lists switch off their tests, but the columns pointer is
// always read.
MarketPairEvidence market_pair_evidence(const MarketPairInputs& in, std::size_t s, std::size_t c,
                                        const ExpertRelationshipPrior* prior) {
  MarketPairEvidence out;
  const auto add = [&](RelationshipKind kind, double score) {
    out.kinds.push_back(kind);
    out.score += score;
  };
  const bool origins = !in.origin_ids.empty();
  const bool destinations = !in.destination_ids.empty();
  if (origins && in.origin_ids[s] == in.origin_ids[c]) add(RelationshipKind::SharedOrigin, 0.35);
  if (destinations && in.destination_ids[s] == in.destination_ids[c]) add(RelationshipKind::SharedDestination, 0.35);
  if (origins && destinations && in.origin_ids[s] == in.destination_ids[c] &&
      in.destination_ids[s] == in.origin_ids[c]) {
    add(RelationshipKind::ReverseLane, 0.45);
  }
  if (!in.coordinates.empty()) {
    const double d = coordinate_distance(in.coordinates[s], in.coordinates[c]);
    // Closeness fades from 0.2 at distance 0 to 0.1 at distance 1 and stops at distance 2, where
    // it would be about 0.067.
    if (d < 2.0) add(RelationshipKind::Geographic, 0.2 / (d + 1.0));
  }
  // The correlation is stored even when it is below the floor and adds no score, because the
  // periodic weights are later derived from it.
  out.correlation = lane_residual_correlation(*in.columns, s, c);
  if (out.correlation >= in.correlation_floor) add(RelationshipKind::ResidualCorrelation, 0.5 * out.correlation);
  if (in.embeddings != nullptr) {
    const auto& rows = *in.embeddings;
    VQ_ASSERT(s < rows.size() && c < rows.size(), "market embeddings hold {} rows, lane {} needed", rows.size(),
              std::max(s, c));
    const double k = embedding_cosine(rows[s], rows[c]);
    if (k > 0.0) add(RelationshipKind::NeuralKernel, 0.2 * k);
  }
  // The lower limit keeps the score positive for a prior of weight 0, so a pair backed by nothing
  // else still passes the positive-score test in market_lane_parallel_step.
  if (prior != nullptr) add(RelationshipKind::Expert, std::max(prior->weight, 0.01));
  return out;
}

// Transposes time rows into one contiguous run per lane, so that a pair correlation scans two
// straight arrays. With 3 rows, lane 1 at time 2 is at index 1 * 3 + 2 = 5. The lane count comes
// from the first rows, and a shorter later row trips the assertion.
MarketResidualColumns market_residual_columns(const GeoStRows& deviations, const MarketMaskRows& observed) {
  MarketResidualColumns out;
  out.rows = std::min(deviations.size(), observed.size());
  out.lanes = out.rows == 0 ? 0 : std::min(deviations.front().size(), observed.front().size());
  out.residual.resize(out.lanes * out.rows);
  out.observed.resize(out.lanes * out.rows);
  for (std::size_t t = 0; t < out.rows; ++t) {
    VQ_ASSERT(deviations[t].size() >= out.lanes && observed[t].size() >= out.lanes,
              "market residual row {} shorter than {} lanes", t, out.lanes);
    for (std::size_t l = 0; l < out.lanes; ++l) {
      out.residual[l * out.rows + t] = deviations[t][l];
      out.observed[l * out.rows + t] = observed[t][l] ? 1 : 0;
    }
  }
  return out;
}

double lane_residual_correlation(const MarketResidualColumns& columns, std::size_t a, std::size_t b) {
  // This must come before the lane check: without rows the lane count is 0, and any index would
  // fail the assertion.
  if (columns.rows == 0) return 0.0;
  VQ_ASSERT(a < columns.lanes && b < columns.lanes, "market lane {} outside {} residual columns", std::max(a, b),
            columns.lanes);
  const double* x = columns.residual.data() + a * columns.rows;
  const double* y = columns.residual.data() + b * columns.rows;
  const unsigned char* ox = columns.observed.data() + a * columns.rows;
  const unsigned char* oy = columns.observed.data() + b * columns.rows;
  std::size_t n = 0;
  double sx = 0.0, sy = 0.0, sxx = 0.0, syy = 0.0, sxy = 0.0;
  for (std::size_t t = 0; t < columns.rows; ++t) {
    // Only time steps at which both lanes were observed count, so each pair may rest on a
    // different set of rows.
    if ((ox[t] & oy[t]) == 0) continue;
    ++n;
    sx += x[t];
    sy += y[t];
    sxx += x[t] * x[t];
    syy += y[t] * y[t];
    sxy += x[t] * y[t];
  }
  // Fewer than three shared steps, or a nearly constant lane, count as no correlation. For x = 1,
  // 2, 3 and y = 2, 4, 6 the centred sums are vx = 2, vy = 8 and covariance 4, giving 4 / sqrt(16)
  // = 1.
  if (n < 3) return 0.0;
  const double count = static_cast<double>(n);
  const double vx = sxx - sx * sx / count;
  const double vy = syy - sy * sy / count;
  if (vx <= kTiny || vy <= kTiny) return 0.0;
  return (sxy - sx * sy / count) / std::sqrt(vx * vy);
}

// Gives one weight for each of the seven periods by computing the pair correlation within that
// period and blending it with the overall one. It takes two passes over the rows, since the means
// of each period must be known before the deviations are summed. Entries of `periods` index the
// arrays directly and must be below 7.
std::array<double, 7> relationship_periodic_weights(const MarketResidualColumns& columns,
                                                    std::span<const std::size_t> periods, std::size_t source,
                                                    std::size_t target, double overall) {
  const std::size_t rows = std::min(columns.rows, periods.size());
  std::array<std::size_t, 7> count{};
  std::array<double, 7> sx{}, sy{}, cov{}, vx{}, vy{};
  // Without rows there is no column to point into; the pointers stay null, the loops don't run,
  // and every weight follows from `overall` alone.
  const double* x = rows == 0 ? nullptr : columns.residual.data() + source * columns.rows;
  const double* y = rows == 0 ? nullptr : columns.residual.data() + target * columns.rows;
  const unsigned char* ox = rows == 0 ? nullptr : columns.observed.data() + source * columns.rows;
  const unsigned char* oy = rows == 0 ? nullptr : columns.observed.data() + target * columns.rows;
  if (rows > 0) {
    VQ_ASSERT(source < columns.lanes && target < columns.lanes, "market lane {} outside {} residual columns",
              std::max(source, target), columns.lanes);
  }
  for (std::size_t t = 0; t < rows; ++t) {
    if ((ox[t] & oy[t]) == 0) continue;
    const std::size_t k = periods[t];
    ++count[k];
    sx[k] += x[t];
    sy[k] += y[t];
  }
  std::array<double, 7> mx{}, my{};
  for (std::size_t k = 0; k < 7; ++k) {
    if (count[k] == 0) continue;
    mx[k] = sx[k] / static_cast<double>(count[k]);
    my[k] = sy[k] / static_cast<double>(count[k]);
  }
  for (std::size_t t = 0; t < rows; ++t) {
    if ((ox[t] & oy[t]) == 0) continue;
    const std::size_t k = periods[t];
    const double dx = x[t] - mx[k];
    const double dy = y[t] - my[k];
    cov[k] += dx * dy;
    vx[k] += dx * dx;
    vy[k] += dy * dy;
  }
  std::array<double, 7> out{};
  for (std::size_t k = 0; k < 7; ++k) {
    double corr = overall;
    // A period with fewer than three shared steps falls back on the overall correlation, while a
    // period with enough steps but almost no variance counts as 0. Negative correlations within a
    // period are raised to 0.
    if (count[k] >= 3) corr = (vx[k] <= kTiny || vy[k] <= kTiny) ? 0.0 : std::max(cov[k] / std::sqrt(vx[k] * vy[k]), 0.0);
    // An overall correlation of 0.6 and a period correlation of 0.4 blend to 0.54 and give 0.5 +
    // 0.27 = 0.77. With `overall` from 0 to 1, as the caller here passes it, weights lie between
    // 0.5 and 1; the 0.25 floor matters only for a negative one.
    out[k] = std::min(1.0, std::max(0.25, 0.5 + 0.5 * (0.7 * overall + 0.3 * corr)));
  }
  return out;
}

std::vector<MarketRelationship> market_lane_parallel_step(const RelationshipPass& pass, std::size_t source) {
  const MarketPanelFrame& f = *pass.frame;
  const std::size_t s = source;
  VQ_ASSERT(s < f.lane_ids.size(), "market lane {} outside {} lanes", s, f.lane_ids.size());
  std::vector<std::size_t> indices;
  // Candidates come only from a shared origin, a shared destination, the reverse direction or an
  // expert prior. Geography, correlation and embeddings add to the score of such a pair but don't
  // bring in a lane by themselves.
  append_lanes(pass.by_origin, std::string_view(f.origin_ids[s]), indices);
  append_lanes(pass.by_destination, std::string_view(f.destination_ids[s]), indices);
  // The table is keyed by origin then destination, so asking with the two swapped finds the lanes
  // that run the opposite way.
  append_lanes(pass.by_pair, std::pair<std::string_view, std::string_view>(f.destination_ids[s], f.origin_ids[s]),
               indices);
  // Priors are ordered by source and then target, so the range from {s, 0} up to {s + 1, 0} holds
  // exactly the priors whose source is this lane.
  const auto first = pass.priors.lower_bound({s, 0});
  const auto last = pass.priors.lower_bound({s + 1, 0});
  for (auto it = first; it != last; ++it) indices.push_back(it->first.second);
  // A lane that shares both origin and destination is gathered twice; without this step it would
  // be scored twice and take two of the top_k places.
  std::ranges::sort(indices);
  indices.erase(std::unique(indices.begin(), indices.end()), indices.end());

  const MarketPairInputs inputs{.origin_ids = f.origin_ids,
                                .destination_ids = f.destination_ids,
                                .coordinates = f.coordinates,
                                .columns = &pass.columns,
                                .correlation_floor = pass.correlation_floor,
                                .embeddings = pass.embeddings};
  std::vector<Candidate> kept;
  for (std::size_t c : indices) {
    if (c == s) continue;
    const ExpertRelationshipPrior* prior = prior_for(pass, s, c);
    // A prior that disallows the pair is a veto: it removes the candidate however strong the other
    // evidence is.
    if (prior != nullptr && !prior->allowed) continue;
    Candidate candidate{.target = c, .evidence = market_pair_evidence(inputs, s, c, prior)};
    // The comparison also drops a NaN score, which would otherwise leave the sort below without a
    // consistent order.
    if (!candidate.evidence.kinds.empty() && candidate.evidence.score > 0.0) kept.push_back(std::move(candidate));
  }
  // Ties are broken by lane id, and equal ids keep their index order, so the cut at top_k gives
  // the same lanes on each run.
  std::ranges::stable_sort(kept, [&](const Candidate& a, const Candidate& b) {
    if (a.evidence.score != b.evidence.score) return a.evidence.score > b.evidence.score;
    return f.lane_ids[a.target] < f.lane_ids[b.target];
  });
  if (kept.size() > pass.top_k) kept.resize(static_cast<std::size_t>(pass.top_k));
  // The total is taken after the cut, so the weights of the kept lanes sum to 1: scores of 0.9 and
  // 0.6 become 0.6 and 0.4, whatever was dropped.
  double total = 0.0;
  for (const auto& c : kept) total += c.evidence.score;
  std::vector<MarketRelationship> out;
  out.reserve(kept.size());
  for (auto& c : kept) {
    const auto periodic = relationship_periodic_weights(pass.columns, pass.periods, s, c.target,
                                                        std::max(c.evidence.correlation, 0.0));
    // The kinds are moved out of the candidate, so its evidence must not be read for them after
    // this point.
    out.push_back({.source_lane_id = f.lane_ids[s],
                   .target_lane_id = f.lane_ids[c.target],
                   .weight = c.evidence.score / std::max(total, kTiny),
                   .periodic_weights = std::vector<double>(periodic.begin(), periodic.end()),
                   .kinds = std::move(c.evidence.kinds)});
  }
  return out;
}

GeoStResult<MarketRelationshipLists> learn_market_relationships(const MarketPanelFrame& frame,
                                                                const GeoStRows& deviations,
                                                                const MarketMaskRows& observed,
                                                                double correlation_floor, std::uint64_t top_k,
                                                                const MarketEmbeddings* embeddings) {
  const std::size_t n = frame.lane_ids.size();
  RelationshipPass pass;
  pass.frame = &frame;
  pass.columns = market_residual_columns(deviations, observed);
  pass.correlation_floor = correlation_floor;
  pass.top_k = top_k;
  pass.embeddings = embeddings;
  pass.periods.reserve(frame.timestamps.size());
  for (std::int64_t ts : frame.timestamps) pass.periods.push_back(market_period(ts));
  VQ_ASSERT(frame.origin_ids.size() >= n && frame.destination_ids.size() >= n && frame.coordinates.size() >= n,
            "market lane tables shorter than {} lanes", n);
  std::map<std::string_view, std::size_t> lane_index;
  // The map holds views into the lane ids of the frame. If an id occurs twice, the last index
  // wins, and priors naming that id attach to that lane.
  for (std::size_t i = 0; i < n; ++i) lane_index.insert_or_assign(std::string_view(frame.lane_ids[i]), i);
  for (std::size_t i = 0; i < n; ++i) {
    pass.by_origin[frame.origin_ids[i]].push_back(i);
    pass.by_destination[frame.destination_ids[i]].push_back(i);
    pass.by_pair[{frame.origin_ids[i], frame.destination_ids[i]}].push_back(i);
  }
  // Names are resolved before any parallel work, so an unknown lane refuses the whole call early.
  // A later prior for the same ordered pair replaces the earlier one.
  for (const auto& prior : frame.expert_priors) {
    const auto source = lane_index.find(prior.source_lane_id);
    if (source == lane_index.end()) return std::unexpected(pass_error("unknown expert source"));
    const auto target = lane_index.find(prior.target_lane_id);
    if (target == lane_index.end()) return std::unexpected(pass_error("unknown expert target"));
    pass.priors.insert_or_assign({source->second, target->second}, &prior);
  }
  return try_parallel_map(n, [&](std::size_t s) -> GeoStResult<std::vector<MarketRelationship>> {
    // Checked once per lane, so an interrupt takes effect between lanes and not in the middle of
    // scoring one.
    VQ_TRY_VOID(check_interrupt());
    return market_lane_parallel_step(pass, s);
  });
}

GeoStResult<MarketEmbeddings> fit_market_graph_kernel(const MarketPanelFrame& frame,
                                                      std::span<const double> primary_means,
                                                      std::span<const double> secondary_means,
                                                      const MarketRelationshipLists& first_pass,
                                                      std::uint64_t hidden_dim, std::uint64_t epochs,
                                                      std::string_view backend) {
  MarketEmbeddings features = kernel_features(frame, primary_means, secondary_means);
  std::map<std::string_view, std::size_t> lane_index;
  for (std::size_t i = 0; i < frame.lane_ids.size(); ++i) {
    lane_index.insert_or_assign(std::string_view(frame.lane_ids[i]), i);
  }
  std::vector<SageEdge> edges;
  for (const auto& list : first_pass) {
    for (const auto& r : list) {
      const auto source = lane_index.find(r.source_lane_id);
      const auto target = lane_index.find(r.target_lane_id);
      // A relationship whose ends are not both lanes of this frame is skipped without an error.
      if (source != lane_index.end() && target != lane_index.end()) edges.emplace_back(source->second, target->second);
    }
  }
  // Without edges there is no graph to train on; the standardised features themselves serve as
  // embeddings, and neither the backend nor the training settings are looked at.
  if (edges.empty()) return features;
  // Puts the stage that failed in front of the message and turns the error types of the graph and
  // backend layers into the one this function returns.
  const auto wrap = [](std::string_view what, const auto& error) {
    return std::unexpected(geo_st_invalid_frame(fmt::format("{}: {}", what, error.display())));
  };
  auto graph = graphsage_build_graph(frame.lane_ids.size(), edges);
  if (!graph) return wrap("invalid learned market graph", graph.error());
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return wrap("invalid market graph backend", selection.error());
  GraphSageConfig config = market_graphsage_config();
  // A single hidden layer replaces the default layout; the settings not assigned here keep the
  // values of market_graphsage_config.
  config.hidden_dims = {hidden_dim};
  config.epochs = epochs;
  config.backend = std::move(*selection);
  auto encoder = graphsage_new(std::move(config), 6);
  if (!encoder) return wrap("invalid market graph kernel", encoder.error());
  auto rows = graphsage_fit(*encoder, *graph, features);
  if (!rows) return wrap("market graph kernel fitting failed", rows.error());
  return std::move(*rows);
}

// The lists are flattened into one array in list order, so the grouping is gone and a reader has
// to regroup the entries by source_lane_id.
std::string market_relationship_lists_json(const MarketRelationshipLists& lists) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_array();
  for (const auto& list : lists) {
    for (const auto& r : list) write_json_to(writer, r);
  }
  writer.end_array();
  return out;
}

JsonValue market_relationship_value(const MarketRelationship& relationship) {
  JsonValue kinds = JsonValue::array();
  for (RelationshipKind kind : relationship.kinds) {
    // The enum value is used as an index into the name table, so the two must keep the same order.
    kinds.push_back(JsonValue(json_detail::variant_names_v<RelationshipKind>[static_cast<std::size_t>(kind)]));
  }
  JsonValue out = JsonValue::object();
  out.set("source_lane_id", relationship.source_lane_id);
  out.set("target_lane_id", relationship.target_lane_id);
  out.set("weight", json_value_from_f64(relationship.weight));
  out.set("periodic_weights", json_value_from_f64_slice(relationship.periodic_weights));
  out.set("kinds", std::move(kinds));
  return out;
}

}  // namespace velquarion
