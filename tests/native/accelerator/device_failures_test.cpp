// The Metal and WebGPU paths when the device is missing, a compile fails or a read-back fails
// (through the test build's hooks), per-thread context reuse, slot growth, the one-time shared
// device, and the refusals at the device limits.
#include <cmath>
#include <thread>

#include "accelerator/dense_operations.h"
#include "accelerator/graph_programs.h"
#include "accelerator/operations.h"
#include "accelerator/tensor_operations.h"
#include "accelerator/test_hooks.h"
#include "support.h"

namespace velquarion {
namespace {

using Rows = std::vector<std::vector<float>>;
using U8 = std::vector<std::uint8_t>;
using U32 = std::vector<std::uint32_t>;
using F32 = std::vector<float>;
namespace hooks = test_hooks;

// Namespace-scope constants, so the captureless lambdas below, which run on other threads, can use
// them by name.
const BackendSelection kMetal = testing::selection_of("metal");
const BackendSelection kWebGpu = testing::selection_of("webgpu");

// Restores every hook, whatever the test did.
class DeviceHooks : public ::testing::Test {
 protected:
  // GoogleTest calls TearDown even after a failed assertion, so a test may end with its hooks
  // still set. The read-back test ends with a mapping failure armed, and the limits test with a
  // 64-byte buffer limit.
  void TearDown() override {
    hooks::set_metal_device_present(true);
    hooks::fail_metal_compile("", "");
    hooks::set_metal_max_buffer_length(0);
    hooks::fail_webgpu_mapping(0, hooks::MappingFailure::None);
    hooks::reset_shared_webgpu_device(true);
  }
};

// Metal contexts are cached per thread: each check that needs a fresh cache runs on its own thread.
template <class F>
void on_fresh_thread(F&& f) {
  // Joining before the return lets callers capture their locals by reference and read what the
  // thread wrote. It also ends the thread, and its per-thread cache with it, before the next check
  // starts. An exception that escapes f would call std::terminate.
  std::thread(std::forward<F>(f)).join();
}

// One call of every operation on a selection, each with small valid input; the messages.
std::vector<std::string> run_every_operation(const BackendSelection& s) {
  // Holds one entry per operation in call order, 14 in all. A success is recorded too, as "<no
  // error>", so the callers can compare the whole list without testing for results first.
  std::vector<std::string> errors;
  auto note = [&](const auto& result) { errors.push_back(testing::error_of(result)); };
  // p, m and v are updated in place by adamw_step and then reused by the training step, so they
  // must stay finite and of length 1. mlp needs (w + 2) × h + 1 values: with input width 1 and
  // hidden width 1 that is 4.
  F32 p{1}, m{0}, v{0}, mlp(4, 0.1f);
  note(dense_layer(s, Rows{{1}}, F32{1}, F32{0}));
  note(affine_scores(s, std::vector<std::vector<double>>{{1}}, std::vector<double>{0}, std::vector<double>{1},
                     std::vector<double>{0}));
  note(pair_sigmoid_scores(s, Rows{{1}}, std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 0}}));
  note(pairwise_squared_distances(s, Rows{{1}}, Rows{{2}}));
  note(csr_diffusion(s, U32{0, 1}, U32{0}, F32{1}, 1, F32{1}));
  note(csr_diffusion_backward(s, U32{0, 1}, U32{0}, F32{1}, 1, F32{1}, F32{1}));
  note(csr_row_softmax(s, U32{0, 1}, F32{1}));
  note(csr_row_softmax_backward(s, U32{0, 1}, F32{1}, F32{1}));
  note(layer_norm(s, F32{1}, 1, 1, F32{1}, F32{0}));
  note(adamw_step(s, p, m, v, F32{1}, 1, 0.1f, 0));
  // One-node graphs are the smallest valid ones. Opcode 0 is a plain leaf; in the training call
  // below, opcode 1 makes node 0 a parameter leaf that is also the loss.
  note(evaluate_scalar_graph(s, F32{1}, U8{0}, U32{0}, U32{0}));
  note(scalar_graph_train_step(s, F32{1}, U8{1}, U32{0}, U32{0}, U32{0}, 0, p, m, v, 1, 0.1f, 0));
  note(train_tanh_mlp(s, Rows{{1}}, F32{1}, 1, 1, 0.1f, mlp));
  // Takes a backend name instead of the selection, so the name is resolved again inside the call.
  // With a missing WebGPU adapter this entry therefore carries a resolution error, unlike the
  // others.
  note(vector_add_dispatch(s.selected, 4));
  return errors;
}

TEST_F(DeviceHooks, WithoutAMetalDeviceEveryMetalOperationFailsAndRetries) {
  // On a thread that had already used Metal, a cached context could answer and hide the missing
  // device.
  on_fresh_thread([] {
    hooks::set_metal_device_present(false);
    // The dispatch report must give this text as well, so "metal" still resolves while its device
    // is absent.
    for (const auto& error : run_every_operation(kMetal)) EXPECT_EQ(error, "no Metal device is available");
    // Pair scoring without pairs asks for no device.
    EXPECT_TRUE(pair_sigmoid_scores(kMetal, Rows{{1}}, {}).has_value());
    // Read after the loop above, so the difference below belongs to a single dense call. That call
    // has already failed once on this thread; a stored failure would leave the count unchanged.
    const auto lookups = hooks::metal_device_lookups();
    EXPECT_EQ(testing::error_of(dense_layer(kMetal, Rows{{1}}, F32{1}, F32{0})), "no Metal device is available");
    EXPECT_EQ(hooks::metal_device_lookups(), lookups + 1) << "a failure is not remembered";
    // Still the same thread: the operations must recover once the device is back, without needing
    // a fresh cache.
    hooks::set_metal_device_present(true);
    for (const auto& error : run_every_operation(kMetal)) EXPECT_EQ(error, "<no error>");
  });
}

TEST_F(DeviceHooks, CompileFailuresCarryTheirKernelsTexts) {
  struct Case {
    const char* source;
    const char* message;
    int uses = 1;  // operations of run_every_operation that compile this source
  };
  // A row that leaves out the last value gets uses = 1.
  const Case cases[] = {
      {"dense_layer_f32", "failed to compile Metal dense layer kernel: line 3: bad token", 2},  // and distances
      {"affine_scores_f32", "failed to compile Metal affine kernel: line 3: bad token"},
      {"pair_sigmoid_scores_f32", "failed to compile Metal pair scoring kernel: line 3: bad token"},
      {"vector_add_f32", "failed to compile Metal kernel: line 3: bad token"},
      {"layer_norm", "failed to compile Metal kernel layer_norm: line 3: bad token"},
      {"csr_edge_grad_f32", "failed to compile Metal kernel csr_edge_grad_f32: line 3: bad token"},
      {"scalar_graph", "failed to compile Metal scalar-graph kernel: line 3: bad token"},
      {"scalar_graph_training", "failed to compile Metal scalar-graph training kernels: line 3: bad token"},
      {"train_tanh_mlp_f32", "failed to compile Metal tanh-MLP training kernel: line 3: bad token"},
  };
  for (const auto& c : cases) {
    // Without a new thread for the row, kernels compiled while an earlier row ran could come from
    // the cache, and the armed compile failure would not be reached.
    on_fresh_thread([&] {
      hooks::fail_metal_compile(c.source, "line 3: bad token");
      const auto errors = run_every_operation(kMetal);
      // Whole messages are compared and the other operations' entries are not counted. Dense
      // layers and squared distances share one source and so one text, which gives that row its 2.
      EXPECT_EQ(std::count(errors.begin(), errors.end(), c.message), c.uses) << c.source;
      // Cleared on the same thread, so the second run shows that a failed compile leaves nothing
      // behind in the per-thread context.
      hooks::fail_metal_compile("", "");
      for (const auto& error : run_every_operation(kMetal)) EXPECT_EQ(error, "<no error>") << c.source;
    });
  }
}

TEST_F(DeviceHooks, CachedContextsArePerThreadAndPerCallKernelsAreNot) {
  // Runs the call twice on one new thread and returns the device lookups used. A result of 1 means
  // the second call reused the first one's context; 2 means both calls looked the device up.
  auto lookups_for = [](auto&& call) {
    std::uint64_t used = 0;
    on_fresh_thread([&] {
      // The counter carries on from earlier use, so only the difference is meaningful.
      const auto before = hooks::metal_device_lookups();
      call();
      call();
      used = hooks::metal_device_lookups() - before;
    });
    return used;
  };
  EXPECT_EQ(lookups_for([] { (void)dense_layer(kMetal, Rows{{1}}, F32{1}, F32{0}); }), 1u);
  EXPECT_EQ(lookups_for([] { (void)dense_layer(kMetal, Rows{{1}}, F32{1}, F32{0}); }), 1u) << "a second thread";
  // Layer norm keeps no context between calls, so both of its calls ask for the device.
  EXPECT_EQ(lookups_for([] { (void)layer_norm(kMetal, F32{1}, 1, 1, F32{1}, F32{0}); }), 2u);
}

TEST_F(DeviceHooks, ScalarGraphSlotsOnlyGrow) {
  // Builds n nodes in a row: a leaf, then nodes with opcode 11, which hands on its left operand.
  // chain(3) has ops {0, 11, 11} and left {0, 0, 1}, so the last node ends up with the leaf's 0.5.
  auto chain = [](std::size_t n) {
    struct Graph {
      F32 values;
      U8 ops;
      U32 left;
    } g{F32(n, 0.5f), U8(n, 11), U32(n, 0)};
    g.ops[0] = 0;
    for (std::size_t i = 1; i < n; ++i) g.left[i] = static_cast<std::uint32_t>(i - 1);
    return g;
  };
  // The three sizes must run on one thread, because the slots belong to that thread's context.
  on_fresh_thread([&] {
    auto evaluate = [&](std::size_t n) {
      const auto g = chain(n);
      const auto before = hooks::metal_buffers_created();
      // left serves as right as well: a unary node ignores its right operand, but the arrays must
      // have equal lengths.
      const auto values = evaluate_scalar_graph(kMetal, g.values, g.ops, g.left, g.left);
      EXPECT_TRUE(values.has_value());
      EXPECT_EQ(values->back(), 0.5f);
      return hooks::metal_buffers_created() - before;
    };
    // The order 100, 10, 200 matters: the first call fills the slots, the second fits into them,
    // and the third outgrows them, so all six are created again.
    EXPECT_EQ(evaluate(100), 6u);
    EXPECT_EQ(evaluate(10), 0u) << "the larger slots are kept";
    EXPECT_EQ(evaluate(200), 6u);
  });
}

TEST_F(DeviceHooks, MetalTrainingRefusesNonFiniteStateAndKeepsTheOldOne) {
  // loss = exp(exp(p)): its gradient overflows.
  F32 p{5}, m{0.5f}, v{0.25f};
  // Node 0 reads p[0] = 5, node 1 is exp(5) ≈ 148.4, and node 2, the loss, is exp(148.4) ≈ 10⁶⁴,
  // far above the float maximum of about 3.4 × 10³⁸.
  const auto result = scalar_graph_train_step(kMetal, F32{0, 0, 0}, U8{1, 6, 6}, U32{0, 0, 1}, U32{0, 0, 0},
                                              U32{0, 0, 0}, 2, p, m, v, 1, 0.1f, 0);
  EXPECT_EQ(testing::error_of(result), "Metal scalar-graph optimizer produced non-finite state");
  // The moments start at nonzero values, so a state that was overwritten or cleared would show up
  // here.
  EXPECT_EQ(p, F32{5});
  EXPECT_EQ(m, F32{0.5f});
  EXPECT_EQ(v, F32{0.25f});
}

TEST_F(DeviceHooks, WithoutAWebGpuAdapterTheFailureIsFinal) {
  // The reset comes before the counter is read, so the requests counted are those made with the
  // adapter missing.
  hooks::reset_shared_webgpu_device(false);
  const auto before = hooks::webgpu_adapter_requests();
  EXPECT_EQ(available_compute_backends(), (std::vector<std::string>{"cpu", "metal"}));
  // The name is given in upper case, yet the message quotes it in lower case: it is normalized
  // before availability is judged.
  EXPECT_EQ(testing::error_of(resolve_compute_backend("WEBGPU")),
            "requested compute backend \"webgpu\" is not available in this build; available backends: cpu, metal");
  EXPECT_EQ(resolve_compute_backend(std::nullopt)->selected, "metal");
  for (const auto& error : run_every_operation(kWebGpu)) {
    if (error.starts_with("requested compute backend")) continue;  // the dispatch report resolves first
    EXPECT_EQ(error, "failed to initialize the shared WebGPU device");
  }
  EXPECT_TRUE(pair_sigmoid_scores(kWebGpu, Rows{{1}}, {}).has_value());
  EXPECT_EQ(hooks::webgpu_adapter_requests(), before + 1) << "the adapter is requested once";
}

TEST_F(DeviceHooks, ConcurrentFirstUsesCreateOneDevice) {
  // An earlier test may already have created the shared device; without this reset neither thread
  // would be a first user.
  hooks::reset_shared_webgpu_device(true);
  const auto before = hooks::webgpu_devices_created();
  // Either thread may get there first. Listing the backends and running a kernel both need the
  // device, so the loser of the race has to pick up the winner's. Both are joined before the count
  // is read.
  std::thread probe([] { EXPECT_EQ(available_compute_backends().size(), 3u); });
  std::thread kernel([] { EXPECT_TRUE(dense_layer(kWebGpu, Rows{{1}}, F32{1}, F32{0}).has_value()); });
  probe.join();
  kernel.join();
  EXPECT_EQ(hooks::webgpu_devices_created(), before + 1);
}

TEST_F(DeviceHooks, ReadBackFailuresLeaveTheCallersStateWhole) {
  // The first argument is the number of read-backs that still succeed before the failure, so 0
  // fails the first one.
  hooks::fail_webgpu_mapping(0, hooks::MappingFailure::Error, "device lost");
  EXPECT_EQ(testing::error_of(dense_layer(kWebGpu, Rows{{1}}, F32{1}, F32{0})),
            "failed to map WebGPU readback buffer: device lost");
  hooks::fail_webgpu_mapping(0, hooks::MappingFailure::Disconnected);
  EXPECT_EQ(testing::error_of(layer_norm(kWebGpu, F32{1}, 1, 1, F32{1}, F32{0})), "WebGPU readback channel disconnected");

  // AdamW reads back parameters, then moments; a failure on the moments changes nothing.
  for (std::uint32_t successes : {0u, 1u, 2u}) {
    F32 p{1, 2}, m{0, 0}, v{0, 0};
    hooks::fail_webgpu_mapping(successes, hooks::MappingFailure::Error, "lost");
    EXPECT_EQ(testing::error_of(adamw_step(kWebGpu, p, m, v, F32{1, 1}, 1, 0.1f, 0)),
              "failed to map WebGPU readback buffer: lost");
    // With one or two successes some results had already arrived, and p must still hold {1, 2}:
    // nothing may be stored in the caller's vectors before the last read-back has succeeded.
    EXPECT_EQ(p, (F32{1, 2})) << successes;
    EXPECT_EQ(m, (F32{0, 0})) << successes;
  }
  // Failing after three successes means that a training step makes at least four read-backs.
  for (std::uint32_t successes : {1u, 2u, 3u}) {
    F32 p{1}, m{0}, v{0};
    hooks::fail_webgpu_mapping(successes, hooks::MappingFailure::Disconnected);
    EXPECT_EQ(testing::error_of(scalar_graph_train_step(kWebGpu, F32{1}, U8{1}, U32{0}, U32{0}, U32{0}, 0, p, m, v, 1,
                                                        0.1f, 0)),
              "WebGPU readback channel disconnected");
    EXPECT_EQ(p, F32{1}) << successes;
    EXPECT_EQ(m, F32{0}) << successes;
  }
}

TEST_F(DeviceHooks, DeviceLimitsAreRefusedByName) {
  // 524,281 rows need 65,536 workgroups of 8 rows.
  const Rows tall(524'281, std::vector<float>{1});
  EXPECT_EQ(testing::error_of(dense_layer(kWebGpu, tall, F32{1}, F32{0})),
            "WebGPU dispatch of (65536, 1, 1) workgroups exceeds the device limit of 65535 workgroups per dimension");
  // The CPU accepts the same input, so the refusal above comes from the device limit and not from
  // an input check.
  EXPECT_EQ(dense_layer(testing::selection_of("cpu"), tall, F32{1}, F32{0})->size(), tall.size());

  // 20 rows of one 4-byte float need 80 bytes, while the one-element weight and bias stay below
  // the limit.
  hooks::set_metal_max_buffer_length(64);
  EXPECT_EQ(testing::error_of(dense_layer(kMetal, Rows(20, F32{1}), F32{1}, F32{0})),
            "Metal buffer of 80 bytes exceeds the device's maximum buffer length of 64 bytes");
}

}  // namespace
}  // namespace velquarion
