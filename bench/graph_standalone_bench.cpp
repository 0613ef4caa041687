// Standalone graph models: the GraphSAGE regressor's fit and predict on 20k nodes with 100k rows
// in node and pair mode (the booster stage timed alone on the same design rows, so its share of
// a fit shows), the node2vec regressor, the embedding regressor on 1M ids, link scores of 1M
// pairs on "cpu" and the default backend, and directional features of 1M edges × width 32; each
// with 1 thread and all threads. `--quick` divides the sizes by ten.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/pool.h"
#include "neural/graph_features/directional.h"
#include "neural/standalone/artifacts.h"

namespace velquarion::bench {
namespace {

struct Sizes {
  std::uint64_t nodes = 20'000;
  std::uint64_t rows = 100'000;
  std::uint64_t ids = 1'000'000;
  std::uint64_t pairs = 1'000'000;
  std::uint64_t edges = 1'000'000;
};

std::uint64_t mix(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::vector<SageEdge> random_edges(std::uint64_t nodes, std::uint64_t count, std::uint64_t seed) {
  std::vector<SageEdge> edges(count);
  for (auto& e : edges) e = {mix(seed) % nodes, mix(seed) % nodes};
  return edges;
}

FeatureRows feature_rows(std::uint64_t nodes, std::uint64_t width) {
  FeatureRows rows(nodes, std::vector<float>(width));
  for (std::uint64_t v = 0; v < nodes; ++v) {
    for (std::uint64_t k = 0; k < width; ++k) rows[v][k] = std::sin(static_cast<float>(v * width + k) * 0.37f);
  }
  return rows;
}

struct Workload {
  std::vector<std::uint64_t> row_nodes, row_targets;
  std::vector<double> y;
};

Workload workload(std::uint64_t nodes, std::uint64_t rows) {
  Workload w;
  std::uint64_t seed = 5;
  for (std::uint64_t i = 0; i < rows; ++i) {
    const std::uint64_t s = mix(seed) % nodes, t = mix(seed) % nodes;
    w.row_nodes.push_back(s);
    w.row_targets.push_back(t);
    w.y.push_back(std::sin(static_cast<double>(s)) + 0.5 * std::cos(static_cast<double>(t)));
  }
  return w;
}

template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return seconds_since(start);
}

void graphsage_regressor(const Sizes& sizes, std::size_t threads) {
  const FeatureRows features = feature_rows(sizes.nodes, 8);
  const auto edges = random_edges(sizes.nodes, sizes.nodes * 5, 11);
  const Workload w = workload(sizes.nodes, sizes.rows);
  GraphSageConfig config;
  config.hidden_dims = {16};
  config.epochs = 3;
  for (bool pair : {false, true}) {
    auto regressor = check(standalone_graphsage_regressor_new(config, 8, StandaloneBoosterConfig{}), "new");
    const StandaloneRows rows{w.row_nodes, w.y,
                              pair ? std::optional<std::span<const std::uint64_t>>(w.row_targets) : std::nullopt,
                              std::nullopt};
    const double fit = timed([&] { check(standalone_graphsage_regressor_fit(regressor, features, edges, rows), "fit"); });
    const StandalonePredictRows predict_rows{w.row_nodes, rows.row_targets};
    const double predict =
        timed([&] { check(standalone_graphsage_regressor_predict(regressor, features, predict_rows), "predict"); });
    // The booster stage alone, on the design rows of the fitted encoder.
    const auto embeddings = check(graphsage_encode(regressor.encoder, features), "encode");
    double design = 0.0;
    std::vector<std::vector<double>> design_rows;
    design = timed([&] {
      design_rows = check(standalone_design_rows(embeddings, w.row_nodes, rows.row_targets, std::nullopt), "rows");
    });
    const double booster =
        timed([&] { check(standalone_fit_booster(regressor.booster_config, std::move(design_rows), w.y), "booster"); });
    std::printf("graphsage regressor %-4s threads=%-3zu fit %.3f s (booster %.3f s, %.0f%%; design rows %.4f s)  "
                "predict %.3f s  %.0f rows/s\n",
                pair ? "pair" : "node", threads, fit, booster, 100.0 * booster / fit, design, predict,
                static_cast<double>(sizes.rows) / predict);
  }
}

void node2vec_regressor(const Sizes& sizes, std::size_t threads) {
  const auto edges = random_edges(sizes.nodes, sizes.nodes * 5, 17);
  const Workload w = workload(sizes.nodes, sizes.rows);
  Node2VecConfig config;
  config.walks_per_node = 4;
  config.epochs = 1;
  auto regressor = check(standalone_node2vec_regressor_new(config, StandaloneBoosterConfig{}), "new");
  const StandaloneRows rows{w.row_nodes, w.y, std::nullopt, std::nullopt};
  const double fit =
      timed([&] { check(standalone_node2vec_regressor_fit(regressor, sizes.nodes, edges, rows, std::nullopt), "fit"); });
  const double predict = timed([&] { check(standalone_node2vec_regressor_predict(regressor, {w.row_nodes}), "predict"); });
  std::printf("node2vec regressor  node threads=%-3zu fit %.3f s  predict %.3f s  %.0f rows/s\n", threads, fit, predict,
              static_cast<double>(sizes.rows) / predict);
}

void embedding_regressor(const Sizes& sizes, std::size_t threads) {
  std::vector<std::uint64_t> ids(sizes.ids);
  std::vector<double> y(sizes.ids);
  std::uint64_t seed = 3;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    ids[i] = mix(seed) % (sizes.ids / 10);
    y[i] = std::sin(static_cast<double>(ids[i]) * 0.01);
  }
  auto regressor = check(standalone_embedding_regressor_new(16, GlobalMeanVector{}, 1, 1.0, StandaloneBoosterConfig{}),
                         "new");
  const double fit = timed([&] { check(standalone_embedding_regressor_fit(regressor, ids, y, std::nullopt), "fit"); });
  const double rows = timed([&] {
    check(standalone_embedding_regressor_design_rows(*regressor.table, ids, std::nullopt), "design rows");
  });
  const double predict =
      timed([&] { check(standalone_embedding_regressor_predict(regressor, ids, std::nullopt), "predict"); });
  std::printf("embedding regressor ids=%-8llu threads=%-3zu fit %.3f s (design rows %.4f s)  predict %.3f s  %.0f ids/s\n",
              static_cast<unsigned long long>(sizes.ids), threads, fit, rows, predict,
              static_cast<double>(sizes.ids) / predict);
}

void link_scores(const Sizes& sizes, std::size_t threads) {
  const FeatureRows rows = feature_rows(sizes.nodes, 16);
  std::vector<NodePair> pairs(sizes.pairs);
  std::uint64_t seed = 9;
  for (auto& p : pairs) p = {mix(seed) % sizes.nodes, mix(seed) % sizes.nodes};
  for (const char* name : {"cpu", "auto"}) {
    auto selection = select_backend_for_operation(name, AcceleratorOperation::PairScoring);
    if (!selection) continue;
    const double seconds = timed([&] { check(link_pair_scores(rows, pairs, *selection), "scores"); });
    std::printf("link scores         %-6s threads=%-3zu pairs=%llu %.3f s  %.0f pairs/s\n", selection->selected.c_str(),
                threads, static_cast<unsigned long long>(sizes.pairs), seconds,
                static_cast<double>(sizes.pairs) / seconds);
  }
}

void directional(const Sizes& sizes, std::size_t threads) {
  const FeatureRows rows = feature_rows(sizes.nodes, 32);
  const auto edges = random_edges(sizes.nodes, sizes.edges, 21);
  std::vector<float> weights(edges.size(), 1.5f), times(edges.size(), 2.0f);
  const double seconds = timed([&] {
    check(graph_directional_features(sizes.nodes, edges, rows, weights, times, "graph", std::nullopt, "cpu"), "features");
  });
  std::printf("directional         edges=%-8llu threads=%-3zu %.3f s  %.0f edges/s\n",
              static_cast<unsigned long long>(sizes.edges), threads, seconds,
              static_cast<double>(sizes.edges) / seconds);
}

}  // namespace
}  // namespace velquarion::bench

int main(int argc, char** argv) {
  using namespace velquarion;
  using namespace velquarion::bench;
  Sizes sizes;
  if (argc > 1 && std::strcmp(argv[1], "--quick") == 0) {
    sizes = {2'000, 10'000, 100'000, 100'000, 100'000};
  }
  for (std::size_t threads : {std::size_t{1}, processors_online()}) {
    ThreadPool pool(threads);
    pool.install([&] {
      graphsage_regressor(sizes, threads);
      node2vec_regressor(sizes, threads);
      embedding_regressor(sizes, threads);
      link_scores(sizes, threads);
      directional(sizes, threads);
    });
  }
  return 0;
}
