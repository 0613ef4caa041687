// node2vec and embedding tables: walk seconds on 10k and 100k nodes (mean out-degree 10, default
// settings and dim 64) with 1, 2, 4 and all threads; SGD pairs per second on "cpu" and on the
// default backend; embedding_table_train on 1M observations over 100k ids (dim 16 and 64); the
// table checksum in MB/s; table file save and load. `--quick` runs the 10k sizes only.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/pool.h"
#include "neural/node2vec/node2vec.h"
#include "neural/trainer/embedding_table_train.h"

namespace velquarion::bench {
namespace {

constexpr std::uint64_t kDegree = 10;

std::vector<Node2VecEdge> random_edges(std::uint64_t n) {
  std::vector<Node2VecEdge> edges;
  edges.reserve(n * kDegree);
  SplitMix64 stream{13};
  for (std::uint64_t v = 0; v < n; ++v) {
    for (std::uint64_t d = 0; d < kDegree; ++d) edges.push_back({v, stream.next() % n});
  }
  return edges;
}

void walks(std::uint64_t n, const std::vector<std::size_t>& threads) {
  Node2VecConfig config;
  config.dim = 64;
  const auto edges = random_edges(n);
  const WalkGraph graph = check(build_walk_graph(n, edges, std::vector<float>(edges.size(), 1.0f)), "walk graph");
  for (std::size_t t : threads) {
    ThreadPool pool(t);
    pool.install([&] {
      const auto start = std::chrono::steady_clock::now();
      const auto walked = node2vec_generate_walks<std::uint32_t>(graph, config);
      const double seconds = seconds_since(start);
      std::printf("walks        n=%-7llu threads=%-3zu %.3f s  %.0f walks/s\n", static_cast<unsigned long long>(n), t,
                  seconds, static_cast<double>(walked.lengths.size()) / seconds);
    });
  }
}

// Pairs per second of one whole fit (walks included) on one thread.
void sgd(std::uint64_t n, const std::string& backend, Node2VecConfig config) {
  const auto edges = random_edges(n);
  ThreadPool pool(1);
  pool.install([&] {
    auto encoder = check(node2vec_new(config, backend), "encoder");
    const auto start = std::chrono::steady_clock::now();
    check(node2vec_fit(encoder, n, edges, std::nullopt), "fit");
    const double seconds = seconds_since(start);
    const double pairs = static_cast<double>(n * config.walks_per_node) *
                         static_cast<double>(skipgram_pair_count(config.walk_length, config.window_size)) *
                         static_cast<double>(config.epochs);
    std::printf("sgd          n=%-7llu backend=%-6s %.2f s  %.0f pairs/s (upper bound of pairs)\n",
                static_cast<unsigned long long>(n), encoder.backend.selected.c_str(), seconds, pairs / seconds);
  });
}

void tables(std::uint64_t dim) {
  constexpr std::uint64_t kObservations = 1'000'000, kIds = 100'000;
  std::vector<std::uint64_t> ids(kObservations);
  std::vector<float> targets(kObservations);
  SplitMix64 stream{17};
  for (std::size_t i = 0; i < kObservations; ++i) {
    ids[i] = stream.next() % kIds;
    targets[i] = static_cast<float>(stream.next() >> 40) * 0x1p-24f;
  }
  auto start = std::chrono::steady_clock::now();
  const EmbeddingTable table = check(embedding_table_train(dim, ids, targets, 1.0, GlobalMeanVector{}, 3, "cpu"), "train");
  std::printf("table train  dim=%-3llu %.2f s\n", static_cast<unsigned long long>(dim), seconds_since(start));
  start = std::chrono::steady_clock::now();
  const std::string digest = embedding_table_checksum(table.metadata, table.rows);
  const double megabytes = static_cast<double>(table.rows.size() * (8 + 4 * dim)) / 1e6;
  std::printf("checksum     dim=%-3llu %.0f MB/s\n", static_cast<unsigned long long>(dim),
              megabytes / seconds_since(start));
  const auto path = std::filesystem::temp_directory_path() / "velquarion_table_bench.json";
  start = std::chrono::steady_clock::now();
  check(save_embedding_table_file(path.string(), embedding_table_artifact(table)), "save");
  const double save = seconds_since(start);
  start = std::chrono::steady_clock::now();
  check(load_embedding_table_file(path.string()), "load");
  std::printf("table file   dim=%-3llu save %.2f s  load %.2f s\n", static_cast<unsigned long long>(dim), save,
              seconds_since(start));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace velquarion::bench

int main(int argc, char** argv) {
  using namespace velquarion;
  using namespace velquarion::bench;
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::vector<std::size_t> threads{1, 2, 4, processors_online()};
  std::vector<std::uint64_t> sizes{10'000};
  if (!quick) sizes.push_back(100'000);
  Node2VecConfig config;
  config.dim = 64;
  for (std::uint64_t n : sizes) {
    walks(n, threads);
    sgd(n, "cpu", config);
  }
  // The default backend's batch graphs are evaluated node by node: a shorter run.
  Node2VecConfig device = config;
  device.walks_per_node = 1;
  device.walk_length = 4;
  device.epochs = 1;
  sgd(quick ? 1'000 : 10'000, "auto", device);
  sgd(quick ? 1'000 : 10'000, "cpu", device);
  for (std::uint64_t dim : {16, 64}) tables(dim);
  return 0;
}
