// Standalone graph models: the GraphSAGE regressor's fit and predict on 20k nodes with 100k rows
// in node and pair mode, the node2vec regressor, the embedding regressor on 1M ids (each fit with
// its encoder, design rows and booster stage timed alone, so their shares of a fit show), a
// GraphSAGE link predictor's predict_scores of 1M pairs on "cpu" and the default backend, and
// directional features of 1M edges × width 32; each with 1 thread and all threads.
//
//   bench_graph_standalone [--quick] [--only CASE]... [--threads 1,8] [--repeat N] [--design-rows DIR]
//
// `--quick` divides the sizes by ten; CASE is graphsage, node2vec, embedding, scores or
// directional; the design rows and booster stages alone are the best of N runs. `--design-rows DIR` writes each regressor's design rows and targets as float64 .npy
// files and the booster settings as booster.json, for graph_standalone_peer.py to fit LightGBM on.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench_support.h"
#include "common/pool.h"
#include "neural/graph_features/directional.h"
#include "neural/standalone/artifacts.h"
#include "neural/trainer/embedding_table_train.h"

namespace velquarion::bench {
namespace {

// The quick run in main assigns these by position, so a field added or moved here needs the same
// change in that list.
struct Sizes {
  std::uint64_t nodes = 20'000;
  std::uint64_t rows = 100'000;
  std::uint64_t ids = 1'000'000;
  std::uint64_t pairs = 1'000'000;
  std::uint64_t edges = 1'000'000;
};

// A SplitMix64 step: the state moves on by an odd constant and the shifts and products scramble a
// copy. The caller's state advances, so repeated calls walk a sequence that depends on the
// starting seed alone, and runs are comparable.
std::uint64_t mix(std::uint64_t& state) {
  state += 0x9e3779b97f4a7c15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

// Both ends are drawn independently, so self-loops and repeated edges can occur. The seed is taken
// by value: the same arguments give the same edges, and the caller's seed does not move. `nodes`
// must not be zero because of the modulo.
std::vector<SageEdge> random_edges(std::uint64_t nodes, std::uint64_t count, std::uint64_t seed) {
  std::vector<SageEdge> edges(count);
  for (auto& e : edges) e = {mix(seed) % nodes, mix(seed) % nodes};
  return edges;
}

// Deterministic features: with width 8, node 2 and column 3 hold sin(19 * 0.37).
FeatureRows feature_rows(std::uint64_t nodes, std::uint64_t width) {
  FeatureRows rows(nodes, std::vector<float>(width));
  for (std::uint64_t v = 0; v < nodes; ++v) {
    for (std::uint64_t k = 0; k < width; ++k) rows[v][k] = std::sin(static_cast<float>(v * width + k) * 0.37f);
  }
  return rows;
}

// Parallel columns: index i of all three vectors describes one row. Callers pass views of them, so
// a Workload must outlive the calls that read its rows.
struct Workload {
  std::vector<std::uint64_t> row_nodes, row_targets;
  std::vector<double> y;
};

// y depends on both s and t. In node mode the regressor is given s only, and rows that share s
// still differ through t, so its training error cannot reach zero; the pair mode sees both ends.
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

// Wall time on a steady clock, which clock adjustments do not disturb. The callers' lambdas drop
// their results inside f, so freeing a result counts towards its time.
template <class F>
double timed(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return seconds_since(start);
}

// A C-order float64 array in the .npy format (version 1.0: a header padded to 64 bytes).
void write_npy(const std::string& path, std::span<const double> values, std::uint64_t rows, std::uint64_t cols) {
  // cols == 0 stands for a one-dimensional array: 500 values give the shape (500,), while 500 rows
  // of 16 columns give (500, 16).
  std::string header = "{'descr': '<f8', 'fortran_order': False, 'shape': (" + std::to_string(rows) +
                       (cols == 0 ? std::string(",") : ", " + std::to_string(cols)) + "), }";
  // Ten bytes precede the header (six of magic, two of version, two of length) and a newline ends
  // it; together they must fill a multiple of 64. A 70-character header gives 80 % 64 = 16, so 47
  // spaces and the newline follow: 10 + 70 + 47 + 1 = 128.
  header.append(63 - (10 + header.size()) % 64, ' ');
  header.push_back('\n');
  std::ofstream out(path, std::ios::binary);
  // The length covers the padding and the newline, so it is taken only after both are appended. It
  // is stored low byte first.
  const std::uint16_t length = static_cast<std::uint16_t>(header.size());
  // The explicit count of 8 is needed because the last byte is zero, which would end a C string
  // early.
  out.write("\x93NUMPY\x01\x00", 8);
  out.put(static_cast<char>(length & 0xff));
  out.put(static_cast<char>(length >> 8));
  out << header;
  // The doubles go out as they lie in memory, which matches '<f8' on a little-endian host.
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size() * sizeof(double)));
  // A failed open leaves the stream failed and turns the writes into no-ops, so this one test
  // after them catches it too.
  if (!out) {
    std::fprintf(stderr, "writing %s failed\n", path.c_str());
    std::exit(1);
  }
}

// Joins the rows end to end into one C-order block. The column count comes from the first row, so
// all rows must have its width. The directory must already exist, as opening a file does not
// create it.
void write_design_rows(const std::string& dir, const char* name, const std::vector<std::vector<double>>& rows,
                       std::span<const double> y) {
  const std::uint64_t cols = rows.empty() ? 0 : rows.front().size();
  std::vector<double> values;
  values.reserve(rows.size() * cols);
  for (const auto& row : rows) values.insert(values.end(), row.begin(), row.end());
  write_npy(dir + "/" + name + ".x.npy", values, rows.size(), cols);
  write_npy(dir + "/" + name + ".y.npy", y, y.size(), 0);
}

// Writes the default-constructed settings, the same ones print_fit and the regressors here use, so
// a peer trains with equal parameters. A case that changes its booster settings would no longer
// match this file.
void write_booster_settings(const std::string& dir) {
  const StandaloneBoosterConfig c;
  std::ofstream out(dir + "/booster.json");
  out << "{\"n_estimators\": " << c.n_estimators << ", \"learning_rate\": " << c.learning_rate
      << ", \"max_depth\": " << c.max_depth << ", \"min_samples_leaf\": " << c.min_samples_leaf
      << ", \"min_gain\": " << c.min_gain << ", \"bins\": " << kStandaloneHistogramBins << "}\n";
}

// What each case receives. `threads` is only printed by the cases; the pool that main installs
// around them sets the real parallelism, so the two must be kept equal.
struct Run {
  Sizes sizes;
  std::size_t threads = 1;
  std::optional<std::string> design_rows_dir;  // set on the first thread count only
  std::size_t repeat = 1;
};

// The stages of one fit timed alone: the encoder's (or table's) training as the fit runs it, then
// on the fitted encoder's rows the design rows and the booster (dataset, binning and trees); what
// is left of the fit is the checks and the installation.
template <class Rows>
void print_fit(const Run& run, const char* name, double fit, double encoder, double predict, std::uint64_t rows_count,
               Rows&& make_rows, std::span<const double> y) {
  // Best of `repeat`: the stages alone are the figures set beside a peer.
  double design = 0.0, booster = 0.0;
  std::uint64_t width = 0;
  // Kept outside the loop so that the last repeat's model is still there for the training error
  // below.
  std::optional<Model> model;
  for (std::size_t k = 0; k < run.repeat; ++k) {
    std::vector<std::vector<double>> rows;
    // Rows are built anew in each repeat because the booster call takes them over by move.
    const double d = timed([&] { rows = check(make_rows(), "design rows"); });
    // Needs at least one row, and must be read before the move.
    width = rows.front().size();
    // Written between the two timed stages, so file output counts in neither, and before the move
    // empties the rows. One repeat is enough, as the files are written once.
    if (k == 0 && run.design_rows_dir) write_design_rows(*run.design_rows_dir, name, rows, y);
    const double b = timed(
        [&] { model = check(standalone_fit_booster(StandaloneBoosterConfig{}, std::move(rows), y), "booster"); });
    // The first repeat seeds the minimum; compared with the initial 0.0, no measured time could
    // ever win.
    design = k == 0 ? d : std::min(design, d);
    booster = k == 0 ? b : std::min(booster, b);
  }
  // The earlier rows were moved away, so they are built once more, untimed. The error printed is
  // that of the booster trained in this function, whereas the predict time was measured by the
  // caller on the full regressor.
  const auto fitted = check(standalone_predict_booster(*model, check(make_rows(), "design rows")), "predict");
  double squares = 0.0;
  for (std::size_t i = 0; i < y.size(); ++i) squares += (fitted[i] - y[i]) * (fitted[i] - y[i]);
  // Percent of the whole fit: 1.2 s of a 2.0 s fit is 60. The stages are separate measurements,
  // and design rows and booster are the best of several, so the shares need not add up and the
  // remainder printed as "other" absorbs the noise, even below zero.
  const auto share = [fit](double seconds) { return 100.0 * seconds / fit; };
  std::printf("%-14s rows=%-7llu width=%-2llu threads=%-2zu fit %6.3f s = encoder %6.3f (%2.0f%%) + design rows %.4f "
              "(%3.1f%%) + booster %6.3f (%2.0f%%) + other %6.3f | predict %.3f s %.0f rows/s | train rmse %.4f\n",
              name, static_cast<unsigned long long>(rows_count), static_cast<unsigned long long>(width), run.threads,
              fit, encoder, share(encoder), design, share(design), booster, share(booster),
              fit - encoder - design - booster, predict, static_cast<double>(rows_count) / predict,
              std::sqrt(squares / static_cast<double>(y.size())));
}

void graphsage_regressor(const Run& run) {
  const Sizes& sizes = run.sizes;
  // The width 8 is repeated in the calls that create the regressor and the lone encoder; all three
  // must agree.
  const FeatureRows features = feature_rows(sizes.nodes, 8);
  const auto edges = random_edges(sizes.nodes, sizes.nodes * 5, 11);
  const Workload w = workload(sizes.nodes, sizes.rows);
  GraphSageConfig config;
  config.hidden_dims = {16};
  config.epochs = 3;
  for (bool pair : {false, true}) {
    auto regressor = check(standalone_graphsage_regressor_new(config, 8, StandaloneBoosterConfig{}), "new");
    // Without row targets the regressor works on single nodes; with them each row is a pair of
    // nodes.
    const StandaloneRows rows{w.row_nodes, w.y,
                              pair ? std::optional<std::span<const std::uint64_t>>(w.row_targets) : std::nullopt,
                              std::nullopt};
    const double fit = timed([&] { check(standalone_graphsage_regressor_fit(regressor, features, edges, rows), "fit"); });
    const StandalonePredictRows predict_rows{w.row_nodes, rows.row_targets};
    const double predict =
        timed([&] { check(standalone_graphsage_regressor_predict(regressor, features, predict_rows), "predict"); });
    // Trains a second encoder from the same config, graph building included, and leaves the fitted
    // regressor untouched. The timed block ends with the encoder's fit, so computing embeddings is
    // not part of this figure.
    const double encoder = timed([&] {
      const HomogeneousGraph graph = check(graphsage_build_graph(features.size(), edges), "graph");
      GraphSageEncoder fresh = check(graphsage_new(config, 8), "encoder");
      check(graphsage_fit(fresh, graph, features), "encoder fit");
    });
    // Taken from the encoder the full fit trained, outside the timers, so the design rows below
    // are made of that fit's embeddings.
    const auto embeddings = check(graphsage_encode(regressor.encoder, features), "encode");
    print_fit(run, pair ? "graphsage-pair" : "graphsage-node", fit, encoder, predict, sizes.rows,
              [&] { return standalone_design_rows(embeddings, w.row_nodes, rows.row_targets, std::nullopt); }, w.y);
  }
}

void node2vec_regressor(const Run& run) {
  const Sizes& sizes = run.sizes;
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
  // Unlike the GraphSAGE case, the encode call is timed with the training here, so the encoder
  // shares of the two cases do not cover the same work.
  const double encoder = timed([&] {
    Node2VecEncoder fresh = check(node2vec_new(config, "cpu"), "encoder");
    check(node2vec_fit(fresh, sizes.nodes, edges, std::nullopt), "encoder fit");
    check(node2vec_encode(fresh), "encode");
  });
  const auto embeddings = check(node2vec_encode(regressor.encoder), "encode");
  print_fit(run, "node2vec-node", fit, encoder, predict, sizes.rows,
            [&] { return standalone_design_rows(embeddings, w.row_nodes, std::nullopt, std::nullopt); }, w.y);
}

void embedding_regressor(const Run& run) {
  const Sizes& sizes = run.sizes;
  std::vector<std::uint64_t> ids(sizes.ids);
  std::vector<double> y(sizes.ids);
  std::uint64_t seed = 3;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // Ids come from a range a tenth as large as the row count, so an id recurs about ten times:
    // 1,000,000 rows over 100,000 ids. y depends on the id alone. The count must be at least 10,
    // or the modulo is by zero.
    ids[i] = mix(seed) % (sizes.ids / 10);
    y[i] = std::sin(static_cast<double>(ids[i]) * 0.01);
  }
  // The 16, 1 and 1.0 reappear in another order in the embedding_table_train call below. Change
  // both together, or the encoder figure describes a different training from the fit's.
  auto regressor = check(standalone_embedding_regressor_new(16, GlobalMeanVector{}, 1, 1.0, StandaloneBoosterConfig{}),
                         "new");
  const double fit = timed([&] { check(standalone_embedding_regressor_fit(regressor, ids, y, std::nullopt), "fit"); });
  const double predict =
      timed([&] { check(standalone_embedding_regressor_predict(regressor, ids, std::nullopt), "predict"); });
  // The conversion of the targets to float is timed as part of the encoder.
  const double encoder = timed([&] {
    std::vector<float> targets(y.begin(), y.end());
    check(embedding_table_train(16, ids, targets, 1.0, GlobalMeanVector{}, 1, "cpu"), "table");
  });
  // The lambda dereferences the regressor's table, so it may run only after the fit above.
  print_fit(run, "embedding", fit, encoder, predict, sizes.ids,
            [&] { return standalone_embedding_regressor_design_rows(*regressor.table, ids, std::nullopt); }, y);
}

// predict_scores of a fitted GraphSAGE link predictor (a fresh encoding of the graph, then the
// scores), and the scoring step alone on the same embeddings.
void link_scores(const Run& run) {
  const Sizes& sizes = run.sizes;
  const FeatureRows features = feature_rows(sizes.nodes, 8);
  const auto edges = random_edges(sizes.nodes, sizes.nodes * 5, 11);
  std::vector<NodePair> pairs(sizes.pairs);
  std::uint64_t seed = 9;
  for (auto& p : pairs) p = {mix(seed) % sizes.nodes, mix(seed) % sizes.nodes};
  for (const char* name : {"cpu", "auto"}) {
    auto selection = select_backend_for_operation(name, AcceleratorOperation::PairScoring);
    // A backend that cannot be selected is skipped without a line. If "auto" resolves to "cpu",
    // two lines carry the same label.
    if (!selection) continue;
    GraphSageConfig config;
    config.epochs = 3;
    config.backend = *selection;
    auto predictor = check(standalone_graphsage_link_predictor_new(config, 8), "new");
    check(standalone_graphsage_link_predictor_fit(predictor, features, edges), "fit");
    const double seconds =
        timed([&] { check(standalone_graphsage_link_predictor_predict_scores(predictor, features, pairs), "scores"); });
    const auto embeddings = check(graphsage_encode(predictor.encoder, features), "encode");
    // Scores embeddings that are already computed, so the gap to predict_scores is roughly the
    // cost of encoding the graph. The printed pairs/s uses the longer time, encoding included.
    const double scoring = timed([&] { check(link_pair_scores(embeddings, pairs, *selection), "scoring"); });
    const std::string label = "scores-" + selection->selected;
    std::printf("%-14s pairs=%-7llu threads=%-2zu predict_scores %.3f s (scoring %.3f s)  %.0f pairs/s\n", label.c_str(),
                static_cast<unsigned long long>(sizes.pairs), run.threads, seconds, scoring,
                static_cast<double>(sizes.pairs) / seconds);
  }
}

// Only the feature call is timed; edges, weights and times are built before it, with one weight
// and one time per edge. The width 32 is also spelled out in the printed text.
void directional(const Run& run) {
  const Sizes& sizes = run.sizes;
  const FeatureRows rows = feature_rows(sizes.nodes, 32);
  const auto edges = random_edges(sizes.nodes, sizes.edges, 21);
  std::vector<float> weights(edges.size(), 1.5f), times(edges.size(), 2.0f);
  const double seconds = timed([&] {
    check(graph_directional_features(sizes.nodes, edges, rows, weights, times, "graph", std::nullopt, "cpu"), "features");
  });
  std::printf("%-14s edges=%-7llu threads=%-2zu width 32, %.3f s  %.0f edges/s\n", "directional",
              static_cast<unsigned long long>(sizes.edges), run.threads, seconds,
              static_cast<double>(sizes.edges) / seconds);
}

}  // namespace
}  // namespace velquarion::bench

// Parses the options, then runs the chosen cases once per thread count. Bad arguments return 2
// before any case starts.
int main(int argc, char** argv) {
  using namespace velquarion;
  using namespace velquarion::bench;
  // Line buffering shows each result as soon as it is printed, even when the output goes to a pipe
  // or a file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Run run;
  std::vector<std::string> only;
  std::vector<std::size_t> thread_counts{1, processors_online()};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option that lacks its value fails this test and falls through to the usage message.
    const bool has_value = i + 1 < argc;
    if (arg == "--quick") {
      run.sizes = {2'000, 10'000, 100'000, 100'000, 100'000};
    } else if (arg == "--only" && has_value) {
      only.emplace_back(argv[++i]);
    } else if (arg == "--threads" && has_value) {
      thread_counts.clear();
      // For "1,8" the first pass reads 1 and steps over the comma, the second reads 8 and stops at
      // the terminator. Text that is no number parses as 0 without advancing, so the zero check
      // below is also what keeps this loop from running forever.
      for (const char* p = argv[++i]; *p != '\0';) {
        char* end = nullptr;
        thread_counts.push_back(std::strtoull(p, &end, 10));
        p = *end == ',' ? end + 1 : end;
        if (thread_counts.back() == 0) {
          std::fprintf(stderr, "--threads takes positive counts separated by commas\n");
          return 2;
        }
      }
    } else if (arg == "--repeat" && has_value) {
      // Zero or text becomes 1, since print_fit needs at least one pass to have a model.
      run.repeat = std::max<std::size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--design-rows" && has_value) {
      run.design_rows_dir = argv[++i];
      write_booster_settings(*run.design_rows_dir);
    } else {
      std::fprintf(stderr, "usage: %s [--quick] [--only CASE]... [--threads 1,8] [--repeat N] [--design-rows DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  // Cases run in this table's order, whatever the order of the --only options, and a name that
  // matches no entry selects nothing.
  const std::pair<const char*, void (*)(const Run&)> cases[] = {
      {"graphsage", graphsage_regressor}, {"node2vec", node2vec_regressor}, {"embedding", embedding_regressor},
      {"scores", link_scores},           {"directional", directional},
  };
  for (std::size_t threads : thread_counts) {
    run.threads = threads;
    ThreadPool pool(threads);
    // Work inside the cases runs under this pool, which lives for one thread count only.
    pool.install([&] {
      for (const auto& [name, body] : cases) {
        if (only.empty() || std::find(only.begin(), only.end(), name) != only.end()) body(run);
      }
    });
    // Later thread counts must not write the design rows again.
    run.design_rows_dir.reset();
  }
  return 0;
}
