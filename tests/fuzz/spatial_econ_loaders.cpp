// The fuzz driver's entry for the spatial regression model file. Seeds are tiny fits of every kind
// written by the library's own writer; a loaded model predicts finitely on a ring or is refused, is
// saved, and must load back equal.
#include <cmath>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "spatial_econ/estimators.h"
#include "spatial_econ/model_artifact.h"
#include "spatial_econ/prediction.h"

namespace velquarion::fuzz {
namespace {

// Wider models are loaded and saved; predicting with them is skipped for the width alone.
constexpr std::size_t kMaxPredictWidth = 64;
constexpr std::uint64_t kRingNodes = 12;

SpatialWeights ring(std::uint64_t n) {
  std::vector<std::uint64_t> rows, cols;
  for (std::uint64_t i = 0; i < n; ++i) {
    rows.insert(rows.end(), {i, i});
    cols.insert(cols.end(), {(i + 1) % n, (i + n - 1) % n});
  }
  return *build_spatial_weights(n, n, rows, cols, std::vector<double>(rows.size(), 1.0), true);
}

std::vector<std::string> spatial_model_seeds() {
  const SpatialWeights w = ring(kRingNodes);
  DenseRows x;
  std::vector<double> y;
  for (std::uint64_t i = 0; i < kRingNodes; ++i) {
    const double a = std::sin(2.1 * static_cast<double>(i * i) + 0.3);
    x.push_back({a});
    y.push_back(1.0 + a + 0.3 * std::sin(7.3 * static_cast<double>(i)));
  }
  std::vector<std::string> seeds;
  for (auto kind : {SpatialModelKind::Ols, SpatialModelKind::SpatialLag, SpatialModelKind::SpatialError,
                    SpatialModelKind::SpatialDurbin, SpatialModelKind::SpatialTwoStageLeastSquares}) {
    auto model = fit_spatial_regression(kind, x, y, w, std::nullopt);
    if (!model) fault("fuzz seed {} failed: {}", spatial_model_kind_name(kind), model.error().display());
    seeds.push_back(spatial_regression_model_text(*model));
  }
  return seeds;
}

Outcome load_spatial_model(std::string_view, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  auto model = load_spatial_regression_model(file.string());
  if (!model) return Verdict::Refused;
  if (!resolve_compute_backend(model->backend.selected))
    return broken("a spatial model whose stored backend does not resolve was loaded");
  if (model->coefficients.size() <= kMaxPredictWidth) {
    const DenseRows x(kRingNodes, std::vector<double>(model->coefficients.size(), 0.5));
    // A refusal here is an ordinary error (the stored backend, rho outside the ring's bound).
    VQ_TRY_VOID(finite_or_refused(predict_spatial_regression(*model, x, ring(kRingNodes)), "spatial regression"));
  }
  if (auto saved = save_spatial_regression_model(*model, scratch.string()); !saved) {
    return broken("a loaded spatial model did not save: {}", saved.error().display());
  }
  auto again = load_spatial_regression_model(scratch.string());
  if (!again) return broken("a saved spatial model did not load: {}", again.error().display());
  if (!(*again == *model)) return broken("a saved spatial model loaded back different");
  return Verdict::Loaded;
}

}  // namespace

std::vector<FuzzLoader> spatial_econ_loaders() {
  return {{"spatial_regression_model", spatial_model_seeds, load_spatial_model}};
}

}  // namespace velquarion::fuzz
