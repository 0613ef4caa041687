// The response-curve, event-outcome and service-time residual fits and predictions.
#include "neural/deep/decision_models.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "accelerator/operations.h"
#include "common/memory.h"
#include "common/numbers.h"

namespace velquarion::deep {
namespace {

// Asks for one backend that covers both dense operations and tanh network training, so a fit does
// not start on a backend lacking either. The accelerator's error is turned into this module's
// error type.
DeepResult<BackendSelection> resolve_fit_backend(std::optional<std::string_view> backend) {
  static constexpr std::array operations{AcceleratorOperation::Dense, AcceleratorOperation::TanhMlpTraining};
  auto selection = select_backend_for_operations(backend, operations);
  if (!selection) return std::unexpected(from_accelerator(selection.error()));
  return *std::move(selection);
}

// True for an empty span as well, so callers that need at least one value must check the width
// themselves.
bool all_finite(std::span<const double> values) {
  return std::ranges::all_of(values, [](double v) { return std::isfinite(v); });
}

// Stays in [0, 1] at the extremes: for a very negative z the exponential overflows to infinity and
// the quotient is 0, for a very large z it is 1. At z = 0 it gives 0.5.
double logistic(double z) { return 1.0 / (1.0 + std::exp(-z)); }

// The checks every fitted network passes before its artifact is handed out.
DeepResult<void> check_fitted_network(const DeepMlpFit& fit, std::span<const double> means,
                                      std::span<const double> feature_weights) {
  // The first failing check ends the sequence, and the text passed with each array names the part
  // concerned. The finite checks on the hidden weights and biases come before their range checks.
  VQ_TRY_VOID(check_fitted_finite("feature_means", means));
  VQ_TRY_VOID(check_fitted_finite("feature_weights", feature_weights));
  VQ_TRY_VOID(check_fitted_finite("intercept", std::span<const double>(&fit.intercept, 1)));
  VQ_TRY_VOID(check_fitted_finite("hidden_weights", fit.hidden_weights));
  VQ_TRY_VOID(check_fitted_finite("hidden_biases", fit.hidden_biases));
  VQ_TRY_VOID(check_fitted_finite("output_weights", fit.output_weights));
  VQ_TRY_VOID(check_fitted_range("hidden_weights", fit.hidden_weights));
  return check_fitted_range("hidden_biases", fit.hidden_biases);
}

// Works for any artifact type with these five fields, which lets the three predict functions share
// one scorer. The braces are positional, so the order here must follow StoredNetwork's.
template <class Artifact>
StoredNetwork stored_network(const Artifact& a) {
  return {a.feature_means, a.feature_weights, a.hidden_weights, a.hidden_biases, a.output_weights};
}

// The least-squares slope of the responses on the candidate values. Candidate values far apart
// (1e160 and -1e160) overflow the plain sums of products while the slope itself is finite, so
// those sums are then taken again with both deviations scaled by powers of two.
double response_candidate_slope(std::span<const double> candidates, std::span<const double> responses, double mean_candidate,
                       double mean_response) {
  // Candidates 1 and 3 with responses 10 and 14 have means 2 and 12, so sxy = 4, sxx = 2 and the
  // slope is about 2.
  double sxy = 0.0, sxx = 0.0;
  for (std::size_t r = 0; r < candidates.size(); ++r) {
    const double dc = candidates[r] - mean_candidate;
    sxy += (responses[r] - mean_response) * dc;
    sxx += dc * dc;
  }
  // Equal candidate values give sxx = 0 and carry no information on a slope, so the result is 0.
  // Otherwise the small term in the denominator keeps a tiny sxx from producing an extreme
  // quotient.
  if (std::isfinite(sxy) && std::isfinite(sxx)) return sxx > 0.0 ? sxy / (sxx + 1e-9) : 0.0;
  double largest_dc = 0.0, largest_dr = 0.0;
  for (std::size_t r = 0; r < candidates.size(); ++r) {
    largest_dc = std::max(largest_dc, std::abs(candidates[r] - mean_candidate));
    largest_dr = std::max(largest_dr, std::abs(responses[r] - mean_response));
  }
  // A deviation that itself overflows (values of ±1e308) leaves no finite slope to recover.
  if (!std::isfinite(largest_dc) || !std::isfinite(largest_dr) || largest_dc == 0.0) return sxy / (sxx + 1e-9);
  // The exponents bring the largest deviations to between 1 and 2 in size, so their products
  // cannot overflow. When all responses equal their mean kr stays 0, because ilogb(0) returns a
  // special extreme value that is no usable exponent.
  const int kc = std::ilogb(largest_dc), kr = largest_dr > 0.0 ? std::ilogb(largest_dr) : 0;
  double scaled_sxy = 0.0, scaled_sxx = 0.0;
  for (std::size_t r = 0; r < candidates.size(); ++r) {
    // Scaling by a power of two changes only the exponent, so a deviation keeps its digits unless
    // it is so small beside the largest one that it underflows.
    const double dc = std::ldexp(candidates[r] - mean_candidate, -kc);
    scaled_sxy += std::ldexp(responses[r] - mean_response, -kr) * dc;
    scaled_sxx += dc * dc;
  }
  // sxx was scaled by 2^(-2kc), so the 1e-9 term is scaled alike to keep its relative weight. sxy
  // was scaled by 2^(-kr-kc), which leaves the quotient off by 2^(kc-kr); the outer ldexp undoes
  // that.
  return std::ldexp(scaled_sxy / (scaled_sxx + std::ldexp(1e-9, -2 * kc)), kr - kc);
}

}  // namespace

// Shared by fit and predict. With fitting false, responses are neither required nor looked at, so
// rows that carry one can still be scored.
DeepResult<void> validate_response_rows(std::span<const DeepResponseRow> rows, bool fitting) {
  if (rows.empty()) return std::unexpected(deep_invalid("response rows cannot be empty"));
  // The first row sets the width all others must match; reading it relies on the empty check just
  // above.
  const std::size_t width = rows.front().features.size();
  if (width == 0) return std::unexpected(deep_invalid("response rows must contain at least one feature"));
  for (const auto& row : rows) {
    if (row.features.size() != width || !all_finite(row.features)) {
      return std::unexpected(deep_invalid("all response feature rows must be finite and have the same width"));
    }
    if (!std::isfinite(row.candidate_value)) return std::unexpected(deep_invalid("candidate values must be finite"));
    if (fitting) {
      if (!row.response) return std::unexpected(deep_invalid("fit rows must include response values"));
      if (!std::isfinite(*row.response)) return std::unexpected(deep_invalid("response values must be finite"));
    }
  }
  return {};
}

// The candidate value plays two parts: it is an extra input column during training, and it has its
// own linear term in the artifact. Its column is cut from the network afterwards, so prediction
// sees it only through the slope.
DeepResult<DeepResponseArtifact> deep_response_curve_fit(std::span<const DeepResponseRow> rows,
                                                         std::string_view response_type,
                                                         std::optional<std::string_view> monotone,
                                                         std::optional<std::string_view> backend) {
  // The backend is settled before the rows are looked at, so when both are bad the backend's error
  // is the one returned.
  const BackendSelection selection = VQ_TRY(resolve_fit_backend(backend));
  VQ_TRY_VOID(validate_response_rows(rows, true));
  const std::size_t n = rows.size(), width = rows.front().features.size();

  Rows inputs(n);
  std::vector<double> responses(n), candidates(n);
  for (std::size_t r = 0; r < n; ++r) {
    inputs[r].reserve(width + 1);
    inputs[r] = rows[r].features;
    // The candidate value must be the last column, since the truncation to width after training
    // removes whatever stands there. With 3 features each input has 4 entries.
    inputs[r].push_back(rows[r].candidate_value);
    // The dereference relies on the validation above having run with fitting true, which
    // guarantees a response in each row.
    responses[r] = *rows[r].response;
    candidates[r] = rows[r].candidate_value;
  }
  std::vector<double> means = deep_feature_means(inputs);
  const double mean_response = deep_mean(responses), mean_candidate = deep_mean(candidates);

  double slope = response_candidate_slope(candidates, responses, mean_candidate, mean_response);
  // A monotone mode keeps the slope's size and forces its sign: a least-squares slope of -0.4
  // becomes 0.4 under "increasing". The 1e-9 floor keeps the term strictly monotone even when the
  // slope is 0.
  if (monotone) {
    if (*monotone == "increasing") {
      slope = std::max(std::abs(slope), 1e-9);
    } else if (*monotone == "decreasing") {
      slope = -std::max(std::abs(slope), 1e-9);
    } else {
      // An unknown mode is refused here, before the costly training starts.
      return std::unexpected(deep_invalid("unknown monotone mode {}", *monotone));
    }
  }

  // Only the exact text "binary" selects event training and the probabilities at prediction; other
  // response types are fitted as plain numbers.
  const bool binary = response_type == "binary";
  DeepMlpFit fit = binary ? VQ_TRY(train_deep_event_mlp(inputs, responses, means, mean_response, selection))
                          : VQ_TRY(train_deep_mlp(inputs, responses, means, mean_response, selection));
  // Drops the candidate column from each hidden unit and from the means. Both must shrink
  // together, and before the feature weights and the schema hash are built, as those are taken
  // over width columns.
  for (auto& unit : fit.hidden_weights) unit.resize(width);
  means.resize(width);

  DeepResponseArtifact artifact;
  artifact.model_class = "ResponseCurveModel";
  artifact.model_version = std::string("1");  // not = "1": g++ 12 warns falsely (-Wrestrict) on assigning a one-character literal
  artifact.response_type = std::string(response_type);
  if (monotone) artifact.monotone = std::string(*monotone);
  artifact.feature_weights = effective_feature_weights(fit.hidden_weights, fit.output_weights, width);
  // Folds the centring of the candidate into the intercept. With a fitted intercept of 5, a slope
  // of 2 and a mean of 10 it stores -15, so a candidate value of 12 gives 24 - 15 = 9, the same as
  // 5 + 2 · (12 - 10).
  artifact.intercept = fit.intercept - slope * mean_candidate;
  artifact.candidate_slope = slope;
  // The clamp matters because this function does not hold binary responses to [0, 1], so their
  // mean may lie outside it.
  if (binary) artifact.calibration.emplace("positive_rate", std::clamp(mean_response, 0.0, 1.0));
  artifact.schema_hash = deep_schema_hash(response_type, width);
  artifact.backend = selection;
  // The checks read fit and means, so they must run before the moves below empty them.
  VQ_TRY_VOID(check_fitted_network(fit, means, artifact.feature_weights));
  // The network check covered only the fitted intercept; subtracting slope times mean can still
  // overflow, so the stored value is checked separately.
  VQ_TRY_VOID(check_fitted_finite("intercept", std::span<const double>(&artifact.intercept, 1)));
  VQ_TRY_VOID(check_fitted_finite("candidate_slope", std::span<const double>(&artifact.candidate_slope, 1)));
  artifact.feature_means = std::move(means);
  artifact.hidden_weights = std::move(fit.hidden_weights);
  artifact.hidden_biases = std::move(fit.hidden_biases);
  artifact.output_weights = std::move(fit.output_weights);
  return artifact;
}

DeepResult<std::vector<DeepResponsePrediction>> deep_response_curve_predict(const DeepResponseArtifact& artifact,
                                                                            std::span<const DeepResponseRow> rows) {
  VQ_TRY_VOID(validate_response_rows(rows, false));
  // The hash is recomputed from the artifact's own response type and number of means, so an
  // artifact whose fields no longer agree with its hash is refused before scoring.
  VQ_TRY_VOID(check_deep_schema_hash(artifact.schema_hash, artifact.response_type, artifact.feature_means.size(),
                                     "response_type and feature_means"));
  std::vector<double> bases(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The candidate's linear term enters as the row's starting score, and the network is scored on
    // the features alone.
    bases[r] = rows[r].candidate_value * artifact.candidate_slope + artifact.intercept;
  }
  // Each prediction record keeps the row's ids, and its JSON text quotes them.
  unsigned __int128 ids = 0, quoted = 0;
  for (const DeepResponseRow& row : rows) {
    for (const auto* id : {&row.group_id, &row.candidate_id}) {
      // Both ids are optional, and an absent one adds nothing to either total.
      if (!*id) continue;
      ids += native_string_bytes((*id)->size());
      quoted += json_quoted_length(**id);
    }
  }
  constexpr std::size_t kResponseKeys = 128;
  // Widening the row count before the multiplication keeps the size estimate from wrapping at 64
  // bits.
  const unsigned __int128 result = static_cast<unsigned __int128>(rows.size()) * sizeof(DeepResponsePrediction) + ids +
                                   prediction_text_bytes(rows.size(), kResponseKeys, 4, quoted);
  const std::vector<double> scores =
      VQ_TRY(score_stored_network(artifact.backend, FeatureRows(rows), stored_network(artifact), bases, result));
  const bool binary = artifact.response_type == "binary";
  std::vector<DeepResponsePrediction> out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    DeepResponsePrediction& p = out[r];
    p.group_id = rows[r].group_id;
    p.candidate_id = rows[r].candidate_id;
    p.candidate_value = rows[r].candidate_value;
    p.response_score = scores[r];
    // For other response types the two probability fields stay as constructed. For binary ones the
    // calibrated value equals the raw one; the artifact's calibration entries are not applied
    // here.
    if (binary) {
      p.response_probability = logistic(scores[r]);
      p.calibrated_probability = p.response_probability;
    }
  }
  return out;
}

// Labels may be fractions, not just 0 and 1. Their mean serves both as the base rate handed to
// training and as the stored positive rate.
DeepResult<DeepEventArtifact> deep_event_outcome_fit(const Rows& features, std::span<const double> labels,
                                                     std::optional<std::string_view> backend) {
  const BackendSelection selection = VQ_TRY(resolve_fit_backend(backend));
  VQ_TRY_VOID(check_deep_feature_matrix(features));
  if (labels.empty() || labels.size() != features.size()) {
    return std::unexpected(deep_invalid("labels must have the same nonzero row count as features"));
  }
  for (const double y : labels) {
    // Written as a negated conjunction, so NaN is refused along with infinities and values outside
    // the range.
    if (!(std::isfinite(y) && y >= 0.0 && y <= 1.0)) {
      return std::unexpected(deep_invalid("event labels must be finite values in [0, 1]"));
    }
  }
  const std::size_t width = features.front().size();
  std::vector<double> means = deep_feature_means(features);
  const double base_rate = deep_mean(labels);
  DeepMlpFit fit = VQ_TRY(train_deep_event_mlp(features, labels, means, base_rate, selection));

  DeepEventArtifact artifact;
  artifact.model_class = "EventOutcomeModel";
  artifact.model_version = std::string("1");  // not = "1": g++ 12 warns falsely (-Wrestrict) on assigning a one-character literal
  artifact.feature_weights = effective_feature_weights(fit.hidden_weights, fit.output_weights, width);
  artifact.intercept = fit.intercept;
  // A temperature of 1 leaves the calibrated probability equal to the raw one until the artifact
  // is given another value.
  artifact.temperature = 1.0;
  artifact.calibration.emplace("positive_rate", base_rate);
  // The text "event" must stay the same as in deep_event_outcome_predict, or its hash check would
  // refuse each artifact fitted here.
  artifact.schema_hash = deep_schema_hash("event", width);
  artifact.backend = selection;
  VQ_TRY_VOID(check_fitted_network(fit, means, artifact.feature_weights));
  artifact.feature_means = std::move(means);
  artifact.hidden_weights = std::move(fit.hidden_weights);
  artifact.hidden_biases = std::move(fit.hidden_biases);
  artifact.output_weights = std::move(fit.output_weights);
  return artifact;
}

DeepResult<std::vector<DeepEventPrediction>> deep_event_outcome_predict(const DeepEventArtifact& artifact,
                                                                        const Rows& features) {
  VQ_TRY_VOID(check_deep_feature_matrix(features));
  VQ_TRY_VOID(check_deep_schema_hash(artifact.schema_hash, "event", artifact.feature_means.size(), "feature_means"));
  // There is no candidate term in this model, so each row starts from the same intercept.
  const std::vector<double> bases(features.size(), artifact.intercept);
  constexpr std::size_t kEventKeys = 64;
  const unsigned __int128 result = static_cast<unsigned __int128>(features.size()) * sizeof(DeepEventPrediction) +
                                   prediction_text_bytes(features.size(), kEventKeys, 3);
  const std::vector<double> logits =
      VQ_TRY(score_stored_network(artifact.backend, features, stored_network(artifact), bases, result));
  // The floor prevents division by zero; a negative or NaN temperature also fails the comparison
  // and becomes 1e-6.
  const double t = artifact.temperature > 1e-6 ? artifact.temperature : 1e-6;
  std::vector<DeepEventPrediction> out(logits.size());
  for (std::size_t r = 0; r < logits.size(); ++r) {
    // A logit of 2 gives a raw probability of about 0.881; with a temperature of 2 the calibrated
    // one is logistic(1), about 0.731.
    out[r] = {logits[r], logistic(logits[r]), logistic(logits[r] / t)};
  }
  return out;
}

// Learns the gap between actual and baseline rather than the service time itself, so the baseline
// has to be added back at prediction.
DeepResult<DeepServiceResidualArtifact> deep_service_residual_fit(std::span<const DeepServiceResidualRow> rows,
                                                                  std::optional<std::string_view> backend) {
  const BackendSelection selection = VQ_TRY(resolve_fit_backend(backend));
  if (rows.empty()) return std::unexpected(deep_invalid("service residual rows cannot be empty"));
  const std::size_t width = rows.front().features.size();
  for (const auto& row : rows) {
    if (row.features.size() != width) {
      return std::unexpected(deep_invalid("all service residual feature rows must have the same width"));
    }
  }
  for (const auto& row : rows) {
    if (!std::isfinite(row.baseline_value)) return std::unexpected(deep_invalid("baseline values must be finite"));
    if (row.actual_value && !std::isfinite(*row.actual_value)) {
      return std::unexpected(deep_invalid("actual values must be finite"));
    }
  }
  Rows features(rows.size());
  std::vector<double> residuals(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    features[r] = rows[r].features;
    // A row without an actual value takes part with a residual of 0. With actual 12 on baseline 10
    // and a second row lacking an actual, the residuals are 2 and 0 and their mean is 1.
    residuals[r] = rows[r].actual_value ? *rows[r].actual_value - rows[r].baseline_value : 0.0;
  }
  std::vector<double> means = deep_feature_means(features);
  const double mean_residual = deep_mean(residuals);
  DeepMlpFit fit = VQ_TRY(train_deep_mlp(features, residuals, means, mean_residual, selection));

  double spread = 0.0;
  // Measures the residuals around their own mean, not around the network's output, so the scale
  // does not shrink when the network fits better. Residuals 2 and 0 give a spread of 2 and a scale
  // of sqrt(2 / 2) = 1.
  for (const double r : residuals) spread += (r - mean_residual) * (r - mean_residual);

  DeepServiceResidualArtifact artifact;
  artifact.model_class = "ServiceTimeResidualModel";
  artifact.model_version = std::string("1");  // not = "1": g++ 12 warns falsely (-Wrestrict) on assigning a one-character literal
  artifact.feature_weights = effective_feature_weights(fit.hidden_weights, fit.output_weights, width);
  artifact.intercept = fit.intercept;
  artifact.baseline_weight = 1.0;
  artifact.residual_scale = std::sqrt(spread / static_cast<double>(rows.size()));
  artifact.schema_hash = deep_schema_hash("service_residual", width);
  artifact.backend = selection;
  VQ_TRY_VOID(check_fitted_network(fit, means, artifact.feature_weights));
  // Finite residuals can still overflow when squared, which would leave an infinite scale, so it
  // is checked apart from the network.
  VQ_TRY_VOID(check_fitted_finite("residual_scale", std::span<const double>(&artifact.residual_scale, 1)));
  artifact.feature_means = std::move(means);
  artifact.hidden_weights = std::move(fit.hidden_weights);
  artifact.hidden_biases = std::move(fit.hidden_biases);
  artifact.output_weights = std::move(fit.output_weights);
  return artifact;
}

DeepResult<std::vector<DeepServiceResidualPrediction>> deep_service_residual_predict(
    const DeepServiceResidualArtifact& artifact, std::span<const DeepServiceResidualRow> rows) {
  // No rows means an empty result, returned before the artifact is checked. The response-curve
  // prediction instead treats empty input as an error.
  if (rows.empty()) return std::vector<DeepServiceResidualPrediction>{};
  VQ_TRY_VOID(check_deep_schema_hash(artifact.schema_hash, "service_residual", artifact.feature_means.size(),
                                     "feature_means"));
  for (const auto& row : rows) {
    if (!std::isfinite(row.baseline_value)) return std::unexpected(deep_invalid("baseline values must be finite"));
  }
  const std::vector<double> bases(rows.size(), artifact.intercept);
  constexpr std::size_t kServiceKeys = 80;
  const unsigned __int128 result = static_cast<unsigned __int128>(rows.size()) * sizeof(DeepServiceResidualPrediction) +
                                   prediction_text_bytes(rows.size(), kServiceKeys, 4);
  const std::vector<double> residual =
      VQ_TRY(score_stored_network(artifact.backend, FeatureRows(rows), stored_network(artifact), bases, result));
  // The fit's scale is a standard deviation: a negative one would put the lower quantile above the upper.
  if (!(artifact.residual_scale >= 0.0)) {
    // NaN reaches this error too, because the condition negates a comparison that NaN fails.
    return std::unexpected(deep_invalid("artifact residual_scale must not be negative, got {}",
                                        format_plain_f64(artifact.residual_scale)));
  }
  // One half-width serves all rows, since it depends on the artifact alone.
  const double d = artifact.residual_scale * kServiceIntervalFactor;
  std::vector<DeepServiceResidualPrediction> out(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const double prediction = rows[r].baseline_value * artifact.baseline_weight + residual[r];
    // Testing both ends also covers the prediction itself: an infinite or NaN prediction, or an
    // infinite d, leaves at least one end non-finite. One such row fails the whole call.
    if (!std::isfinite(prediction - d) || !std::isfinite(prediction + d)) {
      return std::unexpected(deep_invalid("the prediction of row {} is not finite", r));
    }
    // The interval is symmetric: a baseline of 18 with weight 1, a residual of 2 and d = 3 give a
    // prediction of 20 with bounds 17 and 23.
    out[r] = {prediction, residual[r], prediction - d, prediction + d};
  }
  return out;
}

}  // namespace velquarion::deep
