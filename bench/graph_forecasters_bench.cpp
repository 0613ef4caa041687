// The graph forecasters' shared graph operations and the GraphWaveNet forecaster: csr_matvec and
// csr_transpose on 10^5 and 10^6 edges; GraphWaveNet fit (lookback 12, depth 3, horizon 12) and
// a 12-step forecast at 207, 883 and 4096 nodes × 2000 steps, on 1, 2, 4 threads and all cores.
// All on the CPU path.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_graph_forecasters [divisor] (steps divided by it).
//
// One run with divisor 4 (500 steps) on the shared 8-core machine under heavy load from seven other
// builds (ms at 1 / 2 / 4 / 8 threads; the thread scaling is not trustworthy under that load):
//   csr_matvec x100: 10^5 edges 20.9 / 17.5 / 16.4 / 25.6, 10^6 edges 226 / 122 / 107 / 106
//   csr_transpose: 10^5 edges 15.2 / 2.9 / 2.0 / 2.0, 10^6 edges 36.6 / 27.4 / 30.2 / 33.1
//   GraphWaveNet fit: 207 nodes 161 / 165 / 184 / 216, 883 nodes 1057 / 661 / 772 / 661,
//   4096 nodes 4610 / 4183 / 4309 / 4394; 12-step forecast 0.5, 2.3, 8 to 25
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "common/pool.h"
#include "geo_st/graph_wavenet.h"

namespace {

using namespace velquarion;
using bench::check;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;

// Each node feeds itself and `degree - 1` nodes further on, weights varying by edge.
CsrAdjacency banded_graph(std::size_t nodes, std::size_t degree) {
  CsrAdjacency graph;
  graph.indptr.push_back(0);
  for (std::size_t i = 0; i < nodes; ++i) {
    for (std::size_t d = 0; d < degree; ++d) {
      graph.indices.push_back((i + d * 7) % nodes);
      graph.data.push_back(1.0 + 0.1 * static_cast<double>((i + d) % 5));
    }
    graph.indptr.push_back(graph.indices.size());
  }
  return graph;
}

GraphTemporalFrame panel(std::size_t nodes, std::size_t steps) {
  GraphTemporalFrame frame;
  for (std::size_t i = 0; i < nodes; ++i) frame.node_ids.push_back(std::to_string(i));
  for (std::size_t t = 0; t < steps; ++t) {
    frame.timestamps.push_back(static_cast<std::int64_t>(t));
    std::vector<double> row(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      row[i] = 50.0 + 10.0 * std::sin(0.26 * static_cast<double>(t) + 0.01 * static_cast<double>(i)) +
               static_cast<double>((t * 31 + i * 17) % 13) * 0.3;
    }
    frame.target.push_back(std::move(row));
  }
  frame.adjacency = banded_graph(nodes, 6);
  frame.horizon = 12;
  frame.frequency = "5min";
  return frame;
}

void measure(const std::string& name, const std::function<void()>& work) {
  std::string line = fmt::format("{:<52}", name);
  for (std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{4}, processors_online()}) {
    auto pool = *ThreadPoolCache::global().get(threads);
    const auto start = Clock::now();
    pool->install(work);
    line += fmt::format(" {:>10.1f}", 1e3 * seconds_since(start));
  }
  std::puts(line.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t divisor = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1;
  std::puts("ms at 1, 2, 4 threads and all cores");
  for (std::size_t edges : {std::size_t{100'000}, std::size_t{1'000'000}}) {
    const CsrAdjacency graph = banded_graph(edges / 10, 10);
    std::vector<double> x(graph.node_count(), 0.5), out(graph.node_count());
    measure(fmt::format("csr_matvec, {} edges (x100)", edges), [&] {
      for (int r = 0; r < 100; ++r) csr_matvec(graph, x, out);
    });
    measure(fmt::format("csr_transpose, {} edges", edges), [&] { (void)csr_transpose(graph, graph.node_count()); });
  }
  const ComputeBackendSelection cpu = check(select_compute_backend_by_name("cpu"), "cpu");
  for (std::size_t nodes : {std::size_t{207}, std::size_t{883}, std::size_t{4096}}) {
    const GraphTemporalFrame frame = panel(nodes, std::max<std::size_t>(2000 / divisor, 40));
    const GraphWaveNetConfig config{12, 3, 8, 120, 0.02, 1e-4, cpu};
    GraphWaveNetForecaster model = check(graph_wavenet_new(config), "new");
    measure(fmt::format("GraphWaveNet fit, {} nodes x {} steps", nodes, frame.target.size()),
            [&] { check(graph_wavenet_fit(model, frame), "fit"); });
    measure(fmt::format("GraphWaveNet 12-step forecast, {} nodes", nodes),
            [&] { (void)check(graph_wavenet_predict(model, 12), "predict"); });
  }
  return 0;
}
