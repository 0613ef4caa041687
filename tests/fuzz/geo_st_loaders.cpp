// The fuzz driver's entries for the graph forecaster records: the CSR adjacency, the backend
// selection and the GraphWaveNet, DCRNN, STAEformer and propagation-delay forecasters. Seeds are tiny fits written by the library's own
// writer; a read forecaster forecasts a few steps and writes and reads back the same text, and its
// model file loads as its text does.
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "geo_st/dcrnn.h"
#include "geo_st/graph_wavenet.h"
#include "geo_st/propagation_delay.h"
#include "geo_st/record_files.h"
#include "geo_st/staeformer.h"
#include "json/json.h"

namespace velquarion::fuzz {
namespace {

// Larger records are read and written; forecasting with them is skipped for the size alone.
constexpr std::size_t kMaxForecastNodes = 256;
// These caps are shared between models: depth bounds GraphWaveNet's dilation depth and DCRNN's
// diffusion steps, width bounds DCRNN's hidden size and STAEformer's attention heads. A few
// mutated digits can ask for a huge model, whose slow forecast the watchdog would report as a
// hang.
constexpr std::uint64_t kMaxForecastDepth = 64;
constexpr std::uint64_t kMaxForecastWidth = 256;
constexpr std::uint64_t kMaxForecastLookback = 4096;

// Sixteen steps of three nodes, computed by formula with no random draw, so the frame is the same
// in each run, as replaying an input by its number needs.
GraphTemporalFrame seed_frame() {
  GraphTemporalFrame frame;
  frame.node_ids = {"a", "b", "c"};
  for (std::int64_t t = 0; t < 16; ++t) {
    frame.timestamps.push_back(t);
    frame.target.push_back(std::vector<double>{std::sin(0.5 * t), std::cos(0.3 * t) + 2.0, 0.1 * static_cast<double>(t % 5)});
  }
  // Row offsets, columns and weights: row 0 owns entries 0 and 1 (columns 1 and 2, weights 1.0 and
  // 0.5), row 1 owns entry 2 (column 0, weight 2.0) and row 2 owns entry 3, a loop on itself with
  // weight -1.0.
  frame.adjacency = {{0, 2, 3, 4}, {1, 2, 0, 2}, {1.0, 0.5, 2.0, -1.0}};
  frame.horizon = 2;
  frame.frequency = std::string("D");
  return frame;
}

ComputeBackendSelection cpu() { return seed_value(select_compute_backend_by_name("cpu"), "cpu"); }

// An unfitted and a fitted model of each kind, from their constructors and fits.
template <class Model, class New, class Fit>
std::vector<Model> seed_models(New make, Fit fit, std::string_view name) {
  // The fit changes its model in place, so make is called once for this model and again for the
  // unfitted one.
  Model fitted = seed_value(make(), name);
  seed_value(fit(fitted, seed_frame()), name);
  // The order matters: seed_texts takes index 0 as the unfitted model and index 1 as the fitted
  // one.
  return {seed_value(make(), name), std::move(fitted)};
}

// Compact and pretty texts of the fitted model, and the unfitted one's compact text.
template <class Model, class ToJson>
std::vector<std::string> seed_texts(const std::vector<Model>& models, ToJson to_json, std::string_view name) {
  return {seed_value(to_json(models[1], JsonStyle::Compact), name), seed_value(to_json(models[1], JsonStyle::Pretty), name),
          seed_value(to_json(models[0], JsonStyle::Compact), name)};
}

std::vector<std::string> wavenet_seeds() {
  // The settings are given by position, here and in the other three kinds, so a change in the
  // order of a config's fields must be followed in these lists.
  const auto models = seed_models<GraphWaveNetForecaster>(
      [] { return graph_wavenet_new({4, 2, 8, 120, 0.02, 1e-4, cpu()}); }, graph_wavenet_fit, "GraphWaveNet");
  return seed_texts(models, graph_wavenet_to_json, "GraphWaveNet text");
}

std::vector<std::string> dcrnn_seeds() {
  const auto models = seed_models<DcrnnForecaster>(
      [] { return dcrnn_new({2, 4, 6, 0.03, 1.0, 0.2, 1e-4, cpu()}); }, dcrnn_fit, "DCRNN");
  return seed_texts(models, dcrnn_to_json, "DCRNN text");
}

std::vector<std::string> staeformer_seeds() {
  const auto models = seed_models<STAEformerForecaster>(
      [] { return staeformer_new({4, 2, 8, 120, 0.02, 1e-4, cpu()}); }, staeformer_fit, "STAEformer");
  return seed_texts(models, staeformer_to_json, "STAEformer text");
}

std::vector<std::string> propagation_delay_seeds() {
  const auto models = seed_models<DelayAwareGraphTransformer>(
      [] { return propagation_delay_new({1, {1, 2, 1, 3}, 1e-6, cpu()}); }, propagation_delay_fit, "propagation delay");
  return seed_texts(models, propagation_delay_to_json, "propagation-delay text");
}

std::vector<std::string> adjacency_seeds() {
  return {write_json(seed_frame().adjacency), write_json(CsrAdjacency{{0, 1}, {0}, {1.0}}, JsonStyle::Pretty)};
}

std::vector<std::string> selection_seeds() {
  // The second text is written by hand, not by the writer, so a change to the record's array form
  // must be made here too, or the driver will report a refused seed.
  return {write_json(default_compute_backend()), R"(["cpu","cpu",["cpu","metal"]])"};
}


// For records that have no use to exercise beyond their own text; the forecasters go through
// load_forecaster instead.
template <class T>
Outcome load_record(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto record = read_json<T>(text);
  if (!record) return Verdict::Refused;
  return rewrites_equal(*record, JsonRecord<T>::name);
}

// As the Python class: from_json, predict (when `forecastable`), to_json, from_json again. An
// unfitted record must say so when asked to forecast.
template <class Model, auto FromJson, auto Predict, auto ToJson, class Fitted, class Forecastable>
Outcome load_forecaster(std::string_view text, std::string_view name, Fitted fitted, Forecastable forecastable) {
  auto model = FromJson(text);
  if (!model) return Verdict::Refused;
  // A record over a limit skips only the forecast and still takes the round trip below.
  if (model->node_ids.size() <= kMaxForecastNodes && forecastable(*model)) {
    auto forecast = Predict(*model, 3);
    // std::invoke lets fitted be a member function or a free one, as DCRNN's is. An unfitted model
    // must fail with NotFit: a forecast or any other error is a failure. Testing forecast first
    // keeps error() from being called on a success.
    if (!std::invoke(fitted, *model) && (forecast || forecast.error().kind() != GeoStError::Kind::NotFit)) {
      return broken("an unfitted {} record forecasts", name);
    }
    // Three rows were asked for, and the first must have one value per node. The size test comes
    // first, so row 0 is read only when it exists. A fitted model may still answer with an error,
    // which passes here.
    if (forecast && (forecast->size() != 3 || (*forecast)[0].size() != model->node_ids.size())) {
      return broken("a {} forecast has the wrong shape", name);
    }
    VQ_TRY(finite_or_refused(forecast, name));
  }
  auto written = ToJson(*model, JsonStyle::Compact);
  if (!written) return broken("a read {} record does not write: {}", name, written.error().display());
  auto again = FromJson(*written);
  if (!again) return broken("a written {} record does not read back: {}", name, again.error().display());
  // Both texts are compact, so a seed in the pretty style passes although it differs from what is
  // written.
  if (*ToJson(*again, JsonStyle::Compact) != *written) return broken("a written {} record reads back different", name);
  return Verdict::Loaded;
}

Outcome load_wavenet(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  return load_forecaster<GraphWaveNetForecaster, graph_wavenet_from_json, graph_wavenet_predict, graph_wavenet_to_json>(
      text, "GraphWaveNet", &GraphWaveNetForecaster::is_fitted,
      [](const auto& m) { return m.config.dilation_depth <= kMaxForecastDepth && m.config.lookback <= kMaxForecastLookback; });
}

Outcome load_dcrnn(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  return load_forecaster<DcrnnForecaster, dcrnn_from_json, dcrnn_predict, dcrnn_to_json>(
      text, "DCRNN", dcrnn_is_fitted, [](const auto& m) {
        // DCRNN is bounded by the history it holds, where the GraphWaveNet and STAEformer limits
        // look at the configured lookback.
        return m.config.diffusion_steps <= kMaxForecastDepth && m.config.hidden_size <= kMaxForecastWidth &&
               m.history.size() <= kMaxForecastLookback;
      });
}

Outcome load_staeformer(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  return load_forecaster<STAEformerForecaster, staeformer_from_json, staeformer_predict, staeformer_to_json>(
      text, "STAEformer", &STAEformerForecaster::is_fitted, [](const auto& m) {
        return m.config.attention_heads <= kMaxForecastWidth && m.config.lookback <= kMaxForecastLookback;
      });
}

Outcome load_propagation_delay(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto outcome = load_forecaster<DelayAwareGraphTransformer, propagation_delay_from_json, propagation_delay_predict,
                                 propagation_delay_to_json>(
      text, "propagation-delay", &DelayAwareGraphTransformer::is_fitted,
      [](const auto& m) { return m.edges.size() <= kMaxForecastNodes * kMaxForecastNodes; });
  // The text is read again because load_forecaster keeps its model to itself. A refused text skips
  // this block and keeps its Refused outcome.
  if (auto model = propagation_delay_from_json(text)) {
    // The summary never fails and names each delay once, ascending.
    const auto counts = edge_delay_sensitivity(*model).delay_counts;
    for (std::size_t i = 1; i < counts.size(); ++i) {
      // Using >= also catches repeats: delays 1, 2, 2 fail at i = 2. An empty or single-entry list
      // has no pair to compare and passes.
      if (counts[i - 1].first >= counts[i].first) return broken("edge delay counts are not ascending");
    }
  }
  return outcome;
}

// The model file read by `load` first (whole, as UTF-8 text), then the text's own uses.
template <auto FromJson, auto Use>
Outcome with_model_file(std::string_view text, const std::filesystem::path& file, const std::filesystem::path& scratch) {
  // The driver writes the input to this file before it calls the loader, so file and text hold the
  // same bytes and both ways of reading can be compared.
  auto checked = file_reads_as_text(load_graph_record_file(file.string(), FromJson), FromJson(text), text, true,
                                    "graph forecaster");
  // Only a failed comparison ends here; otherwise Use reads the text afresh and gives the verdict.
  if (!checked) return checked;
  return Use(text, file, scratch);
}

}  // namespace

std::vector<FuzzLoader> geo_st_loaders() {
  // The first two records are read from text alone, while the four forecasters are also read from
  // their model file.
  return {{"csr_adjacency", adjacency_seeds, load_record<CsrAdjacency>},
          {"compute_backend_selection", selection_seeds, load_record<ComputeBackendSelection>},
          {"graph_wavenet", wavenet_seeds, with_model_file<graph_wavenet_from_json, load_wavenet>},
          {"dcrnn", dcrnn_seeds, with_model_file<dcrnn_from_json, load_dcrnn>},
          {"staeformer", staeformer_seeds, with_model_file<staeformer_from_json, load_staeformer>},
          {"propagation_delay", propagation_delay_seeds,
           with_model_file<propagation_delay_from_json, load_propagation_delay>}};
}

}  // namespace velquarion::fuzz
