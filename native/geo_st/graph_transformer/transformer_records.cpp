/*
 * Turns forecasters, shared states, rounds and checkpoints into JSON text and reads forecasters
 * and checkpoints back, refusing records that disagree with themselves or with the caller's run.
 * The text writers look for a non-finite number first and carry its key path into the error; a
 * forecaster also passes a consistency check, on saving and on loading alike. Loading expands the
 * stored state before that check, which expects full-length parameter vectors. Shard rounds are
 * parsed, validated, put in shard id order and averaged by weight into one shared state, which
 * leaves through the same finite-number guard. Nothing is kept between calls.
 */
#include "geo_st/graph_transformer/transformer_records.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include <fmt/format.h>

#include "geo_st/graph_transformer/fingerprints.h"
#include "json/text_file.h"

namespace velquarion {
namespace {

// `field` lands between one pair of backticks, so a name for two fields carries the inner
// backticks itself: "trainable_state.nodes` and `node_ids" prints as `trainable_state.nodes` and
// `node_ids` disagree.
GeoStError incompatible_artifact(std::string_view field) {
  return geo_st_invalid_frame(fmt::format(
      "paper graph-transformer artifact is incompatible with the current native architecture (`{}` disagree); refit "
      "and save the model with this Velquarion version",
      field));
}

// True for an empty span, so an empty vector is never reported as non-finite; wrong lengths are
// left to the size rules in first_unfit_field.
bool finite(std::span<const double> values) {
  return std::all_of(values.begin(), values.end(), [](double v) { return std::isfinite(v); });
}

bool finite_rows(const GeoStRows& rows) {
  return std::all_of(rows.begin(), rows.end(), [](const auto& row) { return finite(row); });
}

// The prefix is the path of the enclosing record, ending in its dot: "state." gives
// "state.first_moment" for a checkpoint, "trainable_state." gives the forecaster's path. Only the
// first offender is named, in the order tested here. A floating-point field added to the state
// needs its own line here to be covered.
std::optional<std::string> non_finite_field(const TrainableGraphTransformerState& s, std::string_view prefix) {
  if (!finite(s.parameters)) return fmt::format("{}parameters", prefix);
  if (!finite(s.first_moment)) return fmt::format("{}first_moment", prefix);
  if (!finite(s.second_moment)) return fmt::format("{}second_moment", prefix);
  if (!std::isfinite(s.target_scale)) return fmt::format("{}target_scale", prefix);
  if (!std::isfinite(s.normalized_zero)) return fmt::format("{}normalized_zero", prefix);
  return std::nullopt;
}

// Segment fields are named by position, not by segment name: a NaN in the third segment's first
// moments within a round gives "shared.segments[2].first_moment". An empty prefix is for a shared
// state that is itself the top-level record.
std::optional<std::string> non_finite_field(const LsttnSharedState& shared, std::string_view prefix) {
  if (!std::isfinite(shared.target_mean)) return fmt::format("{}target_mean", prefix);
  if (!std::isfinite(shared.target_scale)) return fmt::format("{}target_scale", prefix);
  for (std::size_t i = 0; i < shared.segments.size(); ++i) {
    const auto& segment = shared.segments[i];
    for (const auto& [name, values] : {std::pair{"parameters", &segment.parameters},
                                       std::pair{"first_moment", &segment.first_moment},
                                       std::pair{"second_moment", &segment.second_moment}}) {
      if (!finite(*values)) return fmt::format("{}segments[{}].{}", prefix, i, name);
    }
  }
  return std::nullopt;
}

// The caller does the search and hands over its result, so one writer serves records with
// different fields. A set `field` stops the call before any text is produced; nullopt means the
// search found nothing.
template <class T>
GeoStResult<std::string> write_finite(const T& record, std::optional<std::string> field) {
  if (field) {
    return std::unexpected(geo_st_serialization(fmt::format(
        "{} field `{}` holds a non-finite number, which its JSON form cannot carry", JsonRecord<T>::name, *field)));
  }
  return write_json(record);
}

// The first field holding a number its JSON form would write as null.
std::optional<std::string> non_finite_field(const PaperGraphTransformerForecaster& f) {
  // The config's two floating-point settings are tested here because they are part of the
  // forecaster's own record; its other numeric settings are not tested for finiteness.
  if (!std::isfinite(f.config.learning_rate)) return "config.learning_rate";
  if (!std::isfinite(f.config.weight_decay)) return "config.weight_decay";
  // Each optional part is tested for presence before it is read; an absent one counts as finite,
  // since it holds no numbers.
  if (f.adjacency && !finite(f.adjacency->data)) return "adjacency.data";
  if (f.trainable_state) {
    if (auto field = non_finite_field(*f.trainable_state, "trainable_state.")) return field;
  }
  if (!finite_rows(f.history)) return "history";
  if (f.history_time_features && !finite_rows(*f.history_time_features)) return "history_time_features";
  if (!std::isfinite(f.target_mean)) return "target_mean";
  if (!std::isfinite(f.target_scale)) return "target_scale";
  return std::nullopt;
}

// Also true when there are no rows at all, so a history of zero rows passes the width rule and is
// caught by the separate length rule against the lookback.
bool rows_of_width(const GeoStRows& rows, std::uint64_t width) {
  return std::all_of(rows.begin(), rows.end(), [&](const auto& row) { return row.size() == width; });
}

// Beyond the stored sizes, what a forward pass over the record relies on, as the first field that
// breaks it: settings the constructor accepts, an adjacency over the state's nodes, a full window
// of history, a horizon, a positive target scale, and the seasonal lag the fit derives from the
// frame's frequency (the network reads it, so any other value forecasts with a lag no fit chose).
// The state's target scale and normalised zero are held to nothing else: a joined shard state or
// a warm start holds its own, and only training reads them.
std::optional<std::string_view> first_unfit_field(const PaperGraphTransformerForecaster& f,
                                                  const TrainableGraphTransformerState& s) {
  // The expected parameter count is worked out from the state's own sizes, not from the config.
  // When those sizes give no layout there is nothing to measure the vectors against, so the state
  // as a whole is named.
  const auto layout = parameter_layout(s.layout_sizes());
  if (!layout) return "trainable_state";
  const std::uint64_t p = layout->total();
  const auto& c = f.config;
  // Files of builds that kept no fingerprint hold 0.
  const auto architecture = architecture_fingerprint_of(c, f.horizon, f.frequency);
  // A stored value of 0 matches whatever the settings are. For another value the fingerprint is
  // recomputed from the config, horizon and frequency, and a recomputation that fails counts as a
  // mismatch.
  const bool same_architecture =
      s.architecture_fingerprint == 0 || (architecture && *architecture == s.architecture_fingerprint);
  // The whole table is evaluated before the loop looks at its first entry, so an earlier failed
  // rule does not shield a later one. Each condition must therefore be able to run on a malformed
  // record, which is why the adjacency and time-feature entries test presence before
  // dereferencing. Order decides which field is reported: sizes come before the fingerprint, so a
  // wrong hidden size is named as such. The comparisons with 0.0 are also false for NaN, but an
  // infinite scale passes them and is refused only on writing.
  const std::pair<bool, std::string_view> rules[] = {
      {s.parameters.size() == p, "trainable_state.parameters"},
      {s.first_moment.size() == p, "trainable_state.first_moment"},
      {s.second_moment.size() == p, "trainable_state.second_moment"},
      {!s.local_parameter_ranges, "trainable_state.local_parameter_ranges"},
      {s.nodes == f.node_ids.size(), "trainable_state.nodes` and `node_ids"},
      {s.hidden == c.hidden_size, "trainable_state.hidden` and `config.hidden_size"},
      {s.attention_heads == c.attention_heads, "trainable_state.attention_heads` and `config.attention_heads"},
      {s.periodicity == c.periodicity, "trainable_state.periodicity` and `config.periodicity"},
      {s.recent_window == c.recent_window, "trainable_state.recent_window` and `config.recent_window"},
      {s.context_window == c.lookback, "trainable_state.context_window` and `config.lookback"},
      {s.horizons == f.horizon, "trainable_state.horizons` and `horizon"},
      {s.experts == c.experts, "trainable_state.experts` and `config.experts"},
      {s.graph_order == c.graph_order, "trainable_state.graph_order` and `config.graph_order"},
      {rows_of_width(f.history, s.nodes), "history"},
      {f.owner_mask.size() == s.nodes, "owner_mask"},
      {!f.history_time_features ||
           (f.history_time_features->size() == f.history.size() && rows_of_width(*f.history_time_features, s.nodes)),
       "history_time_features"},
      {paper_transformer_new(c).has_value(), "config"},
      {f.horizon >= 1, "horizon"},
      {f.history.size() >= c.lookback, "history"},
      {f.adjacency.has_value() && validate_csr_adjacency(*f.adjacency, s.nodes).has_value(), "adjacency"},
      {f.target_scale > 0.0, "target_scale"},
      {s.target_scale > 0.0, "trainable_state.target_scale"},
      {s.periodic_short_lag == periodic_short_lag_of(f.frequency), "trainable_state.periodic_short_lag` and `frequency"},
      {same_architecture, "trainable_state.architecture_fingerprint` and `config.profile"},
  };
  // The returned view points at a string literal from the table, so it outlives the local array.
  for (const auto& [holds, field] : rules) {
    if (!holds) return field;
  }
  return std::nullopt;
}

// Shared by two cases: weights whose total overflows, and an averaged value that is not finite.
GeoStError non_finite_reduction() {
  return geo_st_invalid_frame("LSTTN shared round reduction produced non-finite values");
}

// Builds a JSON value rather than text, so it does not go through write_finite and needs its own
// check for the config's two floating-point settings. The shard identity has only strings and an
// integer, so it has nothing to test.
template <class T>
GeoStResult<JsonValue> value_form(const T& record, std::string_view what) {
  // The branch has to be dropped at compile time: LsttnShardIdentity has no learning_rate or
  // weight_decay, and an ordinary `if` would not compile for it.
  if constexpr (std::is_same_v<T, PaperGraphTransformerConfig>) {
    if (!std::isfinite(record.learning_rate) || !std::isfinite(record.weight_decay)) {
      return std::unexpected(geo_st_serialization(fmt::format("{} holds a non-finite number", what)));
    }
  }
  auto value = to_json_value(record);
  if (!value) return std::unexpected(geo_st_serialization(value.error().display()));
  return std::move(*value);
}

}  // namespace

GeoStResult<JsonValue> paper_config_to_json_value(const PaperGraphTransformerConfig& config) {
  return value_form(config, "PaperGraphTransformerConfig");
}

GeoStResult<JsonValue> shard_identity_to_json_value(const LsttnShardIdentity& identity) {
  return value_form(identity, "LsttnShardIdentity");
}

std::string json_value_to_string(const JsonValue& value) { return write_json(value); }

// An unfitted forecaster, with neither state nor nodes, passes without further rules. With a state
// present, every rule of first_unfit_field applies, plus the covariate role rule below.
GeoStResult<void> check_paper_artifact_compatibility(const PaperGraphTransformerForecaster& forecaster) {
  if (!forecaster.trainable_state) {
    // Only a fit fills the nodes, and it always leaves a trainable state.
    if (!forecaster.node_ids.empty()) return std::unexpected(incompatible_artifact("trainable_state` and `node_ids"));
    return {};
  }
  // Worked out here but returned last, so when both problems exist the missing time_of_day role is
  // the one reported. That message tells the user more than a size mismatch in the same artifact
  // would.
  const auto unfit = first_unfit_field(forecaster, *forecaster.trainable_state);
  if (forecaster.history_time_features) {
    const auto& roles = forecaster.covariate_roles;
    if (!roles || std::find(roles->begin(), roles->end(), "time_of_day") == roles->end()) {
      return std::unexpected(geo_st_invalid_frame(
          "artifact contains LSTTN covariates without a declared time_of_day role; refit with this Velquarion "
          "version"));
    }
  }
  if (unfit) return std::unexpected(incompatible_artifact(*unfit));
  return {};
}

// The check runs on saving too, so a forecaster that paper_transformer_from_json would refuse for
// its fields' disagreement is refused before any text exists.
GeoStResult<std::string> paper_transformer_to_json(const PaperGraphTransformerForecaster& forecaster) {
  VQ_TRY_VOID(check_paper_artifact_compatibility(forecaster));
  return write_finite(forecaster, non_finite_field(forecaster));
}

GeoStResult<std::string> lsttn_shared_state_to_json(const LsttnSharedState& shared) {
  return write_finite(shared, non_finite_field(shared, ""));
}

// The weight is tested first and, if it is not finite, the shared state is not searched at all.
GeoStResult<std::string> lsttn_shared_round_to_json(const LsttnSharedRound& round) {
  auto field = std::isfinite(round.objective_weight) ? non_finite_field(round.shared, "shared.")
                                                     : std::optional<std::string>("objective_weight");
  return write_finite(round, std::move(field));
}

GeoStResult<std::string> lsttn_checkpoint_to_json(const LsttnTrainingCheckpoint& checkpoint) {
  return write_finite(checkpoint, non_finite_field(checkpoint.state, "state."));
}

GeoStResult<PaperGraphTransformerForecaster> paper_transformer_from_json(std::string_view text) {
  auto forecaster = read_json<PaperGraphTransformerForecaster>(text);
  if (!forecaster) return std::unexpected(geo_st_serialization(forecaster.error().display()));
  // Must come before the check: the compact form holds local_parameter_ranges, which the rules
  // refuse, and its vectors are shorter than the full layout they are measured against. The state
  // is changed in place inside the forecaster just read.
  if (forecaster->trainable_state) VQ_TRY_VOID(load_paper_artifact(*forecaster->trainable_state));
  VQ_TRY_VOID(check_paper_artifact_compatibility(*forecaster));
  return std::move(*forecaster);
}

GeoStResult<void> write_lsttn_checkpoint(const std::string& path, const LsttnTrainingCheckpoint& checkpoint) {
  // The text is complete before the writer is called, so a checkpoint with a non-finite number
  // returns early and leaves a file already at `path` as it was.
  auto written = write_text_file(path, VQ_TRY(lsttn_checkpoint_to_json(checkpoint)));
  if (!written) return std::unexpected(GeoStError(GeoStError::Kind::Io, std::move(written).error()));
  return {};
}

// Failures come back as three kinds: a file that cannot be read is an Io error, text that does not
// parse is a serialization error, and a wrong version or fingerprint is an invalid frame. The
// lengths of the state's vectors are not compared here.
GeoStResult<LsttnTrainingCheckpoint> read_lsttn_checkpoint(const std::string& path,
                                                           std::uint64_t architecture_fingerprint,
                                                           std::uint64_t backbone_fingerprint,
                                                           std::uint64_t shard_data_fingerprint,
                                                           std::uint64_t epoch_fingerprint) {
  auto text = read_text_file(path);
  if (!text) return std::unexpected(GeoStError(GeoStError::Kind::Io, text.error()));
  auto checkpoint = read_json<LsttnTrainingCheckpoint>(*text);
  if (!checkpoint) return std::unexpected(geo_st_serialization(checkpoint.error().display()));
  if (checkpoint->version != 3 || checkpoint->architecture_fingerprint != architecture_fingerprint ||
      checkpoint->backbone_fingerprint != backbone_fingerprint ||
      checkpoint->shard_data_fingerprint != shard_data_fingerprint ||
      checkpoint->epoch_fingerprint != epoch_fingerprint) {
    return std::unexpected(geo_st_invalid_frame(fmt::format(
        "LSTTN checkpoint {} has an incompatible architecture, backbone, shard data, or epoch identity", path)));
  }
  return std::move(*checkpoint);
}

// Either returns the text of one merged state or an error; a single bad round fails the whole
// reduction, and no round is skipped. All validation is done before averaging starts.
GeoStResult<std::string> reduce_shard_rounds(std::span<const std::string> rounds, std::uint64_t expected_base_hash) {
  if (rounds.empty()) {
    return std::unexpected(geo_st_invalid_frame("LSTTN shared round reduction requires at least one round"));
  }
  std::vector<LsttnSharedRound> parsed;
  parsed.reserve(rounds.size());
  for (const auto& text : rounds) {
    auto round = read_json<LsttnSharedRound>(text);
    if (!round) return std::unexpected(geo_st_serialization(round.error().display()));
    parsed.push_back(std::move(*round));
  }
  for (const auto& round : parsed) {
    // The base hash ties each round to the shared state the caller expects it to have started
    // from. Weights must be finite and above zero, which also keeps the later division by their
    // total away from zero.
    if (round.version != 1 || round.base_shared_hash != expected_base_hash || !std::isfinite(round.objective_weight) ||
        !(round.objective_weight > 0.0)) {
      return std::unexpected(geo_st_invalid_frame("LSTTN shared rounds do not share a valid frozen base"));
    }
  }
  // Indices are sorted rather than the rounds themselves. Floating-point sums depend on the order
  // of their terms, so a fixed order makes the result independent of how the caller lists the
  // rounds. Ids compare as strings: "10" comes before "2".
  std::vector<std::size_t> order(parsed.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return parsed[a].shard_id < parsed[b].shard_id; });
  // Sorting has put equal ids next to each other, so comparing neighbours finds each repeat.
  // Without this, a shard submitted twice would count with double weight.
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (parsed[order[i]].shard_id == parsed[order[i - 1]].shard_id) {
      return std::unexpected(geo_st_invalid_frame("LSTTN shared round contains duplicate shard identities"));
    }
  }
  // Refers into `parsed`, which must not grow or be reordered from here on. The round with the
  // lowest shard id is the reference.
  const LsttnSharedState& reference = parsed[order[0]].shared;
  // Segments are compared name by name and length by length, not only counted: averaging reads
  // every round's values at the reference's positions.
  auto same_shape = [&](const LsttnSharedState& shared) {
    if (shared.version != reference.version || shared.architecture_fingerprint != reference.architecture_fingerprint ||
        shared.backbone_fingerprint != reference.backbone_fingerprint ||
        shared.segments.size() != reference.segments.size()) {
      return false;
    }
    for (std::size_t s = 0; s < shared.segments.size(); ++s) {
      const auto &a = shared.segments[s], &b = reference.segments[s];
      if (a.name != b.name || a.parameters.size() != b.parameters.size() ||
          a.first_moment.size() != b.first_moment.size() || a.second_moment.size() != b.second_moment.size()) {
        return false;
      }
    }
    return true;
  };
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (!same_shape(parsed[order[i]].shared)) {
      return std::unexpected(geo_st_invalid_frame("LSTTN shared rounds are architecturally incompatible"));
    }
  }
  double total = 0.0;
  for (std::size_t i : order) total += parsed[i].objective_weight;
  // Finite weights can still overflow when added, for example two near the largest double;
  // dividing by infinity would then turn finite terms into zeros unnoticed.
  if (!std::isfinite(total)) return std::unexpected(non_finite_reduction());
  // Starts as a copy, so everything except the segments' three number vectors, such as steps,
  // target_mean and target_scale, comes from the reference round.
  LsttnSharedState result = reference;
  for (std::size_t s = 0; s < result.segments.size(); ++s) {
    // The member pointer lets one loop serve parameters and both moments. Indexing the other
    // rounds with the reference's positions relies on same_shape having passed for each of them.
    auto average = [&](std::vector<double> LsttnSharedSegment::*values) -> bool {
      auto& out = result.segments[s].*values;
      for (std::size_t m = 0; m < out.size(); ++m) {
        double sum = 0.0;
        bool first = true;
        for (std::size_t i : order) {
          const auto& round = parsed[i];
          // With weights 1 and 3 and values 2.0 and 6.0, the total is 4 and the terms are 0.5 and
          // 4.5, giving 5.0. Multiplying comes first, so a huge value times its weight can
          // overflow even where the average would fit; that ends in the non-finite error.
          const double term = ((round.shared.segments[s].*values)[m] * round.objective_weight) / total;
          // The first term is assigned, not added to 0.0, because 0.0 + -0.0 is 0.0 and would lose
          // the sign of a negative zero.
          sum = first ? term : sum + term;
          first = false;
        }
        if (!std::isfinite(sum)) return false;
        out[m] = sum;
      }
      return true;
    };
    if (!average(&LsttnSharedSegment::parameters) || !average(&LsttnSharedSegment::first_moment) ||
        !average(&LsttnSharedSegment::second_moment)) {
      return std::unexpected(non_finite_reduction());
    }
  }
  return lsttn_shared_state_to_json(result);
}

// These are the three records the header marks with VQ_JSON_EXTERN_RECORD; keep the two lists in
// step.
VQ_JSON_INSTANTIATE_RECORD(LsttnSharedSegment);
VQ_JSON_INSTANTIATE_RECORD(LsttnSharedState);
VQ_JSON_INSTANTIATE_RECORD(LsttnShardIdentity);

}  // namespace velquarion
