// Graph neural operator: rows T × nodes N × edges E around the 16384 row-edge threshold and well
// past it, "cpu" against the software device ("metal"): seconds per call, the largest difference
// of the future fields, and the synthetic benchmark's call time. `bench_neural_operator --repeat N`
// changes the calls per case.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "neural/operator/graph_operator.h"

using namespace velquarion;

namespace {

struct Case {
  std::size_t rows, nodes, edges;
};

struct Inputs {
  FieldMatrix field;
  FieldMatrix coordinates;
  std::vector<OperatorEdge> edges;
};

Inputs make_inputs(const Case& c) {
  Inputs in;
  in.field.assign(c.rows, std::vector<double>(c.nodes));
  for (std::size_t t = 0; t < c.rows; ++t) {
    for (std::size_t v = 0; v < c.nodes; ++v) in.field[t][v] = std::sin(0.01 * static_cast<double>(t) + 0.3 * v);
  }
  for (std::size_t v = 0; v < c.nodes; ++v) {
    in.coordinates.push_back({static_cast<double>(v % 37) / 37.0, static_cast<double>(v / 37) / 37.0});
  }
  for (std::uint64_t e = 0; e < c.edges; ++e) {
    in.edges.push_back({e % c.nodes, (e * 7919 + 1) % c.nodes, 0.1 + 0.01 * static_cast<double>(e % 9)});
  }
  return in;
}

double seconds_per_call(const char* backend, const Inputs& in, int repeat, GraphOperatorOutput& out) {
  const auto config = bench::check(graph_operator_config(backend, 0.35, 0.08), "config");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) {
    out = bench::check(graph_operator_diffuse(config, in.field, in.coordinates, in.edges, {}), "operator");
  }
  return bench::seconds_since(start) / repeat;
}

}  // namespace

int main(int argc, char** argv) {
  int repeat = 5;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0) repeat = std::max(1, std::atoi(argv[++i]));
  }
  // The first calls pay for the one-time device probe and setup; they are not measured.
  {
    const Inputs warm = make_inputs({64, 256, 256});
    GraphOperatorOutput ignored;
    seconds_per_call("cpu", warm, 1, ignored);
    seconds_per_call("metal", warm, 1, ignored);
  }
  const std::vector<Case> cases{
      {63, 256, 256}, {64, 256, 256}, {128, 1024, 4096}, {365, 2048, 8192}, {1000, 4096, 16384},
  };
  std::printf("%6s %6s %7s %12s %10s %10s %12s\n", "rows", "nodes", "edges", "rows*edges", "cpu s", "device s",
              "max |diff|");
  for (const Case& c : cases) {
    const Inputs in = make_inputs(c);
    GraphOperatorOutput host, device;
    const double cpu_seconds = seconds_per_call("cpu", in, repeat, host);
    const double device_seconds = seconds_per_call("metal", in, repeat, device);
    double diff = 0.0;
    for (std::size_t t = 0; t < c.rows; ++t) {
      for (std::size_t v = 0; v < c.nodes; ++v) {
        diff = std::max(diff, std::abs(host.future_field[t][v] - device.future_field[t][v]));
      }
    }
    std::printf("%6zu %6zu %7zu %12zu %10.5f %10.5f %12.3g\n", c.rows, c.nodes, c.edges, c.rows * c.edges,
                cpu_seconds, device_seconds, diff);
  }
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < repeat; ++i) bench::check(neural_operator_synthetic_benchmark(), "synthetic benchmark");
  std::printf("synthetic benchmark: %.1f us per call\n", 1e6 * bench::seconds_since(start) / repeat);
}
