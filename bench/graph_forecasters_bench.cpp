// The graph forecasters' shared graph operations and the four forecasters: csr_matvec and
// csr_transpose on 10^5 and 10^6 edges; GraphWaveNet fit (lookback 12, depth 3, horizon 12) and
// a 12-step forecast at 207, 883 and 4096 nodes × 2000 steps; DCRNN (K = 2, U = 8 and U = 64),
// STAEformer (lookback 12, 4 heads) and propagation-delay fits plus 12-step forecasts at 207 and
// 883 nodes × 2000 steps, and the DCRNN backtest at 883 nodes; on 1, 2, 4 threads and all cores.
// All on the CPU path.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_graph_forecasters [divisor] (steps divided by it).
//
// One run with divisor 4 (500 steps) on the shared 8-core machine under heavy load from seven other
// builds (ms at 1 / 2 / 4 / 8 threads; the thread scaling is not trustworthy under that load):
//   csr_matvec x100: 10^5 edges 20.9 / 17.5 / 16.4 / 25.6, 10^6 edges 226 / 122 / 107 / 106
//   csr_transpose: 10^5 edges 15.2 / 2.9 / 2.0 / 2.0, 10^6 edges 36.6 / 27.4 / 30.2 / 33.1
//   GraphWaveNet fit: 207 nodes 161 / 165 / 184 / 216, 883 nodes 1057 / 661 / 772 / 661,
//   4096 nodes 4610 / 4183 / 4309 / 4394; 12-step forecast 0.5, 2.3, 8 to 25
// One run with divisor 8 (250 steps), load average 22 on the 8 cores (so again no thread scaling
// shows), ms at 1 / 2 / 4 / 8 threads, fit plus 12-step forecast:
//   DCRNN U = 8: 207 nodes 1421 / 795 / 1080 / 954, 883 nodes 3898 / 3412 / 4174 / 4450
//   DCRNN U = 64: 207 nodes 16011 / 19087 / 21017 / 14415, 883 nodes 56887 / 58639 / 65967 / 64383
//   STAEformer: 207 nodes 1000 / 687 / 850 / 1080, 883 nodes 6599 / 4778 / 5911 / 6935
//   propagation delay: 207 nodes 1.4 / 1.6 / 1.5 / 1.4, 883 nodes 6.5 / 9.5 / 5.0 / 5.6
//   DCRNN U = 8 backtest at 883 nodes: 4960 / 5063 / 3880 / 3369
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
#include "geo_st/dcrnn.h"
#include "geo_st/graph_wavenet.h"
#include "geo_st/propagation_delay.h"
#include "geo_st/staeformer.h"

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
  for (std::size_t nodes : {std::size_t{207}, std::size_t{883}}) {
    const GraphTemporalFrame frame = panel(nodes, std::max<std::size_t>(2000 / divisor, 40));
    const std::size_t steps = frame.target.size();
    for (std::uint64_t units : {std::uint64_t{8}, std::uint64_t{64}}) {
      DcrnnForecaster model = check(dcrnn_new({2, units, 160, 0.03, 1.0, 0.2, 1e-4, cpu}), "new");
      measure(fmt::format("DCRNN U={} fit + 12-step forecast, {} x {}", units, nodes, steps), [&] {
        check(dcrnn_fit(model, frame), "fit");
        (void)check(dcrnn_predict(model, 12), "predict");
      });
    }
    STAEformerForecaster attention = check(staeformer_new({12, 4, 8, 120, 0.02, 1e-4, cpu}), "new");
    measure(fmt::format("STAEformer fit + 12-step forecast, {} x {}", nodes, steps), [&] {
      check(staeformer_fit(attention, frame), "fit");
      (void)check(staeformer_predict(attention, 12), "predict");
    });
    DelayAwareGraphTransformer delay = check(propagation_delay_new({12, {}, 1e-6, cpu}), "new");
    measure(fmt::format("propagation delay fit + 12-step forecast, {} x {}", nodes, steps), [&] {
      check(propagation_delay_fit(delay, frame), "fit");
      (void)check(propagation_delay_predict(delay, 12), "predict");
    });
    if (nodes == 883) {
      const DcrnnForecaster model = check(dcrnn_new({2, 8, 160, 0.03, 1.0, 0.2, 1e-4, cpu}), "new");
      measure(fmt::format("DCRNN U=8 backtest, {} x {}", nodes, steps),
              [&] { (void)check(dcrnn_backtest(model, frame, steps - 12), "backtest"); });
    }
  }
  return 0;
}
