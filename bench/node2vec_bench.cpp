// node2vec and embedding tables: walk seconds on 10k and 100k nodes (mean out-degree 10, default
// settings and dim 64) with 1, 2, 4 and all threads; SGD pairs per second on "cpu" and on the
// default backend; embedding_table_train on 1M observations over 100k ids (dim 16 and 64); the
// table checksum in MB/s; table file save and load. `--quick` runs the 10k sizes only; a part name
// (walks, sgd, device, tables) runs that part alone; `export DIR [N]` writes the N-node (10k) graph's
// edges and its default walks for the peer runs of node2vec_peers.py.
#include <algorithm>
#include <bit>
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
      // Best of three, as the peer run takes its walks.
      double seconds = 1e30;
      std::size_t count = 0;
      for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        count = node2vec_generate_walks<std::uint32_t>(graph, config).lengths.size();
        seconds = std::min(seconds, seconds_since(start));
      }
      std::printf("walks        n=%-7llu threads=%-3zu %.3f s  %.0f walks/s\n", static_cast<unsigned long long>(n), t,
                  seconds, static_cast<double>(count) / seconds);
    });
  }
}

// FNV-1a over the bits of the rows and the curve: a speed change must leave it as it was.
std::uint64_t digest(const Node2VecEncoder& encoder) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  auto add = [&](float x) {
    h ^= std::bit_cast<std::uint32_t>(x);
    h *= 0x100000001b3ULL;
  };
  for (const auto& row : encoder.embeddings) for (float x : row) add(x);
  for (float x : encoder.loss_curve) add(x);
  return h;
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
    std::printf("sgd          n=%-7llu backend=%-6s %.2f s  %.0f pairs/s (upper bound of pairs)  bits %016llx\n",
                static_cast<unsigned long long>(n), encoder.backend.selected.c_str(), seconds, pairs / seconds,
                static_cast<unsigned long long>(digest(encoder)));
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
  const std::string digest = *embedding_table_checksum(table.metadata, table.rows);
  const double megabytes = static_cast<double>(table.rows.size() * (8 + 4 * dim)) / 1e6;
  std::printf("checksum     dim=%-3llu %.0f MB/s\n", static_cast<unsigned long long>(dim),
              megabytes / seconds_since(start));
  const auto path = std::filesystem::temp_directory_path() / "velquarion_table_bench.json";
  start = std::chrono::steady_clock::now();
  check(save_embedding_table_file(path.string(), *embedding_table_artifact(table)), "save");
  const double save = seconds_since(start);
  start = std::chrono::steady_clock::now();
  check(load_embedding_table_file(path.string()), "load");
  std::printf("table file   dim=%-3llu save %.2f s  load %.2f s\n", static_cast<unsigned long long>(dim), save,
              seconds_since(start));
  std::filesystem::remove(path);
}

// One edge "source target" per line, then one walk per line (node ids separated by spaces).
void export_graph(const std::filesystem::path& directory, std::uint64_t n) {
  Node2VecConfig config;
  config.dim = 64;
  const auto edges = random_edges(n);
  const WalkGraph graph = check(build_walk_graph(n, edges, std::vector<float>(edges.size(), 1.0f)), "walk graph");
  const auto walked = node2vec_generate_walks<std::uint32_t>(graph, config);
  std::FILE* out = std::fopen((directory / "edges.txt").c_str(), "w");
  for (const auto& [s, t] : edges) std::fprintf(out, "%llu %llu\n", static_cast<unsigned long long>(s), static_cast<unsigned long long>(t));
  std::fclose(out);
  out = std::fopen((directory / "walks.txt").c_str(), "w");
  for (std::size_t i = 0; i < walked.lengths.size(); ++i) {
    for (std::uint64_t j = 0; j < walked.lengths[i]; ++j) {
      std::fprintf(out, j == 0 ? "%u" : " %u", walked.nodes[i * walked.stride + j]);
    }
    std::fputc('\n', out);
  }
  std::fclose(out);
}

}  // namespace
}  // namespace velquarion::bench

int main(int argc, char** argv) {
  using namespace velquarion;
  using namespace velquarion::bench;
  bool quick = false;
  std::string part;
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[a], "export") == 0 && a + 1 < argc) {
      export_graph(argv[a + 1], a + 2 < argc ? std::stoull(argv[a + 2]) : 10'000);
      return 0;
    } else {
      part = argv[a];
    }
  }
  auto runs = [&](const char* name) { return part.empty() || part == name; };
  const std::vector<std::size_t> threads{1, 2, 4, processors_online()};
  std::vector<std::uint64_t> sizes{10'000};
  if (!quick) sizes.push_back(100'000);
  Node2VecConfig config;
  config.dim = 64;
  for (std::uint64_t n : sizes) {
    if (runs("walks")) walks(n, threads);
    if (runs("sgd")) sgd(n, "cpu", config);
  }
  if (runs("device")) {
    // The default backend's batch graphs are evaluated node by node: a shorter run.
    Node2VecConfig device = config;
    device.walks_per_node = 1;
    device.walk_length = 4;
    device.epochs = 1;
    sgd(quick ? 1'000 : 10'000, "auto", device);
    sgd(quick ? 1'000 : 10'000, "cpu", device);
  }
  if (runs("tables")) {
    for (std::uint64_t dim : {16, 64}) tables(dim);
  }
  return 0;
}
