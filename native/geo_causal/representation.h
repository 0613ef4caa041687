// The invariant-representation report: features with each region's mean shift removed, one ridge
// outcome model fitted on the raw features and one on the shifted ones (both on the regions other
// than the held-out one), their errors on the held-out region, diagnostic losses, fixed metadata
// and the caveat that representation learning does not identify a causal effect. The Python
// function returns its compact JSON.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accelerator/backend.h"
#include "geo_causal/panel.h"
#include "json/json.h"

namespace velquarion {

inline constexpr std::string_view kRepresentationCaveat =
    "Representation learning does not prove causal identification; use it only as a supplement to an identified "
    "design.";

struct RepresentationReport {
  std::vector<std::vector<double>> transformed_features;
  std::string heldout_region;
  double raw_rmse = 0.0;
  double invariant_rmse = 0.0;
  double improvement = 0.0;
  std::map<std::string, double> losses;
  std::vector<std::string> warnings;
  std::map<std::string, std::string> metadata;
};

using FeatureRows = std::vector<std::vector<double>>;

GeoCausalResult<RepresentationReport> representation_report(const FeatureRows& features,
                                                            std::span<const double> outcomes,
                                                            std::span<const std::string> regions,
                                                            std::string_view heldout_region,
                                                            std::optional<std::string_view> backend);

// The report as compact JSON.
GeoCausalResult<std::string> representation_report_json(const FeatureRows& features, std::span<const double> outcomes,
                                                         std::span<const std::string> regions,
                                                         std::string_view heldout_region,
                                                         std::optional<std::string_view> backend);

// The steps of the report, each over rows of one width.
std::vector<double> feature_column_means(const FeatureRows& rows);
std::map<std::string, std::vector<double>> region_feature_means(const FeatureRows& rows,
                                                                std::span<const std::string> regions);
// Intercept first, then one weight per column.
GeoCausalResult<std::vector<double>> fit_ridge_outcome_model(const FeatureRows& rows, std::span<const double> outcomes,
                                                             std::span<const std::size_t> indices,
                                                             const BackendSelection& selection);
// A mean squared error and its root; the root is finite wherever it lies in the float range, even
// when the mean itself does not.
struct MeanSquare {
  double value = 0.0;
  double root = 0.0;
};
GeoCausalResult<MeanSquare> outcome_mean_squared_error(const FeatureRows& rows, std::span<const double> outcomes,
                                                       std::span<const std::size_t> indices,
                                                       const std::vector<double>& model,
                                                       const BackendSelection& selection);
GeoCausalResult<double> region_mean_dispersion(const FeatureRows& z, std::span<const std::string> regions,
                                               const BackendSelection& selection);
double consecutive_row_l1_mean(const FeatureRows& z);

template <>
struct JsonRecord<RepresentationReport> {
  static constexpr std::string_view name = "RepresentationReport";
  static constexpr auto fields = std::tuple{
      json_field("transformed_features", &RepresentationReport::transformed_features),
      json_field("heldout_region", &RepresentationReport::heldout_region),
      json_field("raw_rmse", &RepresentationReport::raw_rmse),
      json_field("invariant_rmse", &RepresentationReport::invariant_rmse),
      json_field("improvement", &RepresentationReport::improvement),
      json_field("losses", &RepresentationReport::losses),
      json_field("warnings", &RepresentationReport::warnings),
      json_field("metadata", &RepresentationReport::metadata),
  };
};

}  // namespace velquarion
