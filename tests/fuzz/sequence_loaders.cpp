// The fuzz driver's entries for the sequence toolkit: each record the `sequence_*` functions read
// from JSON (frame, series, reference signal, the two settings records, blend candidates, weights
// and actuals, the out-of-fold fold and meta-training rows). Seeds are small records written by
// their own tables; a loaded record goes through the operations its function runs, beside fixed
// valid partners for the other arguments, and must write the text it reads back from.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/forecasting/sequence/blending.h"
#include "core/forecasting/sequence/oof.h"
#include "core/forecasting/sequence/records.h"
#include "core/forecasting/sequence/records_json.h"
#include "core/forecasting/sequence/reference_path.h"
#include "core/forecasting/sequence/state_space.h"
#include "core/forecasting/sequence/validation.h"
#include "fuzz/loaders.h"
#include "json/json.h"

namespace velquarion::fuzz {
namespace {

// Targets for a known prefix, then rows to predict; an auxiliary rate on every other row.
SequenceSeries fixed_series(const std::string& id) {
  SequenceSeries series{id, {}};
  const std::vector<double> targets = {1.0, 3.5, 6.0, 10.0, 14.5};
  // Eight rows come out: r0 to r4 carry the five targets and r5 to r7 have none, at positions 0 to
  // 3.5 in steps of 0.5.
  for (std::size_t i = 0; i < targets.size() + 3; ++i) {
    SequenceRow row;
    row.row_id = fmt::format("r{}", i);
    row.position = static_cast<double>(i) * 0.5;
    if (i < targets.size()) row.target = targets[i];
    // The rate lands on r0, r2, r4 and r6, so it occurs both beside a target and on a row to
    // predict.
    if (i % 2 == 0) row.auxiliary_rate = 2.0;
    series.rows.push_back(std::move(row));
  }
  // One row gives a reference axis and the next a reference signal, so these fields hold values in
  // the seed texts too and mutations can reach them.
  series.rows.front().reference_axis = 0.25;
  series.rows[1].reference_signal = 3.0;
  return series;
}

ReferenceSignal fixed_reference() {
  ReferenceSignal reference;
  // Thirteen samples run from x = 0 to x = 6 on a rising axis, and the signal climbs from 0 to 42.
  // The targets of fixed_series, 1.0 to 14.5, stay inside that range: x = 3 gives 12 and x = 3.5
  // gives 15.75.
  for (std::size_t i = 0; i <= 12; ++i) {
    const double x = static_cast<double>(i) * 0.5;
    reference.axis.push_back(x);
    reference.signal.push_back(x * x + x);
  }
  return reference;
}

SequenceStateSpaceConfig rate_config() {
  SequenceStateSpaceConfig config;
  // The other fields keep their defaults; use_series runs this record and a default one, so a
  // series meets the rate variance both set and unset by the driver.
  config.rate_observation_variance = 0.5;
  return config;
}

ReferencePathConfig start_config() {
  ReferencePathConfig config;
  config.start_axis = 0.5;
  config.start_penalty = 0.1;
  config.smoothness_penalty = 0.05;
  return config;
}

std::vector<SequenceCandidatePrediction> predictions_of(const std::string& group, double offset) {
  std::vector<SequenceCandidatePrediction> predictions;
  // The ids r0 to r4 are shared by all lists built here, so candidates and actuals of one group
  // line up row by row. The values are the squares 0, 1, 4, 9 and 16 plus the offset.
  for (std::size_t i = 0; i < 5; ++i) {
    predictions.push_back({group, fmt::format("r{}", i), static_cast<double>(i * i) + offset});
  }
  return predictions;
}

std::vector<SequenceCandidate> fixed_candidates() {
  // The actuals use offset 0, so each candidate is wrong by a constant: 0.5, -1.0 and 3.0. No
  // candidate is perfect, and their squared errors, 0.25, 1 and 9, differ clearly when weights are
  // derived from them.
  return {{"drift", predictions_of("s", 0.5)}, {"tracker", predictions_of("s", -1.0)}, {"flat", predictions_of("s", 3.0)}};
}

std::vector<SequenceCandidatePrediction> fixed_actuals() { return predictions_of("s", 0.0); }

SequenceOofFold fixed_fold() {
  // The predictions of both candidates and the actuals carry the group named first, g2, and the
  // list of other groups leaves it out. A change to one of these names has to be made in the
  // others.
  return {"g2", {"g1", "g3"}, predictions_of("g2", 0.0), {{"a", predictions_of("g2", 0.5)}, {"b", predictions_of("g2", -2)}}};
}

// What `sequence_state_space_value` and the two reference-path functions run.
void track(const SequenceSeries& series, const ReferenceSignal& reference, const SequenceStateSpaceConfig& states,
           const ReferencePathConfig& path) {
  (void)sequence_forward_ekf(series, reference, states);
  (void)sequence_ukf_reference(series, reference, states);
  (void)sequence_rts_smoother(series, reference, states);
  (void)sequence_continuation(series, reference, states);
  (void)sequence_reference_path_viterbi(series, reference, path);
  (void)sequence_reference_path_posterior_mean(series, reference, path);
}

// What `sequence_blend_value` runs in its three modes.
void blend(const std::vector<SequenceCandidate>& candidates, const SequenceBlendWeights& weights,
           const std::vector<SequenceCandidatePrediction>& actuals) {
  // The three modes are independent: a refusal of the weights in one skips its blend and the next
  // still runs. The blends are dropped, since a refusal is an ordinary answer here.
  if (auto fixed = validate_fixed_blend_weights(weights)) (void)sequence_blend(*fixed, candidates);
  if (auto derived = sequence_validation_derived_weights(candidates, actuals)) (void)sequence_blend(*derived, candidates);
  if (auto constrained = sequence_constrained_nonnegative_weights(candidates, actuals)) {
    (void)sequence_blend(*constrained, candidates);
  }
}

// The keys are the names in fixed_candidates and the weights sum to 1, so both must change
// together.
SequenceBlendWeights fixed_weights() { return {{"drift", 0.5}, {"tracker", 0.25}, {"flat", 0.25}}; }

// As `sequence_validate_value`: the frame, then each series and its rows to predict.
Outcome use_frame(const SequenceFrame& frame) {
  // The series are checked one by one after the frame as a whole is accepted. A refused frame
  // still counts as loaded, because its text was read and load_record has yet to write it back.
  if (validate_sequence_frame(frame)) {
    for (const SequenceSeries& series : frame.series) {
      (void)validate_sequence_series(series);
      (void)validated_sequence_rows(series);
    }
  }
  return Verdict::Loaded;
}

Outcome use_series(const SequenceSeries& series) {
  // The same series runs twice, with the settings filled in and then with the defaults, so paths
  // that depend on a setting are reached either way.
  track(series, fixed_reference(), rate_config(), start_config());
  track(series, fixed_reference(), SequenceStateSpaceConfig{}, ReferencePathConfig{});
  return Verdict::Loaded;
}

Outcome use_reference(const ReferenceSignal& reference) {
  track(fixed_series("s"), reference, rate_config(), start_config());
  // Sampling waits for a validated reference, and the emptiness test guards front() and back(),
  // which are undefined on an empty vector.
  if (validate_reference_signal(reference) && !reference.axis.empty()) {
    // The points lie before the axis, at its end and far past it. For an axis from 0 to 6 they are
    // -1, 6 and 1e300, where adding 6 is lost to rounding.
    for (const double x : {reference.axis.front() - 1.0, reference.axis.back(), reference.axis.back() + 1e300}) {
      (void)reference_signal_at(reference, x);
      (void)reference_slope_at(reference, x);
    }
  }
  return Verdict::Loaded;
}

Outcome use_state_config(const SequenceStateSpaceConfig& config) {
  (void)validate_state_space_config(config);
  // The settings go to the trackers whatever the validation answered, so the trackers themselves
  // meet values that it refuses.
  track(fixed_series("s"), fixed_reference(), config, ReferencePathConfig{});
  return Verdict::Loaded;
}

Outcome use_path_config(const ReferencePathConfig& config) {
  (void)validate_reference_path_config(config);
  track(fixed_series("s"), fixed_reference(), SequenceStateSpaceConfig{}, config);
  return Verdict::Loaded;
}

Outcome use_candidates(const std::vector<SequenceCandidate>& candidates) {
  (void)collect_candidate_prediction_maps(candidates);
  SequenceBlendWeights even;
  // Each loaded name gets a weight, so the fixed mode has an entry for it; a name that occurs
  // twice shares one entry.
  for (const SequenceCandidate& candidate : candidates) even[candidate.name] = 1.0;
  blend(candidates, even, fixed_actuals());
  return Verdict::Loaded;
}

Outcome use_weights(const SequenceBlendWeights& weights) {
  (void)normalize_blend_weights(weights);
  // The loaded weights matter to the fixed mode; the other two derive their own from the fixed
  // candidates and actuals.
  blend(fixed_candidates(), weights, fixed_actuals());
  return Verdict::Loaded;
}

Outcome use_actuals(const std::vector<SequenceCandidatePrediction>& actuals) {
  (void)candidate_prediction_map(actuals);
  blend(fixed_candidates(), fixed_weights(), actuals);
  return Verdict::Loaded;
}

// As `sequence_generate_group_oof_candidate_rows_value`: the rows it makes, written, read back.
Outcome use_fold(const SequenceOofFold& fold) {
  auto rows = sequence_oof_rows(fold);
  // A fold that yields no rows is still Loaded: its text was read, and Refused is kept for text
  // the reader turns down. load_record then rewrites the fold itself, after the rows have had
  // their own round trip.
  if (!rows) return Verdict::Loaded;
  return rewrites_equal(*rows, "out-of-fold row list");
}

Outcome use_oof_rows(const std::vector<SequenceOofCandidateRow>& rows) {
  (void)validate_oof_meta_training_rows(rows);
  return Verdict::Loaded;
}

// One record read as its function reads it, used, then written and read back.
template <class T, Outcome (*use)(const T&)>
Outcome load_record(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto value = read_json<T>(text);
  if (!value) return Verdict::Refused;
  // A broken outcome from the use ends the run here, so it is reported before the rewrite check
  // can give another one.
  VQ_TRY_VOID(use(*value));
  return rewrites_equal(*value, "record");
}

std::vector<std::string> frame_seeds() {
  SequenceSeries missing = fixed_series("b");
  // Clearing the target of r2 leaves a gap between known targets, so a frame also holds a series
  // whose targets are not one unbroken prefix.
  missing.rows[2].target.reset();
  return {write_json(SequenceFrame{{fixed_series("a"), missing}}), write_json(SequenceFrame{{fixed_series("only")}})};
}
std::vector<std::string> series_seeds() {
  SequenceSeries plain = fixed_series("s");
  for (SequenceRow& row : plain.rows) row.auxiliary_rate.reset();
  return {write_json(fixed_series("s")), write_json(plain)};
}
std::vector<std::string> reference_seeds() {
  return {write_json(fixed_reference()), write_json(ReferenceSignal{{0, 1, 2}, {0, 10, 30}})};
}
std::vector<std::string> state_config_seeds() { return {write_json(rate_config()), write_json(SequenceStateSpaceConfig{})}; }
std::vector<std::string> path_config_seeds() { return {write_json(start_config()), write_json(ReferencePathConfig{})}; }
std::vector<std::string> candidates_seeds() { return {write_json(fixed_candidates())}; }
std::vector<std::string> weights_seeds() { return {write_json(fixed_weights())}; }
std::vector<std::string> actuals_seeds() { return {write_json(fixed_actuals())}; }
std::vector<std::string> fold_seeds() { return {write_json(fixed_fold())}; }
// The rows are made from fixed_fold by the library rather than by hand, so the seed has the form
// that sequence_oof_rows gives.
std::vector<std::string> oof_rows_seeds() { return {write_json(seed_value(sequence_oof_rows(fixed_fold()), "OOF rows"))}; }

}  // namespace

std::vector<FuzzLoader> sequence_loaders() {
  using Predictions = std::vector<SequenceCandidatePrediction>;
  // An entry's seeds must write the type its load_record reads. The use function is a template
  // argument, so each instance is a plain function with the loader signature and needs no captured
  // state.
  return {
      {"sequence_frame", frame_seeds, load_record<SequenceFrame, use_frame>},
      {"sequence_series", series_seeds, load_record<SequenceSeries, use_series>},
      {"sequence_reference", reference_seeds, load_record<ReferenceSignal, use_reference>},
      {"sequence_state_config", state_config_seeds, load_record<SequenceStateSpaceConfig, use_state_config>},
      {"sequence_path_config", path_config_seeds, load_record<ReferencePathConfig, use_path_config>},
      {"sequence_candidates", candidates_seeds, load_record<std::vector<SequenceCandidate>, use_candidates>},
      {"sequence_weights", weights_seeds, load_record<SequenceBlendWeights, use_weights>},
      {"sequence_actuals", actuals_seeds, load_record<Predictions, use_actuals>},
      {"sequence_oof_fold", fold_seeds, load_record<SequenceOofFold, use_fold>},
      {"sequence_oof_rows", oof_rows_seeds, load_record<std::vector<SequenceOofCandidateRow>, use_oof_rows>},
  };
}

}  // namespace velquarion::fuzz
