// The fuzz driver's entries for the graph forecaster records: the CSR adjacency, the backend
// selection and the GraphWaveNet forecaster. Seeds are tiny fits written by the library's own
// writer; a read forecaster forecasts a few steps and writes and reads back the same text.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "geo_st/graph_wavenet.h"
#include "json/json.h"

namespace velquarion::fuzz {
namespace {

// Larger records are read and written; forecasting with them is skipped for the size alone.
constexpr std::size_t kMaxForecastNodes = 256;
constexpr std::uint64_t kMaxForecastDepth = 64;

GraphTemporalFrame seed_frame() {
  GraphTemporalFrame frame;
  frame.node_ids = {"a", "b", "c"};
  for (std::int64_t t = 0; t < 16; ++t) {
    frame.timestamps.push_back(t);
    frame.target.push_back({std::sin(0.5 * t), std::cos(0.3 * t) + 2.0, 0.1 * static_cast<double>(t % 5)});
  }
  frame.adjacency = {{0, 2, 3, 4}, {1, 2, 0, 2}, {1.0, 0.5, 2.0, -1.0}};
  frame.horizon = 2;
  frame.frequency = "D";
  return frame;
}

GraphWaveNetForecaster seed_model(bool fit) {
  GraphWaveNetConfig config{4, 2, 8, 120, 0.02, 1e-4, seed_value(select_compute_backend_by_name("cpu"), "cpu")};
  GraphWaveNetForecaster model = seed_value(graph_wavenet_new(config), "GraphWaveNet");
  if (fit) seed_value(graph_wavenet_fit(model, seed_frame()), "GraphWaveNet fit");
  return model;
}

std::vector<std::string> adjacency_seeds() {
  return {write_json(seed_frame().adjacency), write_json(CsrAdjacency{{0, 1}, {0}, {1.0}}, JsonStyle::Pretty)};
}

std::vector<std::string> selection_seeds() {
  return {write_json(default_compute_backend()), R"(["cpu","cpu",["cpu","metal"]])"};
}

std::vector<std::string> wavenet_seeds() {
  return {seed_value(graph_wavenet_to_json(seed_model(true)), "GraphWaveNet text"),
          seed_value(graph_wavenet_to_json(seed_model(true), JsonStyle::Pretty), "GraphWaveNet pretty text"),
          seed_value(graph_wavenet_to_json(seed_model(false)), "unfitted GraphWaveNet text")};
}

template <class T>
Outcome load_record(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto record = read_json<T>(text);
  if (!record) return Verdict::Refused;
  return rewrites_equal(*record, JsonRecord<T>::name);
}

// As the Python class: from_json, predict, to_json, from_json again.
Outcome load_wavenet(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto model = graph_wavenet_from_json(text);
  if (!model) return Verdict::Refused;
  if (model->node_ids.size() <= kMaxForecastNodes && model->config.dilation_depth <= kMaxForecastDepth) {
    auto forecast = graph_wavenet_predict(*model, 3);
    if (!model->is_fitted() && (forecast || forecast.error().kind() != GeoStError::Kind::NotFit)) {
      return broken("an unfitted GraphWaveNet record forecasts");
    }
    if (forecast && (forecast->size() != 3 || (*forecast)[0].size() != model->node_ids.size())) {
      return broken("a GraphWaveNet forecast has the wrong shape");
    }
  }
  auto written = graph_wavenet_to_json(*model);
  if (!written) return broken("a read GraphWaveNet record does not write: {}", written.error().display());
  auto again = graph_wavenet_from_json(*written);
  if (!again) return broken("a written GraphWaveNet record does not read back: {}", again.error().display());
  if (*graph_wavenet_to_json(*again) != *written) return broken("a written GraphWaveNet record reads back different");
  return Verdict::Loaded;
}

}  // namespace

std::vector<FuzzLoader> geo_st_loaders() {
  return {{"csr_adjacency", adjacency_seeds, load_record<CsrAdjacency>},
          {"compute_backend_selection", selection_seeds, load_record<ComputeBackendSelection>},
          {"graph_wavenet", wavenet_seeds, load_wavenet}};
}

}  // namespace velquarion::fuzz
