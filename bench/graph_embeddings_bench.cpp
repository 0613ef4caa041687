// GraphSAGE-family training and embedding: homogeneous fits on 10k and 100k nodes (mean
// out-degree 10, input 32, hidden_dims [64, 32]), the relational encoder with 3 relations and
// HinSAGE with caps [10, 10, 10]; backend "cpu" and the default; threads 1, 2, 4 and all.
// Prints seconds per epoch and encode_graph nodes per second.
#include <cstdio>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/pool.h"
#include "common/splitmix64.h"
#include "neural/graphsage/hinsage.h"

namespace velquarion::bench {
namespace {

// kEpochs is both the epoch count given to each encoder and the divisor in the per-epoch figure,
// so the two must stay the same value.
constexpr std::uint64_t kDegree = 10, kInput = 32, kEpochs = 20;

// The stream restarts from a fixed seed on each call, so a given n yields the same matrix every
// time and runs stay comparable.
FeatureRows features(std::uint64_t n) {
  FeatureRows rows(n, std::vector<float>(kInput));
  SplitMix64 stream{7};
  for (auto& row : rows) {
    // The shift keeps the top 24 bits, which a float holds exactly, and the scale maps them into
    // [0, 1): the largest draw, 16777215, becomes about 0.99999994 and never rounds up to 1.
    for (float& x : row) x = static_cast<float>(stream.next() >> 40) * 0x1p-24f;
  }
  return rows;
}

// Gives every node exactly kDegree outgoing edges with random targets, so self-loops and repeated
// edges can occur. Both n and relations must be nonzero because they are used as moduli.
std::vector<HeteroTypedEdge> typed_edges(std::uint64_t n, std::uint64_t relations) {
  std::vector<HeteroTypedEdge> edges;
  edges.reserve(n * kDegree);
  SplitMix64 stream{11};
  for (std::uint64_t v = 0; v < n; ++v) {
    // Braced initialisers are evaluated left to right, so the target is drawn before the relation
    // and the edge list is reproducible.
    for (std::uint64_t d = 0; d < kDegree; ++d) edges.push_back({v, stream.next() % n, stream.next() % relations});
  }
  return edges;
}

template <class Fit, class Encode>
void report(const char* what, std::uint64_t n, const std::string& backend, std::size_t threads, Fit&& fit,
            Encode&& encode) {
  // The pool is built before the clock starts, so creating its threads is not counted.
  ThreadPool pool(threads);
  pool.install([&] {
    auto start = std::chrono::steady_clock::now();
    fit();
    // The whole fit call is averaged, one-time setup included: 5 s over 20 epochs prints 0.25
    // s/epoch.
    const double per_epoch = seconds_since(start) / kEpochs;
    start = std::chrono::steady_clock::now();
    // Encoding follows the fit because both callables share one encoder, and this times the
    // trained one.
    encode();
    const double rate = static_cast<double>(n) / seconds_since(start);
    std::printf("%-12s n=%-7llu backend=%-6s threads=%-3zu %.4f s/epoch  %.0f nodes/s\n", what,
                static_cast<unsigned long long>(n), backend.c_str(), threads, per_epoch, rate);
  });
}

}  // namespace
}  // namespace velquarion::bench

int main() {
  using namespace velquarion;
  using namespace velquarion::bench;
  // The last entry can repeat an earlier one: with 4 processors the 4-thread case runs twice.
  std::vector<std::size_t> threads{1, 2, 4, processors_online()};
  for (const std::string backend : {"cpu", "auto"}) {
    const BackendSelection selection =
        backend == "cpu" ? cpu_backend_selection() : default_backend_selection();
    for (std::uint64_t n : {10'000ULL, 100'000ULL}) {
      const FeatureRows rows = features(n);
      const auto typed = typed_edges(n, 3);
      std::vector<SageEdge> edges;
      // Dropping the relation leaves the same topology, so the homogeneous encoder sees the same
      // edges as the typed ones.
      for (const auto& e : typed) edges.push_back({e.source, e.target});
      const auto graph = check(graphsage_build_graph(n, edges), "graph");
      for (std::size_t t : threads) {
        GraphSageConfig config;
        config.hidden_dims = {64, 32};
        config.epochs = kEpochs;
        config.backend = selection;
        // A new encoder for each thread count keeps one run's training from carrying into the
        // next.
        auto encoder = check(graphsage_new(config, kInput), "encoder");
        report("homogeneous", n, selection.selected, t, [&] { check(graphsage_fit(encoder, graph, rows), "fit"); },
               [&] { check(graphsage_encode_graph(encoder, graph, rows), "encode"); });
      }
      const auto hetero_graph = check(hetero_graph_from_edges(n, 3, typed), "relational graph");
      for (std::size_t t : threads) {
        HeteroGraphSageConfig config;
        config.hidden_dims = {64, 32};
        config.epochs = kEpochs;
        config.backend = selection;
        auto encoder = check(hetero_graphsage_new(config, kInput, 3), "relational encoder");
        report("relational", n, selection.selected, t,
               [&] { check(hetero_graphsage_fit(encoder, hetero_graph, rows), "fit"); },
               [&] { check(hetero_graphsage_encode_graph(encoder, hetero_graph, rows), "encode"); });
      }
      // One node type, 0, is joined to itself by relations 0 to 2, matching the ids typed_edges
      // draws for three relations.
      const std::vector<EdgeTypeTriple> triples{{0, 0, 0}, {0, 1, 0}, {0, 2, 0}};
      const auto hin_graph =
          check(hinsage_validate_node_types(std::vector<std::uint64_t>(n, 0), 1, 3, triples, typed), "typed graph");
      for (std::size_t t : threads) {
        HinSageConfig config;
        config.hidden_dims = {64, 32};
        config.epochs = kEpochs;
        config.neighbor_samples = {10, 10, 10};
        config.backend = selection;
        auto encoder = check(hinsage_new(config, kInput, 1, triples), "HinSAGE encoder");
        report("hinsage", n, selection.selected, t, [&] { check(hinsage_fit(encoder, hin_graph, rows), "fit"); },
               [&] { check(hinsage_encode_graph(encoder, hin_graph, rows), "encode"); });
      }
    }
  }
  return 0;
}
