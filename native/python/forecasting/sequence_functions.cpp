// The module functions of the sequence toolkit: `sequence_validate_value`,
// `sequence_state_space_value`, `sequence_reference_path_viterbi_value`,
// `sequence_reference_path_posterior_mean_value`, `sequence_blend_value`,
// `sequence_validate_oof_meta_training_value`, `sequence_generate_group_oof_candidate_rows_value`
// and `sequence_group_error_summary_value`. Each reads its JSON texts (a reading failure raises
// ValueError behind the function's own prefix), runs the toolkit and writes the result as compact
// JSON, all with the lock released.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/text.h"
#include "core/forecasting/sequence/blending.h"
#include "core/forecasting/sequence/oof.h"
#include "core/forecasting/sequence/reference_path.h"
#include "core/forecasting/sequence/result_json.h"
#include "core/forecasting/sequence/state_space.h"
#include "core/forecasting/sequence/validation.h"
#include "python/forecasting/unlocked_call.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

// Method and mode words: trimmed, ASCII letters lower-cased, then matched exactly.
std::string normalised_word(std::string_view word) { return ascii_lowercase(trim_unicode_whitespace(word)); }

// The frame is checked as a whole before its series, and the series in input order. The first
// failure ends the walk and discards the summaries gathered so far, so a caller gets either one
// entry per series or an error.
Result<SequenceValidationSummary, CoreError> sequence_validation_summary(const SequenceFrame& frame) {
  VQ_TRY_VOID(validate_sequence_frame(frame));
  SequenceValidationSummary summary;
  summary.series.reserve(frame.series.size());
  for (const SequenceSeries& series : frame.series) {
    const std::size_t known = VQ_TRY(validate_sequence_series(series));
    // The row check runs only after the series check has succeeded. The count, the rows result and
    // the id fill the summary by position, so a reordering of the struct's fields has to be
    // matched here. The id is copied because the frame is const.
    summary.series.push_back(SequenceSeriesSummary{known, VQ_TRY(validated_sequence_rows(series)), series.series_id});
  }
  return summary;
}

// Expects a word that already went through normalised_word; the comparisons themselves are exact.
// " EKF " arrives as "ekf" and runs sequence_forward_ekf, whereas "forward-ekf" matches nothing,
// since hyphens are not turned into underscores. Failures are CoreError rather than PyErr because
// this runs inside unlocked_core_call.
Result<SequenceStateSpaceResult, CoreError> sequence_state_space_dispatch(const std::string& method,
                                                                           const SequenceSeries& series,
                                                                           const ReferenceSignal& reference,
                                                                           const SequenceStateSpaceConfig& config) {
  if (method == "ekf" || method == "forward_ekf") return sequence_forward_ekf(series, reference, config);
  if (method == "ukf" || method == "ukf_reference") return sequence_ukf_reference(series, reference, config);
  if (method == "rts" || method == "rts_smoother") return sequence_rts_smoother(series, reference, config);
  if (method == "continuation" || method == "missing_target_continuation") {
    return sequence_continuation(series, reference, config);
  }
  // The message shows the normalised word, so a caller who passed " Foo " reads "foo" in the
  // error.
  return std::unexpected(core_invalid("unknown sequence state-space method {}", method));
}

// Absent text means the default configuration. Text that is present must parse, and a failure is
// reported, never replaced by the defaults.
std::expected<ReferencePathConfig, PyErr> read_reference_path_config(const std::optional<std::string>& text) {
  if (!text) return ReferencePathConfig{};
  return read_prefixed_json<ReferencePathConfig>(*text, "invalid reference path config: ");
}

using ReferencePathDecoder = Result<ReferencePathResult, CoreError> (*)(const SequenceSeries&, const ReferenceSignal&,
                                                                        const ReferencePathConfig&);

// Shared body of the Viterbi and posterior-mean functions, which differ only in the decoder they
// pass. Inputs are read in the order series, reference, config, and the first bad one decides the
// error, so the decoder runs only when all three have been read.
std::expected<std::string, PyErr> decode_reference_path(ReferencePathDecoder decoder, std::string_view series_json,
                                                        std::string_view reference_json,
                                                        const std::optional<std::string>& config_json) {
  const auto series = VQ_TRY(read_prefixed_json<SequenceSeries>(series_json, "invalid sequence series: "));
  const auto reference = VQ_TRY(read_prefixed_json<ReferenceSignal>(reference_json, "invalid reference signal: "));
  const ReferencePathConfig config = VQ_TRY(read_reference_path_config(config_json));
  // The lambda borrows the three locals by reference, so it has to finish before this function
  // returns. Writing the JSON inside it keeps that work outside the lock as well.
  return unlocked_core_call(
      [&]() -> Result<std::string, CoreError> { return write_json(VQ_TRY(decoder(series, reference, config))); });
}

// Each mode has more than one accepted spelling. The tests are exact, so callers pass the
// normalised word.
bool is_validation_mode(std::string_view mode) { return mode == "validation" || mode == "validation_derived"; }
bool is_constrained_mode(std::string_view mode) {
  return mode == "constrained" || mode == "nonnegative" || mode == "constrained_nonnegative_linear_blend";
}

// Weights come from the caller in fixed mode and are computed from candidates and actuals in the
// others. The input that a mode does not use is ignored without being parsed: actuals_json in
// fixed mode, weights_json in the rest.
std::expected<SequenceBlendWeights, PyErr> blend_weights_for_mode(const std::string& mode,
                                                                  const std::vector<SequenceCandidate>& candidates,
                                                                  const std::optional<std::string>& weights_json,
                                                                  const std::optional<std::string>& actuals_json) {
  if (mode == "fixed") {
    if (!weights_json) return std::unexpected(value_error_from_static_text("fixed sequence blending requires weights_json"));
    auto weights = VQ_TRY(read_prefixed_json<SequenceBlendWeights>(*weights_json, "invalid blend weights: "));
    // Caller-supplied weights are returned only through this check, so sequence_blend_value never
    // blends with weights that failed it.
    return to_py_result(validate_fixed_blend_weights(std::move(weights)));
  }
  const bool validation = is_validation_mode(mode);
  // The mode is settled before the actuals are looked at, so a misspelt mode is reported as
  // unknown even when actuals_json is missing too.
  if (!validation && !is_constrained_mode(mode)) {
    return std::unexpected(value_error_from_text("unknown sequence blend mode " + mode));
  }
  // Shared by the validation and the constrained modes, so a constrained call without actuals gets
  // this same message.
  if (!actuals_json) {
    return std::unexpected(value_error_from_static_text("validation-derived sequence blending requires actuals_json"));
  }
  const auto actuals =
      VQ_TRY(read_prefixed_json<std::vector<SequenceCandidatePrediction>>(*actuals_json, "invalid sequence actuals: "));
  // Past the mode check, a word that is not a validation spelling must be a constrained one, which
  // is why the last return needs no test. A new family of modes would need its own branch before
  // it.
  if (validation) return unlocked_core_call([&] { return sequence_validation_derived_weights(candidates, actuals); });
  return unlocked_core_call([&] { return sequence_constrained_nonnegative_weights(candidates, actuals); });
}

}  // namespace

// Success returns the summary, while a frame that reads as JSON but fails validation raises an
// error; there is no result that reports an invalid frame.
VQ_MODULE_FUNCTION(sequence_validate_value, "(frame_json)",
                   [](std::string_view frame_json) -> std::expected<std::string, PyErr> {
                     const auto frame = VQ_TRY(read_prefixed_json<SequenceFrame>(frame_json, "invalid sequence frame: "));
                     return unlocked_core_call([&]() -> Result<std::string, CoreError> {
                       return write_json(VQ_TRY(sequence_validation_summary(frame)));
                     });
                   });

VQ_MODULE_FUNCTION(
    sequence_state_space_value, "(series_json, reference_json, config_json=None, method=\"ekf\")",
    [](std::string_view series_json, std::string_view reference_json, std::optional<std::string> config_json,
       std::string_view method) -> std::expected<std::string, PyErr> {
      const auto series = VQ_TRY(read_prefixed_json<SequenceSeries>(series_json, "invalid sequence series: "));
      const auto reference = VQ_TRY(read_prefixed_json<ReferenceSignal>(reference_json, "invalid reference signal: "));
      SequenceStateSpaceConfig config;
      // Without config text the default-constructed configuration stands. It is read before the
      // method word is looked at, so a bad config hides an unknown method.
      if (config_json) {
        config = VQ_TRY(read_prefixed_json<SequenceStateSpaceConfig>(*config_json, "invalid state-space config: "));
      }
      // Normalised into a named local because the lambda captures it by reference and the
      // dispatcher takes it by reference too.
      const std::string word = normalised_word(method);
      return unlocked_core_call([&]() -> Result<std::string, CoreError> {
        return write_json(VQ_TRY(sequence_state_space_dispatch(word, series, reference, config)));
      });
    });

VQ_MODULE_FUNCTION(sequence_reference_path_viterbi_value, "(series_json, reference_json, config_json=None)",
                   [](std::string_view series_json, std::string_view reference_json,
                      std::optional<std::string> config_json) {
                     return decode_reference_path(&sequence_reference_path_viterbi, series_json, reference_json,
                                                  config_json);
                   });

VQ_MODULE_FUNCTION(sequence_reference_path_posterior_mean_value, "(series_json, reference_json, config_json=None)",
                   [](std::string_view series_json, std::string_view reference_json,
                      std::optional<std::string> config_json) {
                     return decode_reference_path(&sequence_reference_path_posterior_mean, series_json,
                                                  reference_json, config_json);
                   });

VQ_MODULE_FUNCTION(
    sequence_blend_value, "(candidates_json, weights_json=None, actuals_json=None, mode=\"fixed\")",
    [](std::string_view candidates_json, std::optional<std::string> weights_json,
       std::optional<std::string> actuals_json, std::string_view mode) -> std::expected<std::string, PyErr> {
      // Candidates are read first because computed weights depend on them; they are then used a
      // second time for the blend itself.
      const auto candidates = VQ_TRY(
          read_prefixed_json<std::vector<SequenceCandidate>>(candidates_json, "invalid sequence candidates: "));
      // With the defaults the mode is "fixed" and weights_json is None, so a call that passes only
      // candidates raises the error about missing weights.
      const SequenceBlendWeights weights =
          VQ_TRY(blend_weights_for_mode(normalised_word(mode), candidates, weights_json, actuals_json));
      return unlocked_core_call([&]() -> Result<std::string, CoreError> {
        // The weights go into the result next to the blend, so a caller of a computing mode also
        // learns which weights were applied.
        return sequence_blend_result_json(VQ_TRY(sequence_blend(weights, candidates)), weights);
      });
    });

// A check without a result value: rows that pass give nothing back, and rows that fail raise. The
// rows are const and are not handed back in any changed form.
VQ_MODULE_FUNCTION(sequence_validate_oof_meta_training_value, "(rows_json)",
                   [](std::string_view rows_json) -> std::expected<void, PyErr> {
                     const auto rows = VQ_TRY(
                         read_prefixed_json<std::vector<SequenceOofCandidateRow>>(rows_json, "invalid OOF rows: "));
                     return unlocked_core_call([&] { return validate_oof_meta_training_rows(rows); });
                   });

// One call handles one fold. Nothing is carried over, so a caller with several folds calls once
// for each and joins the rows itself.
VQ_MODULE_FUNCTION(sequence_generate_group_oof_candidate_rows_value, "(fold_json)",
                   [](std::string_view fold_json) -> std::expected<std::string, PyErr> {
                     const auto fold = VQ_TRY(read_prefixed_json<SequenceOofFold>(fold_json, "invalid OOF fold: "));
                     return unlocked_core_call([&]() -> Result<std::string, CoreError> {
                       return write_json(VQ_TRY(sequence_oof_rows(fold)));
                     });
                   });

VQ_MODULE_FUNCTION(sequence_group_error_summary_value, "(rows_json)",
                   [](std::string_view rows_json) -> std::expected<std::string, PyErr> {
                     // The whole list is read before any summary starts, so one malformed row
                     // fails the call and no partial summary is returned.
                     const auto rows = VQ_TRY(read_prefixed_json<std::vector<SequenceGroupPrediction>>(
                         rows_json, "invalid group prediction rows: "));
                     return unlocked_core_call([&]() -> Result<std::string, CoreError> {
                       return write_json(VQ_TRY(sequence_group_error_summary(rows)));
                     });
                   });

}  // namespace velquarion::python
