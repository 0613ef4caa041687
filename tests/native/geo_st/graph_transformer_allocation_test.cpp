// A training step of the graph transformer allocates nothing once its scratch has held a step of
// the same sizes, a kept scratch trains to the same bits as a fresh one, across a change of graph,
// and a fit's later long_short_fusion batch allocates nothing. The global allocation functions of
// this binary count the allocations of the thread that raised its own flag: what the step itself
// asks for, whatever other threads (the pool's, other tests' on a loaded machine) do meanwhile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "geo_st/graph_transformer/training_step.h"
#include "geo_st/graph_transformer/transformer_fit.h"
#include "support.h"

namespace {

thread_local bool counting = false;
thread_local std::uint64_t allocations = 0;
thread_local std::uint64_t allocated_bytes = 0;

void* counted_allocation(std::size_t size) {
  if (counting) {
    ++allocations;
    allocated_bytes += size;
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace velquarion {
namespace {

using testing::display_of;
using Profile = GraphTransformerProfile;

const ComputeBackendSelection kCpu = *select_compute_backend_by_name("cpu");

const CsrAdjacency kGraph{{0, 2, 3, 4}, {1, 2, 0, 1}, {0.6, 0.4, 1.0, 0.3}};
// Same sizes, other edges: the transposed graph must follow.
const CsrAdjacency kOtherGraph{{0, 1, 3, 4}, {2, 0, 2, 0}, {0.9, 0.2, 0.8, 0.5}};
const std::vector<std::vector<double>> kRows = {{0.1, -0.4, 0.9}, {0.5, 0.2, -0.3}, {-0.7, 0.8, 0.4}};
const std::vector<std::vector<double>> kTargets = {{0.3, 0.1, -0.2}, {0.6, -0.5, 0.0}};

TrainableGraphTransformerState state_of() { return *init_trainable_state({3, 4, 2, 24, 12, 3, 2, 2, 2}); }

struct Case {
  Profile profile;
  std::optional<std::uint64_t> held_out_expert;
};

// The training step's profiles, spatial_shift_graphon_moe also with an expert held out.
constexpr Case kCases[] = {{Profile::HeterogeneousMoe, std::nullopt},
                           {Profile::EfficientHighOrder, std::nullopt},
                           {Profile::GatedGraphTemporal, std::nullopt},
                           {Profile::SpatialShiftGraphonMoe, std::nullopt},
                           {Profile::SpatialShiftGraphonMoe, 1}};

std::string name_of(const Case& c) {
  return fmt::format("{} held out {}", graph_transformer_profile_python_name(c.profile),
                     c.held_out_expert.value_or(~std::uint64_t{0}));
}

TEST(GraphTransformerScratch, StepsAfterTheFirstAllocateNothing) {
  const auto hops = *csr_hop_distances(kGraph, 3);
  for (const Case& c : kCases) {
    auto state = state_of();
    const TrainingWindow window{c.profile, kRows, &kGraph, &hops, kTargets, c.held_out_expert, 4};
    TrainingScratch scratch;
    ASSERT_TRUE(train_batch_step(state, window, 0.01, 1e-5, kCpu, &scratch));
    allocations = 0;
    counting = true;
    bool trained = true;
    for (int step = 0; step < 3; ++step) {
      trained = trained && train_batch_step(state, window, 0.01, 1e-5, kCpu, &scratch).has_value();
    }
    counting = false;
    EXPECT_TRUE(trained);
    EXPECT_EQ(allocations, 0u) << name_of(c);
  }
}

// The accelerator allocates its own working memory; the step's single-precision copies of the
// tape, parameters and moments stay in the scratch's memory from step to step.
TEST(GraphTransformerScratch, AcceleratorStepsKeepTheirCopies) {
  const auto hops = *csr_hop_distances(kGraph, 3);
  const auto metal = *select_compute_backend_by_name("metal");
  for (const Case& c : kCases) {
    auto state = state_of();
    const TrainingWindow window{c.profile, kRows, &kGraph, &hops, kTargets, c.held_out_expert, 4};
    TrainingScratch scratch;
    ASSERT_TRUE(train_batch_step(state, window, 0.01, 1e-5, metal, &scratch));
    const auto& copies = scratch.accelerator;
    const std::vector<const void*> held = {copies.arrays.initial_values.data(), copies.arrays.opcodes.data(),
                                           copies.arrays.left.data(), copies.parameters.data(),
                                           copies.first_moment.data(), copies.second_moment.data()};
    EXPECT_EQ(copies.parameters.size(), state.parameters.size()) << name_of(c);
    for (int step = 0; step < 2; ++step) ASSERT_TRUE(train_batch_step(state, window, 0.01, 1e-5, metal, &scratch));
    EXPECT_EQ((std::vector<const void*>{copies.arrays.initial_values.data(), copies.arrays.opcodes.data(),
                                         copies.arrays.left.data(), copies.parameters.data(),
                                         copies.first_moment.data(), copies.second_moment.data()}),
              held)
        << name_of(c);
  }
}

TEST(GraphTransformerScratch, KeptScratchTrainsToTheSameBits) {
  const auto hops = *csr_hop_distances(kGraph, 3), other_hops = *csr_hop_distances(kOtherGraph, 3);
  for (const Case& c : kCases) {
    auto kept = state_of(), fresh = state_of();
    TrainingScratch scratch;
    for (int step = 0; step < 4; ++step) {
      const bool other = step % 2 == 1;
      const TrainingWindow window{c.profile, kRows, other ? &kOtherGraph : &kGraph, other ? &other_hops : &hops,
                                  kTargets, c.held_out_expert, static_cast<std::uint64_t>(step)};
      const auto a = train_batch_step(kept, window, 0.01, 1e-5, kCpu, &scratch);
      const auto b = train_batch_step(fresh, window, 0.01, 1e-5, kCpu);
      ASSERT_TRUE(a && b) << display_of(a) << display_of(b);
      EXPECT_EQ(*a, *b);
    }
    EXPECT_EQ(kept, fresh) << name_of(c);
  }
}

// A later batch of a long_short_fusion fit records every window into the tapes, adjoints and id
// lists the first batch sized, so it allocates nothing.
TEST(GraphTransformerScratch, FusionBatchesAfterTheFirstAllocateNothing) {
  auto frame = testing::ring_frame(3, 19, 2);
  frame.frequency = "Weekly";
  PaperGraphTransformerConfig config;
  config.profile = Profile::LongShortFusion;
  config.lookback = 8;
  config.hidden_size = 4;
  config.attention_heads = 2;
  config.experts = 2;
  config.periodicity = 4;
  config.recent_window = 4;
  config.epochs = 2;
  config.batch_size = 10;
  config.backend = kCpu;
  const auto adjacency = csr_row_normalized(frame.adjacency);
  const GeoStRows target = frame.target.nested();
  const LsttnSupervisedInputs inputs{&frame, &target, &adjacency, 2};
  auto state = *init_trainable_state({3, 4, 2, 4, 4, 8, 2, 2, 2});
  std::uint64_t done = 0;
  std::uint64_t batches = 0;
  // Counted on the thread that trains, which the pool may make another than this one.
  std::uint64_t counted = 0;
  std::uint64_t counted_bytes = 0;
  ::testing::internal::CaptureStderr();
  const auto trained = testing::on_threads(1, [&] {
    auto result = train_lsttn_supervised(state, config, inputs, kCpu, done, [&] {
      counting = ++batches == 1;
      if (batches == 1) allocations = allocated_bytes = 0;
      return GeoStResult<void>();
    });
    counting = false;
    counted = allocations;
    counted_bytes = allocated_bytes;
    return result;
  });
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(trained);
  EXPECT_EQ(batches, 2u);
  EXPECT_EQ(counted, 0u) << counted_bytes << " bytes";
}

}  // namespace
}  // namespace velquarion
