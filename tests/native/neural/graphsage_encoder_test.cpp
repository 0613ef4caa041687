// The homogeneous encoder: generator, construction, graphs, training, embedding, the size mends
// and the CPU/backend thresholds of its passes.
#include <algorithm>
#include <cmath>
#include <limits>

#include "accelerator/operations.h"
#include "common/pool.h"
#include "common/splitmix64.h"
#include "graphsage_support.h"

namespace velquarion::testing {
namespace {

// Checks the homogeneous encoder from its random numbers upwards: the generator, the negative
// draw, the initial weights, graph building, training, and embedding with or without a stored
// graph. Later tests build on earlier ones, since the weight test replays the generator and the
// gradient test is what gives the training results meaning. Failed calls are followed by checks
// that the encoder was left unchanged. The last tests run the same work on the CPU and on the
// selected backend, exactly equal below a work threshold and within a tolerance from there on.
TEST(GraphSageSplitMix, MatchesThePublishedOutputsFromStateZero) {
  SplitMix64 stream{0};
  EXPECT_EQ(stream.next(), 0xe220a8397b1dcdafULL);
  EXPECT_EQ(stream.next(), 0x6e789e6aa1b965f4ULL);
  EXPECT_EQ(stream.next(), 0x06c45d188009454fULL);
  EXPECT_EQ(stream.next(), 0xf88bb8a8724c81ecULL);
}

// The negative draw's integer remainder against the double remainder it replaces, at the points
// where a double stops holding every integer or rounds up to 2^64.
TEST(GraphSageNegativeDraw, EqualsTheDoubleRemainder) {
  // Up to 2^53 a double holds every integer; beyond it 2^53 + 1 rounds to 2^53 and 2^53 + 3 to
  // 2^53 + 4.
  constexpr std::uint64_t p53 = std::uint64_t{1} << 53;
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  // Near the top of the range doubles lie 2048 apart: `top - 1024` still rounds down to 2^64 −
  // 2048, while `top - 1023` is the halfway point and rounds up to 2^64, which no longer fits a
  // 64-bit integer. The fixed values sit on both sides of each such step.
  std::vector<std::uint64_t> draws = {0,        1,        2,         p53 - 1,       p53,       p53 + 1, p53 + 3,
                                      p53 * 3,  1ULL << 63, (1ULL << 63) + 1, top - 2048, top - 1024, top - 1023, top};
  SplitMix64 stream{7};
  for (int i = 0; i < 2000; ++i) draws.push_back(stream.next());
  // Node counts round as well. Drawing 2^53 among 2^53 + 1 nodes gives 0, because both become 2^53
  // as doubles, where a plain integer remainder would give 2^53.
  const std::uint64_t nodes[] = {1,       2,       3,          7,         20000,   (1ULL << 32) + 1, p53 - 1,
                                 p53,     p53 + 1, p53 + 3,    1ULL << 63, (1ULL << 63) + 1025,     top - 1024, top};
  for (std::uint64_t n : nodes) {
    for (std::uint64_t draw : draws) {
      // `fmod` itself is exact and its result lies below the divisor, so the cast back stays in
      // range; the rounding happens solely in the two conversions to double.
      const auto expected =
          static_cast<std::uint64_t>(std::fmod(static_cast<double>(draw), static_cast<double>(n)));
      // Stops at the first mismatch, as 14 node counts times 2014 draws could otherwise print
      // 28196 failures.
      ASSERT_EQ(sage_negative_candidate(draw, n), expected) << "draw " << draw << " among " << n;
    }
  }
}

TEST(GraphSageConstruction, InterleavesTheTwoMatricesAndCarriesTheStreamAcrossLayers) {
  auto encoder = *graphsage_new(small_config({2, 3}), 3);
  // Seeded once, outside the loop: the second layer continues where the first stopped. The first
  // layer maps 3 inputs to 2 outputs and uses 2 × 6 = 12 draws, so the next one begins at draw 13.
  SplitMix64 stream{small_config().seed};
  for (const GraphSageLayer& layer : encoder.layers) {
    for (std::size_t k = 0; k < layer.in_dim * layer.out_dim; ++k) {
      // The self weight takes the first draw of each pair and the neighbour weight the second.
      // Filling one matrix and then the other would give different weights for the same seed.
      EXPECT_EQ(layer.self_weight[k], sage_initial_weight(stream.next(), layer.in_dim));
      EXPECT_EQ(layer.neigh_weight[k], sage_initial_weight(stream.next(), layer.in_dim));
      // The bound shrinks with the input width; for 3 inputs it is 0.1 / √3, about 0.058.
      EXPECT_LE(std::fabs(layer.self_weight[k]), 0.1f / std::sqrt(static_cast<float>(layer.in_dim)));
    }
    // Biases start at zero and take nothing from the stream.
    EXPECT_EQ(layer.bias, std::vector<float>(layer.out_dim, 0.0f));
  }
  EXPECT_EQ(encoder.layers[1].in_dim, 2u);
  EXPECT_EQ(encoder.output_dim, 3u);
  EXPECT_EQ(graphsage_new(small_config({2, 3}), 3)->layers, encoder.layers);
  // Without hidden layers the output width is simply the input width.
  EXPECT_EQ(graphsage_new(small_config({}), 5)->output_dim, 5u);
}

TEST(GraphSageConstruction, RefusesInTheDocumentedOrder) {
  auto config = [](std::vector<std::uint64_t> hidden, std::uint64_t epochs = 1) {
    GraphSageConfig c = small_config(std::move(hidden), epochs);
    return c;
  };
  // 2^40 is a legal width by itself; it is the size of the resulting weight matrix that gets
  // refused, before anything that large is held.
  const std::uint64_t huge = std::uint64_t{1} << 40;
  // The first case has both a zero input width and a zero hidden width, and the input width is the
  // one reported.
  struct Case {
    const char* why;
    GraphSageConfig config;
    std::uint64_t input_dim;
    std::string expected;
  } cases[] = {
      {"input width first", config({0}), 0, "invalid argument: input feature dimension must be positive"},
      {"a zero width", config({4, 0}), 2, "invalid argument: hidden_dims must contain only positive values"},
      {"epochs beyond the loss curve", config({4}, std::uint64_t{1} << 31), 2, "invalid argument: epochs is too large"},
      {"weights that cannot be held", config({huge, huge}), 2,
       "invalid argument: input_dim 2 and hidden_dims entry 0 (1099511627776) give a layer of 2 × 1099511627776 "
       "weights too large to hold"},
  };
  for (const Case& c : cases) EXPECT_EQ(message(graphsage_new(c.config, c.input_dim)), c.expected) << c.why;
  // The largest accepted epoch count, one below the 2^31 refused in the table.
  EXPECT_EQ(message(graphsage_new(config({4}, (std::uint64_t{1} << 31) - 1), 2)), "ok");
}

TEST(GraphSageGraph, ChecksEndpointsSourceFirstAndKeepsTheEdgeList) {
  // Both ends of `bad_source` are out of range; the message names 7, so the source is checked
  // before the target.
  const std::vector<SageEdge> bad_target{{3, 9}}, bad_source{{7, 9}};
  EXPECT_EQ(message(graphsage_build_graph(5, bad_target)), "invalid argument: node id 9 exceeds graph size 5");
  EXPECT_EQ(message(graphsage_build_graph(5, bad_source)), "invalid argument: node id 7 exceeds graph size 5");
  EXPECT_EQ(message(graphsage_build_graph(0, {})),
            "invalid argument: node_count must be positive for a homogeneous graph");
  // Holds a repeated edge, targets out of order and a self edge. The edge list keeps all of it as
  // given, while the neighbours of node 1 become the sorted, distinct {0, 3}.
  const std::vector<SageEdge> edges{{1, 3}, {1, 0}, {1, 3}, {2, 2}};
  const auto graph = *graphsage_build_graph(4, edges);
  EXPECT_EQ(graph.edges, edges);
  EXPECT_EQ(std::vector<std::uint64_t>(graph.neighbors[1].begin(), graph.neighbors[1].end()),
            (std::vector<std::uint64_t>{0, 3}));
  // Node 0 is only a target, and edges are not mirrored, so it has no neighbours.
  EXPECT_TRUE(graph.neighbors[0].empty());
  // Adds each node to its own list, in sorted position. Node 2 already had an edge to itself and
  // still appears once.
  const NeighborLists loops = graphsage_neighbor_lists(graph.neighbors);
  EXPECT_EQ(std::vector<std::uint64_t>(loops[1].begin(), loops[1].end()), (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(std::vector<std::uint64_t>(loops[2].begin(), loops[2].end()), (std::vector<std::uint64_t>{2}));
}

TEST(GraphSageFit, EdgeCasesOfTheTrainingLoop) {
  const FeatureRows rows = ramp_rows(6, 3);
  {
    auto encoder = *graphsage_new(small_config({}, 4), 3);
    // With no layers the embedding is the input itself, and each epoch still records a loss of
    // zero.
    EXPECT_EQ(*graphsage_fit(encoder, *graphsage_build_graph(6, ring_edges(6)), rows), rows) << "no layers";
    EXPECT_EQ(encoder.loss_curve, std::vector<float>(4, 0.0f));
    EXPECT_EQ(*graphsage_encode(encoder, rows), rows);
  }
  {
    // With zero epochs a fit still returns embeddings, namely those of the initial weights.
    auto encoder = *graphsage_new(small_config({4}, 0), 3);
    const auto initial = *graphsage_encode_graph(encoder, *graphsage_build_graph(6, ring_edges(6)), rows);
    EXPECT_EQ(*graphsage_fit(encoder, *graphsage_build_graph(6, ring_edges(6)), rows), initial) << "epochs 0";
    EXPECT_TRUE(encoder.loss_curve.empty());
  }
  {
    auto encoder = *graphsage_new(small_config({4}, 3), 3);
    const auto before = encoder.layers;
    graphsage_fit(encoder, *graphsage_build_graph(6, {}), rows).value();
    // Without edges there is nothing to learn from: the curve still gets one zero per epoch, and
    // the weights, regularization included, do not move.
    EXPECT_EQ(encoder.loss_curve, std::vector<float>(3, 0.0f)) << "no edges";
    EXPECT_EQ(encoder.layers, before);
  }
  {
    auto encoder = *graphsage_new(small_config({4}, 2), 3);
    // A lone node has no other node to draw as a negative, so the loss comes from its self edge
    // alone and must still be positive and finite.
    const std::vector<SageEdge> loop{{0, 0}};
    graphsage_fit(encoder, *graphsage_build_graph(1, loop), ramp_rows(1, 3)).value();
    ASSERT_EQ(encoder.loss_curve.size(), 2u) << "one node draws no negatives";
    EXPECT_GT(encoder.loss_curve[0], 0.0f);
    EXPECT_LT(encoder.loss_curve[0], 1.0f);
  }
}

TEST(GraphSageFit, RefusesRowsBeforeChangingAnything) {
  auto encoder = *graphsage_new(small_config(), 3);
  const auto graph = *graphsage_build_graph(6, ring_edges(6));
  EXPECT_EQ(message(graphsage_fit(encoder, graph, ramp_rows(5, 3))), "invalid argument: expected 6 rows of features, got 5");
  FeatureRows ragged = ramp_rows(6, 3);
  ragged[4].pop_back();
  EXPECT_EQ(message(graphsage_fit(encoder, graph, ragged)), "invalid argument: row 4 has width 2, expected 3");
  // Checked after both refusals: neither a wrong row count nor a ragged row may leave a partial
  // loss curve or stored neighbour lists behind.
  EXPECT_TRUE(encoder.loss_curve.empty());
  EXPECT_FALSE(encoder.neighbor_lists.has_value());
  // The node count is compared with the rows before anything is sized by it.
  EXPECT_EQ(message(graphsage_fit_edges(encoder, 1'000'000'000'000ULL, {}, ramp_rows(3, 3))),
            "invalid argument: expected 1000000000000 rows of features, got 3");
  const std::vector<SageEdge> far{{0, 7}};
  // The edge list is no longer empty, yet the row count is still what gets reported.
  EXPECT_EQ(message(graphsage_fit_edges(encoder, 1'000'000'000'000ULL - 1 + 1, far, ramp_rows(3, 3))),
            "invalid argument: expected 1000000000000 rows of features, got 3");
  // Now count and rows agree, so the check moves on to the edge and finds target 7 among nodes 0
  // to 2.
  EXPECT_EQ(message(graphsage_fit_edges(encoder, 3, far, ramp_rows(3, 3))),
            "invalid argument: node id 7 exceeds graph size 3");
}

TEST(GraphSageFit, AnOverflowingFitFailsAndLeavesTheEncoderAsItWas) {
  GraphSageConfig config = small_config({4}, 1);
  auto encoder = *graphsage_new(config, 2);
  // 3e38 is just under the largest float, about 3.4e38, so its product with a feature of the same
  // size overflows to infinity.
  for (auto& w : encoder.layers[0].self_weight) w = 3e38f;
  const auto before = encoder.layers;
  FeatureRows rows(3, std::vector<float>{3e38f, 3e38f});
  const std::vector<SageEdge> none;
  EXPECT_EQ(message(graphsage_fit(encoder, *graphsage_build_graph(3, none), rows)),
            "invalid argument: GraphSAGE training produced non-finite embeddings");
  // A failed fit is all or nothing: weights and loss curve stay as they were before the call.
  EXPECT_EQ(encoder.layers, before);
  EXPECT_TRUE(encoder.loss_curve.empty());
}

TEST(GraphSageFit, IsBitIdenticalAtOneAndEightThreadsAndRepeatable) {
  const auto graph = *graphsage_build_graph(40, ring_edges(40));
  const FeatureRows rows = ramp_rows(40, 5);
  auto fit_on = [&](std::size_t threads) {
    // A pool of its own for each run, with encoder creation and training both inside `install`, so
    // the thread count is all that differs.
    ThreadPool pool(threads);
    return pool.install([&] {
      auto encoder = *graphsage_new(small_config({6, 4}, 4), 5);
      auto embeddings = *graphsage_fit(encoder, graph, rows);
      return std::make_tuple(embeddings, encoder.loss_curve, encoder.layers);
    });
  };
  const auto one = fit_on(1);
  // Exact equality over embeddings, losses and weights: how work is split among threads must not
  // change the order in which floats are summed.
  EXPECT_EQ(one, fit_on(8));
  EXPECT_EQ(one, fit_on(1));
  // Guards against a trivial pass, since a fit that did nothing would also be repeatable.
  EXPECT_NE(std::get<1>(one)[0], std::get<1>(one)[3]) << "training moves the loss";
}

// The weight gradients of Σ c·Z, Z the last activation, against central differences of the
// forward pass, for every weight whose two perturbations leave the hidden rectifiers alike.
void expect_gradients_match_differences(std::span<const SageLayerView> views, SageAdjacency adjacency,
                                        std::span<const float> x, std::size_t n) {
  // `forward_on` below runs a forward pass without this step, so it is preparation for the
  // gradient pass. The adjacency is taken by value and the caller's copy is not touched.
  adjacency.with_incoming();
  const BackendSelection cpu = cpu_backend_selection();
  // The views point into the encoder's own storage, so these writes change the weights that every
  // later pass reads.
  for (const SageLayerView& view : views) {
    for (float* matrix : view.matrices) {
      for (std::size_t k = 0; k < view.in * view.out; ++k) matrix[k] *= 10.0f;  // away from the kinks
    }
    for (std::size_t o = 0; o < view.out; ++o) view.bias[o] = 0.05f * static_cast<float>(o % 3);
  }
  std::vector<float> c(n * views.back().out);
  // A fixed pattern of 0.5, 0, −0.5, 0.25 and −0.25: mixed signs keep errors from cancelling
  // unnoticed. As f is the sum of c × Z, c is also its gradient with respect to Z, which is what
  // `sage_gradients` receives.
  for (std::size_t i = 0; i < c.size(); ++i) c[i] = 0.5f - 0.25f * static_cast<float>((i * 7) % 5);
  auto evaluate = [&] {
    const SageForwardPass pass = *sage_forward(x, n, views, adjacency, cpu);
    // Summed in double, because the two perturbed sums differ little and their difference is what
    // gets divided by 2h.
    double f = 0.0;
    for (std::size_t i = 0; i < c.size(); ++i) f += static_cast<double>(c[i]) * pass.activations.back()[i];
    std::vector<bool> rectified;
    // Leaves out the last layer and records, for each hidden unit, whether it was positive.
    for (std::size_t l = 0; l + 1 < pass.caches.size(); ++l) {
      for (float p : pass.caches[l].pre_activation) rectified.push_back(p > 0.0f);
    }
    return std::make_pair(f, rectified);
  };
  std::vector<SageLayerGradient> grads;
  // Taken before any weight is perturbed, so the gradients belong to the base point around which
  // the differences are measured.
  ASSERT_TRUE(sage_gradients(views, *sage_forward(x, n, views, adjacency, cpu), adjacency, c, cpu, grads));
  std::size_t checked = 0, total = 0;
  auto check = [&](float* w, float analytic) {
    // The saved value is assigned back afterwards; adding and subtracting h could leave a rounding
    // error that builds up over the weights.
    const float saved = *w, h = 1e-2f;
    *w = saved + h;
    const auto [up, up_mask] = evaluate();
    *w = saved - h;
    const auto [down, down_mask] = evaluate();
    *w = saved;
    ++total;
    // If a unit switched on or off between the two points, the difference straddles a kink and
    // does not estimate the derivative. The weight is skipped but stays in `total`.
    if (up_mask != down_mask) return;
    ++checked;
    // The tolerance is 0.01 absolute for gradients up to 1 and 1% relative above that.
    EXPECT_NEAR((up - down) / (2.0 * h), analytic, 1e-2 * std::max(1.0, std::fabs(static_cast<double>(analytic))));
  };
  for (std::size_t l = 0; l < views.size(); ++l) {
    const std::size_t size = views[l].in * views[l].out;
    for (std::size_t m = 0; m < views[l].matrices.size(); ++m) {
      // A layer's gradients lie in one array, matrix after matrix. In a 3 × 4 layer, entry 5 of
      // the second matrix is at 12 + 5 = 17.
      for (std::size_t k = 0; k < size; ++k) check(views[l].matrices[m] + k, grads[l].matrices[m * size + k]);
    }
    for (std::size_t o = 0; o < views[l].out; ++o) check(views[l].bias + o, grads[l].bias[o]);
  }
  // Makes sure the skipping cannot hollow out the test: more than three quarters of the weights
  // must really have been compared.
  EXPECT_GT(checked, total * 3 / 4);
}

TEST(GraphSagePropagation, GradientsMatchFiniteDifferencesThroughEveryLayer) {
  const std::size_t n = 7;
  const FeatureRows rows = ramp_rows(n, 3);
  std::vector<float> x;
  for (const auto& row : rows) x.insert(x.end(), row.begin(), row.end());
  {
    auto encoder = *graphsage_new(small_config({4, 3}), 3);
    const auto graph = *graphsage_build_graph(n, ring_edges(n));
    auto views = graphsage_layer_views(encoder.layers);
    expect_gradients_match_differences(views, SageAdjacency::of(n, 1, graphsage_neighbor_lists(graph.neighbors)), x, n);
  }
  {
    HeteroGraphSageConfig config;
    config.hidden_dims = {4, 3};
    auto encoder = *hetero_graphsage_new(config, 3, 2);
    std::vector<HeteroTypedEdge> edges;
    // Two relations with different steps, 1 and 3 around the ring, so that swapping their weights
    // or neighbour lists would show up in the gradients.
    for (std::uint64_t v = 0; v < n; ++v) {
      edges.push_back({v, (v + 1) % n, 0});
      edges.push_back({v, (v + 3) % n, 1});
    }
    const auto graph = *hetero_graph_from_edges(n, 2, edges);
    auto views = hetero_layer_views(encoder.layers);
    expect_gradients_match_differences(views, SageAdjacency::of(n, 2, graph.neighbor_tensor), x, n);
  }
}

TEST(GraphSageEncode, UsesTheFittedListsOnlyForTheFittedRowCount) {
  const auto graph = *graphsage_build_graph(6, ring_edges(6));
  const FeatureRows rows = ramp_rows(6, 3);
  auto encoder = *graphsage_new(small_config({4}, 2), 3);
  const auto fitted = *graphsage_fit(encoder, graph, rows);
  // No graph is passed, so the lists kept by the fit are used; six rows match the six nodes they
  // were made for.
  EXPECT_EQ(*graphsage_encode(encoder, rows), fitted);
  EXPECT_EQ(*graphsage_encode_graph(encoder, graph, rows), fitted);
  const FeatureRows five(rows.begin(), rows.begin() + 5);
  GraphSageEncoder unfitted_lists = encoder;
  unfitted_lists.neighbor_lists.reset();
  // Five rows do not fit the stored lists, so they are set aside instead of being cut down, and
  // the result equals that of an encoder without lists.
  EXPECT_EQ(*graphsage_encode(encoder, five), *graphsage_encode(unfitted_lists, five)) << "every node isolated";
  // Shows that the lists matter at all; otherwise the equalities above would prove nothing.
  EXPECT_NE(*graphsage_encode(unfitted_lists, rows), fitted);
  EXPECT_TRUE(graphsage_encode(encoder, {})->empty());
  // An explicit graph is stricter than stored lists: a mismatched row count is an error, with no
  // fallback.
  EXPECT_EQ(message(graphsage_encode_graph(encoder, graph, five)), "invalid argument: expected 6 rows of features, got 5");
}

TEST(GraphSageDefaults, MarketConfigurationIsTheDocumentedDefault) {
  const GraphSageConfig config = market_graphsage_config();
  EXPECT_EQ(config.hidden_dims, std::vector<std::uint64_t>{16});
  EXPECT_EQ(config.epochs, 20u);
  EXPECT_EQ(config.learning_rate, 0.05f);
  EXPECT_EQ(config.negative_samples, 4u);
  EXPECT_EQ(config.seed, 6491827049810084062ULL);
  EXPECT_TRUE(config.add_self_loop);
  EXPECT_EQ(config.l2_regularization, 1e-5f);
  EXPECT_EQ(config.backend, cpu_backend_selection());
  EXPECT_EQ(config.backend.selected, "cpu");
}

// One layer over n rows of width `in` with `out` outputs: the aggregation's work is n × in.
SageForwardPass forward_on(const BackendSelection& selection, std::size_t n, std::size_t in, std::size_t out) {
  GraphSageConfig config = small_config({out}, 0);
  config.backend = selection;
  auto encoder = *graphsage_new(config, in);
  std::vector<SageEdge> edges;
  // Gives each node one outgoing edge, so an input width of 1 makes the work equal to the node
  // count.
  for (std::uint64_t v = 0; v < n; ++v) edges.push_back({v, (v * 5 + 1) % n});
  const auto graph = *graphsage_build_graph(n, edges);
  const FeatureRows rows = ramp_rows(n, in, 0.01f);
  std::vector<float> flat;
  for (const auto& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  SageAdjacency adjacency = SageAdjacency::of(n, 1, graphsage_neighbor_lists(graph.neighbors));
  auto views = graphsage_layer_views(encoder.layers);
  return *sage_forward(flat, n, views, adjacency, selection);
}

TEST(GraphSagePropagation, SmallWorkStaysOnTheCpuAndLargeWorkAgreesWithIt) {
  const BackendSelection cpu = cpu_backend_selection();
  const BackendSelection metal = *resolve_compute_backend(std::string_view("metal"));
  // n rows of one input: n aggregation units, 16383 on the CPU whatever the selection, 16384 on it.
  const auto below_cpu = forward_on(cpu, 16383, 1, 1);
  const auto below_gpu = forward_on(metal, 16383, 1, 1);
  // One unit below the threshold both runs aggregate with the same CPU code, so equality is exact.
  // From 16384 on, the checks below allow 1e-5.
  EXPECT_EQ(below_cpu.caches[0].concatenated, below_gpu.caches[0].concatenated) << "aggregation on the CPU";
  const auto at_cpu = forward_on(cpu, 16384, 1, 1);
  const auto at_gpu = forward_on(metal, 16384, 1, 1);
  ASSERT_EQ(at_cpu.caches[0].concatenated.size(), at_gpu.caches[0].concatenated.size());
  for (std::size_t i = 0; i < at_cpu.caches[0].concatenated.size(); ++i) {
    EXPECT_NEAR(at_cpu.caches[0].concatenated[i], at_gpu.caches[0].concatenated[i], 1e-5f);
  }
  for (std::size_t i = 0; i < at_cpu.activations.back().size(); ++i) {
    EXPECT_NEAR(at_cpu.activations.back()[i], at_gpu.activations.back()[i], 1e-5f);
  }
}

TEST(GraphSagePropagation, BackendTrainingAgreesWithTheCpu) {
  const std::size_t n = 2100, in = 8;  // 16800 aggregation units
  std::vector<SageEdge> edges;
  for (std::uint64_t v = 0; v < n; ++v) {
    edges.push_back({v, (v * 7 + 3) % n});
    edges.push_back({v, (v + 1) % n});
  }
  const auto graph = *graphsage_build_graph(n, edges);
  const FeatureRows rows = ramp_rows(n, in, 0.05f);
  auto train = [&](const BackendSelection& selection) {
    // Widths 8 then 4 over two epochs, so the second epoch and the embeddings depend on gradients
    // and weight updates made under the chosen backend.
    GraphSageConfig config = small_config({8, 4}, 2);
    config.backend = selection;
    auto encoder = *graphsage_new(config, in);
    auto embeddings = *graphsage_fit(encoder, graph, rows);
    return std::make_pair(embeddings, encoder.loss_curve);
  };
  const auto cpu = train(cpu_backend_selection());
  const auto gpu = train(*resolve_compute_backend(std::string_view("metal")));
  // The loss may differ by 1% of its CPU value, since small rounding differences feed through the
  // updates.
  for (std::size_t e = 0; e < cpu.second.size(); ++e) EXPECT_NEAR(cpu.second[e], gpu.second[e], 1e-2f * cpu.second[e]);
  // Samples every 97th node, 22 of the 2100, across all four output columns.
  for (std::size_t v = 0; v < n; v += 97) {
    for (std::size_t f = 0; f < 4; ++f) EXPECT_NEAR(cpu.first[v][f], gpu.first[v][f], 1e-4f);
  }
}

}  // namespace
}  // namespace velquarion::testing
