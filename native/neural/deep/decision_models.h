// The three fitted decision models over JSON rows: the response curve (a line in the candidate
// value plus a tanh network of the context features, optionally monotone), the event outcome (a
// logit network over centred features) and the service-time residual (a baseline corrected by a
// learned residual, with a normal interval). Each fit resolves its backend first and returns its
// artifact; each prediction scores on the backend stored in the artifact.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "neural/deep/artifacts.h"
#include "neural/deep/foundations.h"
#include "neural/deep/input_rows.h"

namespace velquarion::deep {

// The 0.9 quantile of the standard normal distribution.
inline constexpr double kServiceIntervalFactor = 1.2815515655446004;

DeepResult<void> validate_response_rows(std::span<const DeepResponseRow> rows, bool fitting);

DeepResult<DeepResponseArtifact> deep_response_curve_fit(std::span<const DeepResponseRow> rows,
                                                         std::string_view response_type,
                                                         std::optional<std::string_view> monotone,
                                                         std::optional<std::string_view> backend);
DeepResult<std::vector<DeepResponsePrediction>> deep_response_curve_predict(const DeepResponseArtifact& artifact,
                                                                            std::span<const DeepResponseRow> rows);

DeepResult<DeepEventArtifact> deep_event_outcome_fit(const Rows& features, std::span<const double> labels,
                                                     std::optional<std::string_view> backend);
DeepResult<std::vector<DeepEventPrediction>> deep_event_outcome_predict(const DeepEventArtifact& artifact,
                                                                        const Rows& features);

DeepResult<DeepServiceResidualArtifact> deep_service_residual_fit(std::span<const DeepServiceResidualRow> rows,
                                                                  std::optional<std::string_view> backend);
DeepResult<std::vector<DeepServiceResidualPrediction>> deep_service_residual_predict(
    const DeepServiceResidualArtifact& artifact, std::span<const DeepServiceResidualRow> rows);

}  // namespace velquarion::deep
