// The state document's writer, reader and agreement checks (see state_json.h).
#include "market/state_json.h"

#include <algorithm>
#include <functional>
#include <map>

#include <fmt/format.h>

#include "json/text_file.h"
#include "common/text.h"
#include "market/config.h"

namespace velquarion {

namespace {

// Has no success path: the void result type lets each check write `return disagrees(...)` and hand
// the refusal straight to its caller.
GeoStResult<void> disagrees(std::string_view field, std::string_view what) {
  return std::unexpected(
      geo_st_serialization(fmt::format("invalid market forecaster state: `{}` {}", field, what)));
}

// Both dimensions must match exactly; a width test alone would let a missing row through, and code
// such as the nowcast indexes by row and lane without testing bounds.
template <class Rows>
bool rows_of(const Rows& rows, std::size_t count, std::size_t width) {
  return rows.size() == count && std::ranges::all_of(rows, [&](const auto& row) { return row.size() == width; });
}

bool holds(const std::vector<RelationshipKind>& kinds, RelationshipKind kind) {
  return std::ranges::find(kinds, kind) != kinds.end();
}

// Indexes the names by enumerator value, so the variants in JsonEnum<RelationshipKind> must stay
// in the enum's order.
std::string_view kind_name(RelationshipKind kind) {
  return json_detail::variant_names_v<RelationshipKind>[static_cast<std::size_t>(kind)];
}

// How many lanes carry each id: ids need not be distinct, so a list may name one id as often as
// there are other lanes carrying it.
using LanesNamed = std::map<std::string_view, std::size_t>;

// Gives the index as well as the id, because ids may repeat and the id alone would not point to
// one list.
std::string list_of(const MarketStructureForecaster& f, std::size_t s) {
  return fmt::format("of lane {} ({})", s, debug_quote(f.lane_ids[s]));
}

// What a pass makes of lane s's list whatever the settings: relationships of that lane, kinds
// ascending and each once, a candidate from the lane tables unless an expert prior named it, and
// no target oftener than once per other lane of its id.
GeoStResult<void> check_relationship_list(const MarketStructureForecaster& f, std::size_t s,
                                          const LanesNamed& lanes_named) {
  std::map<std::string_view, std::size_t> targets;
  for (const MarketRelationship& r : f.relationships[s]) {
    if (r.periodic_weights.size() != 7) return disagrees("relationships", "periodic_weights must hold 7 values");
    // Must pass before the count below and before check_relationship_kinds: both look ids up with
    // `at`, which throws for a name that is not in the map.
    if (!lanes_named.contains(r.source_lane_id) || !lanes_named.contains(r.target_lane_id)) {
      return disagrees("relationships", "must name lanes of `lane_ids`");
    }
    if (r.source_lane_id != f.lane_ids[s]) {
      return disagrees("relationships", fmt::format("{} must hold that lane's relationships of `lane_ids`, not {}'s",
                                                    list_of(f, s), debug_quote(r.source_lane_id)));
    }
    // `greater_equal` makes adjacent_find stop at the first pair that falls or repeats, so one
    // search covers both rules: shared_origin, geographic, geographic is refused at the second
    // pair.
    if (r.kinds.empty() || std::ranges::adjacent_find(r.kinds, std::greater_equal{}) != r.kinds.end()) {
      return disagrees("relationships", fmt::format("{}: {} -> {} kinds must be ascending, each once, and not empty",
                                                    list_of(f, s), debug_quote(r.source_lane_id),
                                                    debug_quote(r.target_lane_id)));
    }
    const bool from_tables = holds(r.kinds, RelationshipKind::SharedOrigin) ||
                             holds(r.kinds, RelationshipKind::SharedDestination) ||
                             holds(r.kinds, RelationshipKind::ReverseLane);
    // An expert prior can bring in a lane the tables would not, so `expert` alone is enough,
    // whereas geographic, correlation or embedding evidence only adds to a lane already chosen.
    if (!from_tables && !holds(r.kinds, RelationshipKind::Expert)) {
      return disagrees("relationships",
                       fmt::format("{}: {} -> {} must hold kind `shared_origin`, `shared_destination`, `reverse_lane` "
                                   "or `expert`, the only ways a lane becomes a candidate",
                                   list_of(f, s), debug_quote(r.source_lane_id), debug_quote(r.target_lane_id)));
    }
    ++targets[r.target_lane_id];
  }
  for (const auto& [id, count] : targets) {
    // A lane is no candidate for itself, hence the subtraction; it cannot go below zero, as the
    // lane's own id was counted. With ids A, B, B, lane 0 may name B twice and A not at all, while
    // lane 1 may name A once and B once.
    const std::size_t others = lanes_named.at(id) - (id == f.lane_ids[s] ? 1 : 0);
    if (count > others) {
      return disagrees("relationships",
                       fmt::format("{} name {} {} times, while `lane_ids` holds {} other lane(s) of that id",
                                   list_of(f, s), debug_quote(id), count, others));
    }
  }
  return {};
}

// A list's count, order and weights against the settings: at most `top_k`, by weight descending,
// each weight a score over the larger of the list's total and 1e-12. An entry holds a lane table's
// kind or the expert's, each scoring at least 0.01, and every other kind adds to that but a
// correlation under a negative floor; so under a floor of at least 0, or with one entry without a
// correlation, the total passed 1e-12 and the weights sum to 1 within rounding.
GeoStResult<void> check_relationship_weights(const MarketStructureForecaster& f, std::size_t s) {
  const auto& list = f.relationships[s];
  if (list.size() > f.config.top_k) {
    return disagrees("relationships", fmt::format("{} hold {} relationships, more than `config.top_k` ({})",
                                                  list_of(f, s), list.size(), f.config.top_k));
  }
  for (std::size_t i = 1; i < list.size(); ++i) {
    // Equal neighbours pass, since scores can tie. Written as a negated comparison, the test also
    // refuses a NaN weight, which a plain `>` would let through.
    if (!(list[i].weight <= list[i - 1].weight)) {
      return disagrees("relationships", fmt::format("{} must be in descending order of weight: {} follows {}",
                                                    list_of(f, s), list[i].weight, list[i - 1].weight));
    }
  }
  // When this is false, the list's total may have been replaced by the 1e-12 floor, and the sum
  // proves nothing. When it is true, weights 0.5, 0.3 and 0.2 pass, while 0.5 and 0.3 alone are
  // refused at 0.8.
  const bool by_total = f.config.correlation_floor >= 0.0 || std::ranges::any_of(list, [](const MarketRelationship& r) {
                          return !holds(r.kinds, RelationshipKind::ResidualCorrelation);
                        });
  if (list.empty() || !by_total) return {};
  double sum = 0.0;
  for (const auto& r : list) sum += r.weight;
  if (!(std::abs(sum - 1.0) <= 1e-12)) {
    return disagrees("relationships", fmt::format("{} hold weights summing to {}, not 1", list_of(f, s), sum));
  }
  return {};
}

// Where a relationship's kind comes from in the state, for the refusal.
std::string_view kind_source(RelationshipKind kind) {
  switch (kind) {
    case RelationshipKind::SharedOrigin: return "`origin_ids`";
    case RelationshipKind::SharedDestination: return "`destination_ids`";
    case RelationshipKind::ReverseLane: return "`origin_ids` and `destination_ids`";
    case RelationshipKind::Geographic: return "`coordinates`";
    case RelationshipKind::ResidualCorrelation:
      return "the residuals of `primary_history`, `primary_observed` and `primary_means` against "
             "`config.correlation_floor`";
    case RelationshipKind::NeuralKernel: return "`neural_embeddings`";
    case RelationshipKind::Expert: break;
  }
  return "expert priors";
}

// Every kind but the expert's is a test of the state's own lane tables, residuals and embeddings,
// run again here by the pass's own code. A target whose id several lanes carry is skipped: which
// of them the pass kept is not recorded.
GeoStResult<void> check_relationship_kinds(const MarketStructureForecaster& f, const LanesNamed& lanes_named) {
  // The deviations are rebuilt here, so the correlation is worked out from the same history, flags
  // and means that the document holds.
  const GeoStRows deviations = market_primary_deviations(f.primary_history, f.primary_observed, f.primary_means);
  const MarketResidualColumns columns = market_residual_columns(deviations, f.primary_observed);
  // The inputs only refer to `columns` and to the state's tables, so both must outlive the loop
  // below. Empty embeddings become a null pointer, the form a first pass has.
  const MarketPairInputs inputs{.origin_ids = f.origin_ids,
                                .destination_ids = f.destination_ids,
                                .coordinates = f.coordinates,
                                .columns = &columns,
                                .correlation_floor = f.config.correlation_floor,
                                .embeddings = f.neural_embeddings.empty() ? nullptr : &f.neural_embeddings};
  // Tells whether the state holds what a kind is judged by. With a table missing, its test could
  // not give the kind, and a state saved without that table would be refused for listing it, so
  // such kinds are left out. Correlation and embeddings are compared regardless: a list naming
  // neural_kernel in a state without embeddings is refused.
  const auto tested = [&](RelationshipKind kind) {
    switch (kind) {
      case RelationshipKind::SharedOrigin: return !f.origin_ids.empty();
      case RelationshipKind::SharedDestination: return !f.destination_ids.empty();
      case RelationshipKind::ReverseLane: return !f.origin_ids.empty() && !f.destination_ids.empty();
      case RelationshipKind::Geographic: return !f.coordinates.empty();
      case RelationshipKind::ResidualCorrelation:
      case RelationshipKind::NeuralKernel: return true;
      case RelationshipKind::Expert: break;
    }
    return false;
  };
  std::map<std::string_view, std::size_t> index;
  // Keeps the first index of a repeated id. That entry is not read, as ids carried more than once
  // are skipped before the lookup.
  for (std::size_t i = 0; i < f.lane_ids.size(); ++i) index.try_emplace(f.lane_ids[i], i);
  for (std::size_t s = 0; s < f.relationships.size(); ++s) {
    for (const MarketRelationship& r : f.relationships[s]) {
      if (lanes_named.at(r.target_lane_id) != 1) continue;
      // Without a prior the evidence holds no expert kind, which fits `tested` leaving that kind
      // out. The lookup succeeds because the list checks have already refused unknown ids.
      const MarketPairEvidence found = market_pair_evidence(inputs, s, index.at(r.target_lane_id), nullptr);
      for (std::size_t kind = 0; kind < json_detail::variant_names_v<RelationshipKind>.size(); ++kind) {
        const auto k = static_cast<RelationshipKind>(kind);
        // Compared in both directions: a kind the list claims but the tests do not give is
        // refused, and so is one they give but the list lacks.
        if (!tested(k) || holds(r.kinds, k) == holds(found.kinds, k)) continue;
        const std::string detail = k == RelationshipKind::ResidualCorrelation
                                       ? fmt::format(" (correlation {} against {})", found.correlation,
                                                     f.config.correlation_floor)
                                       : std::string();
        return disagrees("relationships",
                         fmt::format("{}: {} -> {} {} kind `{}`, which {} {}{}", list_of(f, s),
                                     debug_quote(r.source_lane_id), debug_quote(r.target_lane_id),
                                     holds(r.kinds, k) ? "holds" : "lacks", kind_name(k), kind_source(k),
                                     holds(r.kinds, k) ? "do not give" : "give", detail));
      }
    }
  }
  return {};
}

}  // namespace

JsonStatus MarketEmbeddingValueCodec::from_value(const JsonValue& v, float& out) {
  if (!v.is_number()) return std::unexpected(json_invalid_type(v.unexpected(), "f32"));
  const double wide = v.as_f64();
  // The limit is tested before narrowing, because converting a double beyond float's range is
  // undefined behaviour; the negated form also refuses NaN.
  if (!(std::abs(wide) < kLimit)) return std::unexpected(JsonError::custom("number out of range"));
  out = static_cast<float>(wide);
  return {};
}

// Writes the state as it stands; agreement between its fields is checked on reading, not here.
std::string market_to_json(const MarketStructureForecaster& forecaster) {
  std::string out;
  out.reserve(128);
  JsonWriter writer(out, JsonStyle::Compact);
  write_json_to(writer, forecaster);
  return out;
}

GeoStResult<MarketStructureForecaster> market_from_json(std::string_view text) {
  auto read = read_json<MarketStructureForecaster>(text);
  // Tested first so that Ctrl-C during a long read comes back as an interrupt and not as a
  // malformed document.
  if (!read && read.error().interrupted()) return std::unexpected(Interrupted{});
  if (!read) return std::unexpected(geo_st_serialization(read.error().display()));
  // Reading settles the fields' types; lengths and cross-references are settled here, before the
  // state reaches the caller.
  VQ_TRY_VOID(check_market_state_shape(*read));
  return std::move(*read);
}

namespace {

// Data errors get the same kind as in market_from_json. The remaining ones become Io, whereas
// market_from_json reports every read error but an interrupt as a serialization error.
GeoStError file_error(const JsonError& error) {
  if (error.interrupted()) return Interrupted{};
  if (error.kind() == JsonError::Kind::Data) return geo_st_serialization(error.display());
  return GeoStError(GeoStError::Kind::Io, error.display());
}

}  // namespace

GeoStResult<void> market_save(const MarketStructureForecaster& forecaster, const std::filesystem::path& path) {
  auto written = write_json_file(path, forecaster, JsonStyle::Compact);
  if (!written) return std::unexpected(file_error(written.error()));
  return {};
}

// Runs the same reader and checks as market_from_json; what differs is that read errors are sorted
// by `file_error`.
GeoStResult<MarketStructureForecaster> market_load(const std::filesystem::path& path) {
  // Bytes, not text: a byte that is not UTF-8 is refused by the reader where a key or text keeps it.
  auto bytes = read_file_bytes(path.string());
  if (!bytes) return std::unexpected(GeoStError(GeoStError::Kind::Io, std::move(bytes).error()));
  auto read = read_json<MarketStructureForecaster>(*bytes);
  if (!read) return std::unexpected(file_error(read.error()));
  VQ_TRY_VOID(check_market_state_shape(*read));
  return std::move(*read);
}

// The order matters. Lengths are settled first, because the relationship checks index lanes,
// history and embeddings by them; the settings are validated before `top_k` and
// `correlation_floor` are used; the kind test, which needs all of it, comes last. The first
// disagreement found is the one returned.
GeoStResult<void> check_market_state_shape(const MarketStructureForecaster& f) {
  // The backend is stored as the name a selection gave; anything else would choose another
  // backend (or fail) only when the state is used.
  auto backend = resolve_market_accelerator(f.config.backend);
  if (!backend || backend->selected != f.config.backend) {
    return disagrees("config.backend", fmt::format("{} is not the name of an available backend", debug_quote(f.config.backend)));
  }
  const std::size_t lanes = f.lane_ids.size();
  // An unfitted forecaster has no lanes and is accepted after the backend check alone, with its
  // other fields left unread; the nowcast and the explorer then answer NotFit.
  if (lanes == 0) return {};
  const std::string per_lane = fmt::format("must hold one entry per lane of `lane_ids` ({})", lanes);
  const std::pair<std::string_view, std::size_t> lists[] = {
      {"hierarchy_groups", f.hierarchy_groups.size()},
      {"relationships", f.relationships.size()},
      {"primary_means", f.primary_means.size()},
      {"secondary_means", f.secondary_means.size()},
      {"primary_scales", f.primary_scales.size()},
      {"primary_interval_radii", f.primary_interval_radii.size()},
      {"secondary_scales", f.secondary_scales.size()},
      {"mix_coefficients", f.mix_coefficients.size()},
      {"cross_target_couplings", f.cross_target_couplings.size()},
  };
  for (const auto& [name, size] : lists) {
    if (size != lanes) return disagrees(name, per_lane);
  }
  // The lane tables may be absent (a state saved before they were kept); the kind tests read them.
  const std::string empty_or_per_lane = fmt::format("must be empty or hold one entry per lane of `lane_ids` ({})", lanes);
  const std::pair<std::string_view, std::size_t> tables[] = {
      {"origin_ids", f.origin_ids.size()},
      {"destination_ids", f.destination_ids.size()},
      {"coordinates", f.coordinates.size()},
  };
  for (const auto& [name, size] : tables) {
    // Each table is judged on its own, so ids may be present without coordinates; a partly filled
    // table is refused.
    if (size != 0 && size != lanes) return disagrees(name, empty_or_per_lane);
  }
  const std::string weekly = fmt::format("must hold 7 rows of {} values, one per lane of `lane_ids`", lanes);
  if (!rows_of(f.weekly_primary, 7, lanes)) return disagrees("weekly_primary", weekly);
  if (!rows_of(f.weekly_secondary, 7, lanes)) return disagrees("weekly_secondary", weekly);
  const std::size_t rows = f.timestamps.size();
  const std::string history =
      fmt::format("must hold one row of {} values (one per lane of `lane_ids`) per timestamp ({})", lanes, rows);
  if (!rows_of(f.primary_history, rows, lanes)) return disagrees("primary_history", history);
  if (!rows_of(f.primary_observed, rows, lanes)) return disagrees("primary_observed", history);
  if (!rows_of(f.secondary_history, rows, lanes)) return disagrees("secondary_history", history);
  const std::string width = fmt::format("must hold calendar_width ({}) values", f.calendar_width);
  if (f.primary_calendar_weights.size() != f.calendar_width) return disagrees("primary_calendar_weights", width);
  if (f.secondary_calendar_weights.size() != f.calendar_width) return disagrees("secondary_calendar_weights", width);
  if (f.last_calendar.size() != f.calendar_width) return disagrees("last_calendar", width);
  if (f.last_mix && f.last_mix->size() != lanes) return disagrees("last_mix", per_lane);
  // The first row sets the width the others must have; it is 0 without embeddings. The joint heads
  // below are measured against the same number.
  const std::size_t embedded = f.neural_embeddings.empty() ? 0 : f.neural_embeddings.front().size();
  if (!f.neural_embeddings.empty() && !rows_of(f.neural_embeddings, lanes, embedded)) {
    return disagrees("neural_embeddings",
                     fmt::format("must be empty or hold {} rows of one width, one per lane of `lane_ids`", lanes));
  }
  if (rows == 0) return disagrees("timestamps", "must not be empty in a fitted state");
  for (std::size_t t = 1; t < rows; ++t) {
    // Equal timestamps are refused too. The nowcast counts on this order when it takes the last
    // row as the newest.
    if (f.timestamps[t] <= f.timestamps[t - 1]) {
      return disagrees("timestamps", fmt::format("must be strictly increasing: {} at row {} follows {}",
                                                 f.timestamps[t], t, f.timestamps[t - 1]));
    }
  }
  LanesNamed lanes_named;
  for (const auto& id : f.lane_ids) ++lanes_named[id];
  for (std::size_t s = 0; s < lanes; ++s) VQ_TRY_VOID(check_relationship_list(f, s, lanes_named));
  if (!f.joint_heads) return disagrees("joint_heads", "must be present in a fitted state");
  {
    const auto& h = *f.joint_heads;
    // Formed in 128 bits so the sum cannot wrap. A calendar width of 4 and embeddings of width 8
    // ask for 18 weights per head, and 10 without embeddings.
    const unsigned __int128 p = static_cast<unsigned __int128>(f.calendar_width) + 6 + embedded;
    const std::size_t levels = f.config.quantile_levels.size();
    const auto wide = [&](const std::vector<double>& w) { return w.size() == p; };
    // The number of quantile heads is compared as well as their widths, because `all_of` is true
    // for an empty list of heads.
    const bool fits = wide(h.primary_huber) && wide(h.secondary_huber) && h.primary_quantiles.size() == levels &&
                      h.secondary_quantiles.size() == levels && std::ranges::all_of(h.primary_quantiles, wide) &&
                      std::ranges::all_of(h.secondary_quantiles, wide);
    if (!fits) {
      return disagrees("joint_heads", "must hold 6 + calendar_width + embedding width weights per head and one "
                                      "quantile head per quantile level");
    }
  }
  auto settings = validate_market_settings(f.config);
  if (!settings) {
    // Rewrapped as a serialization error, since here the settings come from a document; the
    // validator's own message is kept.
    return std::unexpected(
        geo_st_serialization(fmt::format("invalid market forecaster state: {}", settings.error().message())));
  }
  for (std::size_t s = 0; s < lanes; ++s) VQ_TRY_VOID(check_relationship_weights(f, s));
  return check_relationship_kinds(f, lanes_named);
}

}  // namespace velquarion
