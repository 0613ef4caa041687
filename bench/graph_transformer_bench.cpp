// The graph transformer's training machinery: tape push and reverse-sweep rates, one
// train_batch_step per profile at 8, 32 and 207 nodes (hidden_size 16, lookback 12, horizon 12,
// 4 heads, 4 experts, graph order 2), the AdamW step over 10^4 to 10^7 parameters, to_json and
// from_json of a fitted 207-node forecaster and the reduction of 8 shard rounds of 10^6 shared
// values, all on one core on the CPU path. Recordings above the node limit are refused by the step and reported so.
// Then the fit's pieces: a pretraining window, the frozen representations of 32 windows (1 thread
// and all), an epoch of each profile at 207 nodes, a 12-step predict, historical_fits and the
// spatial-shift division at periodicity 24 and 168.
// Run: build with -DVELQUARION_BENCH=ON, then bench/bench_graph_transformer [max tape nodes] [part]
// (recordings above the bound are skipped; default 40 million, about 1.6 GB of tape and adjoints;
// part is steps, records, fit or fusion, all four without it), or
// bench/bench_graph_transformer 0 epoch PROFILE NODES WINDOWS THREADS for one epoch with its peak
// memory beside memory_telemetry_json() (figures in bench/README.md).
//
// One quiet run on the 8-core machine, load average about 2 (the step is the second of a fit,
// whose tape, adjoints and copies reuse the first one's memory, as every later step does):
//   tape push 10^7 nodes: 74 ms (136 M nodes/s); sweep: 71 ms (141 M nodes/s)
//   train_batch_step (ms, tape nodes):
//     heterogeneous_moe          N=8: 70 (5.1 M)    N=32: skipped (51 M)  N=207: refused (1.79 G)
//     efficient_high_order       N=8: 4.2 (0.26 M)  N=32: 12 (0.87 M)    N=207: 79 (5.3 M)
//     gated_graph_temporal       N=8: 3.3 (0.21 M)  N=32: 8.2 (0.67 M)   N=207: 61 (4.0 M)
//     spatial_shift_graphon_moe  N=8: 4.7 (0.34 M)  N=32: 34 (2.5 M)     N=207: skipped (80 M)
//   AdamW: 10^4 0.06 ms, 10^5 0.8 ms, 10^6 9 ms, 10^7 83 ms
// Against the same gated_graph_temporal step in a CPU deep-learning framework on one thread
// (bench/graph_transformer_peer.py, run from its own environment): 2.2, 2.8 and 6.2 ms at 8, 32
// and 207 nodes, so this step takes 1.5×, 2.9× and 9.8× its time.
// The fit's pieces: pretrain_lsttn_window at 207 nodes, 12 patches: 673 ms; frozen
// representations of 32 windows: 848 ms on 1 thread, 172 ms on 8; an epoch over 17 windows at 207
// nodes: efficient_high_order 1.4 s, gated_graph_temporal 1.0 s (the framework's epoch of the same
// network: 91 ms, 11×), spatial_shift_graphon_moe 55 s, heterogeneous_moe refused (1.79 G tape
// nodes); 12-step predict at 32 nodes 3.3 ms; historical_fits of 88 rows 261 ms; division of 207
// nodes over 2016 rows: 12 ms at periodicity 24, 604 ms at 168. A steady long_short_fusion batch
// of 32 windows at 16 nodes (hidden_size 8): 705 ms on 1 thread, 395, 270 and 141 ms on 2, 4 and
// 8 (5.0×; 4.8× and 6.0× in two other runs). An earlier run under heavy load: to_json of a fitted
// 207-node forecaster (13.2 MB) 51 ms, from_json 25 ms; reduce_shard_rounds of 8 rounds of 10^6
// shared values 1.5 s, 1.7× the time to read its rounds.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "common/pool.h"
#include "geo_st/graph_transformer/frozen_patches.h"
#include "geo_st/graph_transformer/lsttn_pretraining.h"
#include "geo_st/graph_transformer/spatial_shift_division.h"
#include "geo_st/graph_transformer/training_step.h"
#include "geo_st/graph_transformer/transformer_fit.h"
#include "geo_st/graph_transformer/transformer_predict.h"
#include "geo_st/graph_transformer/transformer_records.h"
#include "geo_st/graph_transformer/transformer_reports.h"

namespace {

using namespace velquarion;
using bench::check;
using bench::seconds_since;
using Clock = std::chrono::steady_clock;

// Each node feeds itself and two nodes further on, rows normalised.
CsrAdjacency banded_graph(std::size_t nodes) {
  CsrAdjacency graph;
  graph.indptr.push_back(0);
  for (std::size_t i = 0; i < nodes; ++i) {
    for (std::size_t d : {std::size_t{0}, std::size_t{1}, std::size_t{5}}) {
      graph.indices.push_back((i + d) % nodes);
      graph.data.push_back(1.0 / 3.0);
    }
    graph.indptr.push_back(graph.indices.size());
  }
  return graph;
}

void tape_rates() {
  constexpr std::size_t kNodes = 10'000'000;
  ScalarGraphTape tape;
  tape.reserve(kNodes);
  // A first recording touches the tape's pages; the timed one reuses them, as a training loop does.
  for (std::size_t i = 0; i < kNodes; ++i) tape_constant(tape, 0.0);
  tape.reset(false);
  const auto start = Clock::now();
  tape.leaf(ScalarOp::Parameter, 0, 0.5);
  tape.leaf(ScalarOp::Parameter, 1, -0.25);
  TapeId acc = tape_constant(tape, 0.0);
  // The network's mix: mostly products and sums (dense layers, attention), a few activations.
  while (tape.size() + 10 <= kNodes) {
    for (int k = 0; k < 4; ++k) acc = tape_add(tape, tape_mul(tape, tape.size() % 2, acc), acc);
    acc = tape_tanh(tape, acc);
    acc = tape_mul(tape, acc, 1);
  }
  const double push = seconds_since(start);
  std::vector<double> adjoint(kNodes, 1.0), gradient(2);
  const auto sweep_start = Clock::now();
  tape_backward_into(tape, acc, gradient, adjoint);
  const double sweep = seconds_since(sweep_start);
  const double n = static_cast<double>(tape.size());
  std::printf("tape push %zu nodes: %.1f ms (%.0f M nodes/s); sweep: %.1f ms (%.0f M nodes/s) [%g]\n", tape.size(),
              1e3 * push, n / push / 1e6, 1e3 * sweep, n / sweep / 1e6, gradient[0]);
}

void training_steps(std::uint64_t max_nodes) {
  const ComputeBackendSelection cpu = check(select_compute_backend_by_name("cpu"), "cpu selection");
  for (auto profile : {GraphTransformerProfile::HeterogeneousMoe, GraphTransformerProfile::EfficientHighOrder,
                       GraphTransformerProfile::GatedGraphTemporal, GraphTransformerProfile::SpatialShiftGraphonMoe}) {
    std::string line = fmt::format("{:<28}", graph_transformer_profile_python_name(profile));
    for (std::size_t nodes : {std::size_t{8}, std::size_t{32}, std::size_t{207}}) {
      auto state = check(init_trainable_state({nodes, 16, 4, 24, 12, 12, 12, 4, 2}), "state");
      const CsrAdjacency graph = banded_graph(nodes);
      const auto hops = check(csr_hop_distances(graph, nodes), "hop distances");
      std::vector<std::vector<double>> rows(12, std::vector<double>(nodes)), targets(12, std::vector<double>(nodes));
      for (std::size_t t = 0; t < 12; ++t) {
        for (std::size_t i = 0; i < nodes; ++i) {
          rows[t][i] = std::sin(0.3 * static_cast<double>(t) + 0.1 * static_cast<double>(i));
          targets[t][i] = std::sin(0.3 * static_cast<double>(t + 12) + 0.1 * static_cast<double>(i));
        }
      }
      const TrainingWindow window{profile, rows, &graph, &hops, targets, std::nullopt, 0};
      NetworkInput input;
      input.profile = profile;
      input.window = rows;
      input.adjacency = &graph;
      const auto tape_nodes = forward_tape_nodes(state, input).value_or(~std::uint64_t{0});
      if (tape_nodes > max_nodes && tape_nodes <= kMaxTapeNodes) {
        line += fmt::format("  N={}: skipped ({:.1f} M nodes)", nodes, static_cast<double>(tape_nodes) / 1e6);
        continue;
      }
      // The first step sizes the scratch; the timed second one runs as every later step of a fit.
      TrainingScratch scratch;
      auto loss = train_batch_step(state, window, 0.01, 1e-5, cpu, &scratch);
      const auto start = Clock::now();
      if (loss) loss = train_batch_step(state, window, 0.01, 1e-5, cpu, &scratch);
      if (!loss) {
        line += fmt::format("  N={}: refused ({:.2f} G nodes)", nodes, static_cast<double>(tape_nodes) / 1e9);
        continue;
      }
      line += fmt::format("  N={}: {:.1f} ms ({:.2f} M nodes)", nodes, 1e3 * seconds_since(start),
                          static_cast<double>(tape_nodes) / 1e6);
    }
    std::puts(line.c_str());
  }
}

void adamw_rates() {
  const ComputeBackendSelection cpu = check(select_compute_backend_by_name("cpu"), "cpu selection");
  std::string line = "AdamW:";
  for (std::size_t count : {std::size_t{10'000}, std::size_t{100'000}, std::size_t{1'000'000}, std::size_t{10'000'000}}) {
    TrainableGraphTransformerState state;
    state.parameters.assign(count, 0.01);
    state.first_moment.assign(count, 0.0);
    state.second_moment.assign(count, 0.0);
    std::vector<double> gradient(count);
    for (std::size_t i = 0; i < count; ++i) gradient[i] = std::sin(static_cast<double>(i));
    const auto start = Clock::now();
    check(adamw_segment_step(state, gradient, cpu, 0.01, 1e-5), "AdamW");
    line += fmt::format(" {}: {:.2f} ms", count, 1e3 * seconds_since(start));
  }
  std::puts(line.c_str());
}

// to_json and from_json of a fitted 207-node forecaster, and the reduction of 8 shard rounds of
// 10^6 shared parameters each (with their two moments).
void record_rates() {
  PaperGraphTransformerConfig config;
  config.profile = GraphTransformerProfile::GatedGraphTemporal;
  config.backend = check(select_compute_backend_by_name("cpu"), "cpu selection");
  auto forecaster = check(paper_transformer_new(config), "forecaster");
  const std::size_t nodes = 207;
  for (std::size_t i = 0; i < nodes; ++i) forecaster.node_ids.push_back("node-" + std::to_string(i));
  forecaster.frequency = "5min";
  forecaster.horizon = 12;
  forecaster.adjacency = banded_graph(nodes);
  auto state = check(init_trainable_state({nodes, 16, 4, 24, 12, 12, 12, 4, 2}), "state");
  for (std::size_t i = 0; i < state.parameters.size(); ++i) {
    state.first_moment[i] = 1e-3 * std::sin(static_cast<double>(i));
    state.second_moment[i] = 1e-6 * (1.5 + std::cos(static_cast<double>(i)));
  }
  forecaster.trainable_state = std::move(state);
  forecaster.history.assign(2000, std::vector<double>(nodes, 0.0));
  for (std::size_t t = 0; t < 2000; ++t) {
    for (std::size_t i = 0; i < nodes; ++i) forecaster.history[t][i] = std::sin(0.01 * static_cast<double>(t * nodes + i));
  }
  forecaster.owner_mask.assign(nodes, true);
  auto start = Clock::now();
  const std::string text = check(paper_transformer_to_json(forecaster), "to_json");
  const double write = seconds_since(start);
  start = Clock::now();
  const auto back = check(paper_transformer_from_json(text), "from_json");
  const double read = seconds_since(start);
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("207-node forecaster (%zu parameters, 2000 history rows), %.1f MB: to_json %.0f ms (%.0f MB/s), "
              "from_json %.0f ms (%.0f MB/s) [%zu]\n",
              forecaster.trainable_state->parameters.size(), mb, 1e3 * write, mb / write, 1e3 * read, mb / read,
              back.node_ids.size());

  std::vector<std::string> rounds;
  for (std::size_t r = 0; r < 8; ++r) {
    LsttnSharedRound round{1, "shard-" + std::to_string(r), 1.0 + static_cast<double>(r), 0, {}};
    for (std::size_t s = 0; s < 5; ++s) {
      LsttnSharedSegment segment{"segment-" + std::to_string(s), {}, {}, {}};
      for (std::size_t m = 0; m < 200'000; ++m) {
        const double x = std::sin(static_cast<double>(r * 1'000'000 + s * 200'000 + m));
        segment.parameters.push_back(x);
        segment.first_moment.push_back(1e-3 * x);
        segment.second_moment.push_back(1e-6 * x * x);
      }
      round.shared.segments.push_back(std::move(segment));
    }
    rounds.push_back(write_json(round));
  }
  start = Clock::now();
  for (const auto& text_of_round : rounds) check(read_json<LsttnSharedRound>(text_of_round), "round");
  const double parse = seconds_since(start);
  start = Clock::now();
  const auto reduced = check(reduce_shard_rounds(rounds, 0), "reduction");
  const double reduce = seconds_since(start);
  std::printf("reduce_shard_rounds, 8 rounds of 10^6 shared values: %.0f ms (reading the rounds alone %.0f ms; "
              "%.2fx) [%zu]\n",
              1e3 * reduce, 1e3 * parse, reduce / parse, reduced.size());
}

GraphTemporalFrame wave_frame(std::size_t nodes, std::size_t steps) {
  GraphTemporalFrame frame;
  for (std::size_t i = 0; i < nodes; ++i) frame.node_ids.push_back("node-" + std::to_string(i));
  for (std::size_t t = 0; t < steps; ++t) {
    frame.timestamps.push_back(static_cast<std::int64_t>(t));
    std::vector<double> row(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      row[i] = 5.0 + std::sin(0.26 * static_cast<double>(t) + 0.1 * static_cast<double>(i));
    }
    frame.target.push_back(std::move(row));
  }
  frame.adjacency = banded_graph(nodes);
  frame.horizon = 12;
  frame.frequency = "5min";
  return frame;
}

PaperGraphTransformerConfig bench_config(GraphTransformerProfile profile) {
  PaperGraphTransformerConfig config;
  config.profile = profile;
  config.epochs = 1;
  config.backend = check(select_compute_backend_by_name("cpu"), "cpu selection");
  return config;
}

// One pretraining window and the frozen representations of 32 windows at 207 nodes (threads 1 and
// all), an epoch of each profile at 207 nodes over 40 rows, a 12-step predict and the historical
// fits of a 32-node model, and the spatial-shift division of 207 nodes at periodicity 24 and 168.
void fit_and_forecast_rates() {
  const ComputeBackendSelection cpu = check(select_compute_backend_by_name("cpu"), "cpu selection");
  const std::size_t nodes = 207;
  const auto frame = wave_frame(nodes, 2016);
  const GeoStRows target = frame.target.nested();
  auto state = check(init_trainable_state({nodes, 16, 4, 24, 12, 12, 12, 4, 2}), "state");
  auto start = Clock::now();
  check(pretrain_lsttn_window(state, std::span(target).first(12), 12, cpu, 0.01, 1e-5), "pretraining");
  std::printf("pretrain_lsttn_window, 207 nodes, 12 patches: %.0f ms\n", 1e3 * seconds_since(start));

  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  for (std::size_t threads : {std::size_t{1}, cores}) {
    auto pool = ThreadPoolCache::global().get(threads);
    start = Clock::now();
    (*pool)->install([&] {
      for (std::size_t w = 0; w < 32; ++w) {
        check(frozen_patch_representations(state, std::span(target).subspan(w, 12), 12, nullptr), "frozen");
      }
    });
    std::printf("frozen patch representations of 32 windows, %zu threads: %.0f ms\n", threads,
                1e3 * seconds_since(start));
  }

  const auto short_frame = wave_frame(nodes, 40);
  for (auto profile : {GraphTransformerProfile::EfficientHighOrder, GraphTransformerProfile::GatedGraphTemporal,
                       GraphTransformerProfile::SpatialShiftGraphonMoe, GraphTransformerProfile::HeterogeneousMoe}) {
    auto forecaster = check(paper_transformer_new(bench_config(profile)), "forecaster");
    start = Clock::now();
    const auto fitted = paper_transformer_fit_default(forecaster, short_frame);
    std::printf("epoch of %s, 207 nodes, 17 windows: %s\n", graph_transformer_profile_python_name(profile).data(),
                fitted ? fmt::format("{:.0f} ms", 1e3 * seconds_since(start)).c_str()
                       : fitted.error().display().c_str());
  }

  auto small = check(paper_transformer_new(bench_config(GraphTransformerProfile::GatedGraphTemporal)), "forecaster");
  check(paper_transformer_fit_default(small, wave_frame(32, 100)), "fit");
  start = Clock::now();
  check(paper_transformer_predict(small, 12), "predict");
  std::printf("12-step predict, 32 nodes: %.1f ms\n", 1e3 * seconds_since(start));
  start = Clock::now();
  const auto fits = check(paper_transformer_historical_fits(small), "historical fits");
  std::printf("historical_fits, 32 nodes, %zu rows: %.0f ms\n", fits.second.size(), 1e3 * seconds_since(start));

  for (std::uint64_t periodicity : {24u, 168u}) {
    start = Clock::now();
    const auto labels = check(spatial_shift_graph_division(target, periodicity, 4), "division");
    std::printf("spatial-shift division, 207 nodes, 2016 rows, periodicity %llu: %.0f ms [%llu]\n",
                static_cast<unsigned long long>(periodicity), 1e3 * seconds_since(start),
                static_cast<unsigned long long>(labels.back()));
  }
}

// A supervised long_short_fusion batch of 32 windows at 16 nodes and hidden_size 8 (a 207-node
// window records over 10^8 tape nodes) on 1, 2, 4 and all threads: the fastest of the batches after
// the first (three epochs of one batch), which run as every later batch of a fit, in memory the
// first one sized, after the frozen cache. The first batch's time, with the cache, is shown apart.
void fusion_batch_rates() {
  auto config = bench_config(GraphTransformerProfile::LongShortFusion);
  config.hidden_size = 8;
  config.batch_size = 32;
  config.epochs = 4;
  const std::size_t nodes = 16;
  auto frame = wave_frame(nodes, 12 + 12 + 31);  // 32 windows
  frame.frequency = "weekly";
  const auto adjacency = csr_row_normalized(frame.adjacency);
  const auto initial = check(init_trainable_state({nodes, 8, 4, 24, 12, 12, 12, 4, 2}), "state");
  const GeoStRows target = frame.target.nested();
  const LsttnSupervisedInputs inputs{&frame, &target, &adjacency, 12};
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  std::string line = "long_short_fusion batch of 32 windows, 16 nodes (first batch with the cache):";
  double single = 0.0;
  for (std::size_t threads : {std::size_t{1}, std::size_t{2}, std::size_t{4}, cores}) {
    auto pool = ThreadPoolCache::global().get(threads);
    auto state = initial;
    std::uint64_t done = 0;
    std::vector<double> batches;
    auto last = Clock::now();
    (*pool)->install([&] {
      check(train_lsttn_supervised(state, config, inputs, config.backend, done,
                                   [&] {
                                     batches.push_back(seconds_since(last));
                                     last = Clock::now();
                                     return GeoStResult<void>();
                                   }),
            "supervised batches");
    });
    const double best = *std::min_element(batches.begin() + 1, batches.end());
    if (threads == 1) single = best;
    line += fmt::format(" {} threads {:.0f} ms ({:.1f}x, first {:.0f} ms);", threads, 1e3 * best, single / best,
                        1e3 * batches.front());
  }
  std::puts(line.c_str());
}

// One epoch of `profile` at `nodes` nodes over `windows` windows of the wave frame, every setting
// at its default but epochs 1, on `threads` threads; with the process's peak resident memory, the
// byte account of memory_telemetry_json() and the recording one window needs (nodes, their
// adjoints). One configuration per process, since the peak only grows.
void epoch_memory(const std::string& profile_name, std::size_t nodes, std::size_t windows, std::size_t threads) {
  const auto profile = graph_transformer_profile_from_python_name(profile_name).value();
  auto forecaster = check(paper_transformer_new(bench_config(profile)), "forecaster");
  const auto frame = wave_frame(nodes, 12 + 12 + windows - 1);
  auto state = check(init_trainable_state({nodes, 16, 4, 24, 12, 12, 12, 4, 2}), "state");
  const std::vector<std::vector<double>> rows(12, std::vector<double>(nodes));
  NetworkInput input;
  input.profile = profile;
  input.window = rows;
  input.adjacency = &frame.adjacency;
  const auto tape_nodes = forward_tape_nodes(state, input).value_or(~std::uint64_t{0});
  auto pool = ThreadPoolCache::global().get(threads);
  const auto start = Clock::now();
  GeoStResult<void> fitted;
  (*pool)->install([&] { fitted = paper_transformer_fit_default(forecaster, frame); });
  const double elapsed = seconds_since(start);
  const double peak_mb = bench::peak_rss_megabytes() * 1.048576;
  if (!fitted) {
    std::printf("%s N=%zu, %zu windows, %zu threads: %s\n", profile_name.c_str(), nodes, windows, threads,
                fitted.error().display().c_str());
    return;
  }
  const auto telemetry = check(paper_transformer_memory_telemetry(forecaster), "telemetry");
  std::printf("%s N=%zu, %zu windows, %zu threads: epoch %.3f s, peak %.0f MB, telemetry total %.1f MB "
              "(activation_tape_bytes %.1f MB), one window's recording %.1f M nodes = %.0f MB with adjoints\n",
              profile_name.c_str(), nodes, windows, threads, elapsed, peak_mb,
              static_cast<double>(telemetry.total_accounted_bytes) / 1e6,
              static_cast<double>(telemetry.activation_tape_bytes) / 1e6, static_cast<double>(tape_nodes) / 1e6,
              static_cast<double>(tape_nodes) * 40 / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t max_nodes = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 40'000'000;
  // A second argument runs one part alone: steps, records, fit or fusion.
  const std::string part = argc > 2 ? argv[2] : "";
  const auto runs = [&](const char* name) { return part.empty() || part == name; };
  if (runs("steps")) {
    tape_rates();
    training_steps(max_nodes);
    adamw_rates();
  }
  if (runs("records")) record_rates();
  if (runs("fit")) fit_and_forecast_rates();
  if (runs("fusion")) fusion_batch_rates();
  // epoch PROFILE NODES WINDOWS THREADS: one epoch with its memory, alone.
  if (part == "epoch" && argc > 6) {
    epoch_memory(argv[3], std::strtoull(argv[4], nullptr, 10), std::strtoull(argv[5], nullptr, 10),
                 std::strtoull(argv[6], nullptr, 10));
  }
  return 0;
}
