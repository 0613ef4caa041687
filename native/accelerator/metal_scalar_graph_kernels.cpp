// Metal scalar-graph evaluation and training step (level by level, per-thread contexts with
// reusable buffer slots) and tanh-MLP training (one GPU thread, context made per call).
#include <cmath>

#include "accelerator/device_arithmetic.h"
#include "accelerator/metal_context.h"
#include "accelerator/metal_kernels.h"
#include "accelerator/metal_shaders.h"

namespace velquarion {
namespace {

using metal::Dim3;
using metal::KernelArguments;

// Lower bound for divisors in the backward kernel, taken from the shared arithmetic header.
constexpr float kTiny = kScalarGraphTiny;

// The opcodes whose right operand counts. For the others, the forward kernel and the level builder
// never follow the right index, so it may hold anything.
bool two_operands(std::uint32_t opcode) { return opcode == 2 || opcode == 3 || opcode == 4 || opcode == 10; }

// ---- Kernels -----------------------------------------------------------------------------------

// Bindings shared by the forward and backward passes: 0 values, 1 opcodes, 2 left, 3 right,
// 4 schedule, 5 the level's offset into the schedule.
std::uint64_t scheduled_node(const KernelArguments& a, Dim3 thread) {
  // A thread number is relative to its level. With a level offset of 5, thread 2 handles the node
  // in schedule entry 7. The offset is widened first so the sum cannot wrap.
  return a.u32(4, std::uint64_t{a.constant_u32(5)} + thread.x);
}

void evaluate_scalar_graph_f32(const KernelArguments& a, Dim3 thread) {
  const std::uint64_t node = scheduled_node(a, thread);
  const std::uint32_t op = a.u8(1, node);
  // Operands lie in shallower levels, so no thread reads a value that another thread of the same
  // launch is writing, although both use binding 0.
  const float x = a.f32(0, a.u32(2, node));
  const float y = two_operands(op) ? a.f32(0, a.u32(3, node)) : 0.0f;
  float value;
  // If the helper reports no value for the opcode, the node keeps what was uploaded for it.
  if (scalar_node_value(op, x, y, value)) a.set_f32(0, node, value);
}

void backward_scalar_graph_f32(const KernelArguments& a, Dim3 thread) {
  const std::uint64_t node = scheduled_node(a, thread);
  // Deeper levels run first in this pass, so everything that uses this node has already added its
  // share and g is complete.
  const float g = a.f32(6, node);
  const std::uint64_t lhs = a.u32(2, node), rhs = a.u32(3, node);
  const float own = a.f32(0, node);
  switch (a.u8(1, node)) {
    case 2:
      // Additions are atomic because nodes of one level may share an operand. When both operands
      // are the same node, the two adds land in one slot, giving 2g for a sum.
      a.atomic_add_f32(6, lhs, g);
      a.atomic_add_f32(6, rhs, g);
      break;
    case 3:
      a.atomic_add_f32(6, lhs, g * a.f32(0, rhs));
      a.atomic_add_f32(6, rhs, g * a.f32(0, lhs));
      break;
    case 4: {
      // The divisor is floored before use, and both gradients use the floored value. With operands
      // 6 and 2 and g = 1, the left receives 0.5 and the right -6 / 4 = -1.5.
      const float d = std::fmax(a.f32(0, rhs), kTiny);
      a.atomic_add_f32(6, lhs, g / d);
      a.atomic_add_f32(6, rhs, -g * a.f32(0, lhs) / (d * d));
      break;
    }
    // This derivative is written in terms of the node's own output, so the operand is not read
    // again. Cases 6, 7 and 9 do the same.
    case 5: a.atomic_add_f32(6, lhs, g * (1.0f - own * own)); break;
    case 6: a.atomic_add_f32(6, lhs, g * own); break;
    // The floor keeps the quotient finite when the node's output is 0.
    case 7: a.atomic_add_f32(6, lhs, g / (2.0f * std::fmax(own, kTiny))); break;
    case 8: a.atomic_add_f32(6, lhs, g * std::cos(a.f32(0, lhs))); break;
    case 9: a.atomic_add_f32(6, lhs, g * own * (1.0f - own)); break;
    // The whole gradient goes to the larger operand and is never split; on a tie the left one gets
    // it.
    case 10: a.atomic_add_f32(6, a.f32(0, lhs) >= a.f32(0, rhs) ? lhs : rhs, g); break;
    case 11: a.atomic_add_f32(6, lhs, g); break;
    default: break;
  }
}

// 0 opcodes, 1 parameter ids, 2 node gradients, 3 parameter gradients.
void gather_parameter_gradients_f32(const KernelArguments& a, Dim3 thread) {
  const std::uint64_t node = thread.x;
  // Opcode 1 marks a parameter node, and only there is the parameter id read. Several nodes may
  // name the same parameter, so their gradients are summed atomically.
  if (a.u8(0, node) == 1) a.atomic_add_f32(3, a.u32(1, node), a.f32(2, node));
}

// 0 parameters, 1 first, 2 second, 3 parameter gradients, 4–7 the scalars.
void adamw_scalar_graph_f32(const KernelArguments& a, Dim3 thread) {
  const std::uint64_t i = thread.x;
  const float learning_rate = a.constant_f32(4), weight_decay = a.constant_f32(5);
  const float first_correction = a.constant_f32(6), second_correction = a.constant_f32(7);
  // The old state is read in full before the stores below overwrite the same buffers.
  const AdamwState next = adamw_update({a.f32(0, i), a.f32(1, i), a.f32(2, i)}, a.f32(3, i), learning_rate,
                                       weight_decay, first_correction, second_correction);
  a.set_f32(1, i, next.first);
  a.set_f32(2, i, next.second);
  a.set_f32(0, i, next.parameter);
}

// 0 inputs, 1 targets, 2 parameters, 3 rows, 4 input_size, 5 hidden_size, 6 epochs, 7 learning rate.
void train_tanh_mlp_f32(const KernelArguments& a, Dim3 thread) {
  // All training happens in one thread, since each update depends on the one before; other threads
  // would have nothing to do.
  if (thread.x != 0) return;
  train_tanh_mlp_rows({a.constant_u32(3), a.constant_u32(4), a.constant_u32(5), a.constant_u32(6), a.constant_f32(7)},
                      a);
}

constexpr metal::KernelEntry kEvaluateEntries[] = {{"evaluate_scalar_graph_f32", evaluate_scalar_graph_f32}};
// The entries with the extra true are the two kernels that call atomic_add_f32.
constexpr metal::KernelEntry kTrainingEntries[] = {
    {"evaluate_scalar_graph_f32", evaluate_scalar_graph_f32},
    {"backward_scalar_graph_f32", backward_scalar_graph_f32, true},
    {"gather_parameter_gradients_f32", gather_parameter_gradients_f32, true},
    {"adamw_scalar_graph_f32", adamw_scalar_graph_f32},
};
constexpr metal::KernelEntry kTanhMlpEntries[] = {{"train_tanh_mlp_f32", train_tanh_mlp_f32}};

// ---- Host --------------------------------------------------------------------------------------

// Nodes grouped by depth; level 0 (the leaves) is never scheduled.
struct LevelSchedule {
  // The index into levels is the depth. schedule joins the levels end to end, and offsets[k] is
  // where level k starts in it.
  std::vector<std::vector<std::uint32_t>> levels;
  std::vector<std::uint32_t> schedule;
  std::vector<std::uint32_t> offsets;
};

LevelSchedule build_level_schedule(std::span<const std::uint8_t> opcodes, std::span<const std::uint32_t> left,
                                   std::span<const std::uint32_t> right) {
  LevelSchedule out;
  std::vector<std::uint64_t> depth(opcodes.size(), 0);
  out.levels.emplace_back();
  // One pass is enough only because operands must come before the nodes that use them; otherwise
  // an operand's depth would still read 0.
  for (std::size_t i = 0; i < opcodes.size(); ++i) {
    if (opcodes[i] < 2) continue;
    // A node sits one level below its deepest operand. If nodes 0 and 1 are leaves, 2 uses both
    // and 3 uses 0, then 2 and 3 get depth 1, and a node using 2 and 3 gets depth 2.
    std::uint64_t d = depth[left[i]] + 1;
    if (two_operands(opcodes[i])) d = std::max(d, depth[right[i]] + 1);
    depth[i] = d;
    while (out.levels.size() <= d) out.levels.emplace_back();
    out.levels[d].push_back(static_cast<std::uint32_t>(i));
  }
  for (const auto& level : out.levels) {
    // The empty level 0 also gets an offset, so offsets can be indexed by depth directly. Levels
    // {}, {2, 3}, {4} give the schedule 2, 3, 4 and the offsets 0, 0, 2.
    out.offsets.push_back(static_cast<std::uint32_t>(out.schedule.size()));
    out.schedule.insert(out.schedule.end(), level.begin(), level.end());
  }
  return out;
}

// Encodes one launch per non-empty level, in the order given.
void encode_levels(metal::CommandBuffer& commands, const metal::ComputePipeline& pipeline,
                   std::span<const metal::BufferRef> slots, std::size_t bound, const LevelSchedule& plan,
                   bool downward) {
  const std::size_t count = plan.levels.size();
  for (std::size_t step = 1; step < count; ++step) {
    // With 4 levels the forward order is 1, 2, 3 and the downward order 3, 2, 1. Starting step at
    // 1 leaves out level 0 in both directions.
    const std::size_t k = downward ? count - step : step;
    const auto& level = plan.levels[k];
    if (level.empty()) continue;
    // bound is how many leading slots the pipeline takes: 6 for the forward pass, and 7 for the
    // backward pass, which adds the node gradients.
    std::vector<metal::BufferRef> buffers(slots.begin(), slots.begin() + bound);
    std::vector<std::uint64_t> offsets(bound, 0);
    // Moves binding 5 on by k four-byte entries, so the kernel's constant read yields offsets[k].
    // One uploaded array thus serves every level without a write between launches.
    offsets[5] = 4 * k;
    encode_metal_launch(commands, pipeline, buffers, offsets, static_cast<std::uint32_t>(level.size()));
  }
}

bool all_finite(std::span<const float> values) {
  for (float v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// Per-thread cells keep the reusable slots of one thread apart from those of another, which
// matters because each call overwrites them.
thread_local MetalThreadCell<MetalScalarGraphContext> scalar_graph_cell;
thread_local MetalThreadCell<MetalScalarGraphTrainingContext> training_cell;

}  // namespace

const metal::KernelSource kMetalScalarGraphSource{"scalar_graph", kEvaluateEntries};
const metal::KernelSource kMetalScalarGraphTrainingSource{"scalar_graph_training", kTrainingEntries};
const metal::KernelSource kMetalTanhMlpSource{"train_tanh_mlp_f32", kTanhMlpEntries};

AccelResult<std::vector<float>> metal_evaluate_scalar_graph(std::span<const float> initial_values,
                                                            std::span<const std::uint8_t> opcodes,
                                                            std::span<const std::uint32_t> left,
                                                            std::span<const std::uint32_t> right) {
  const LevelSchedule plan = build_level_schedule(opcodes, left, right);
  const std::size_t n = initial_values.size();
  return scalar_graph_cell.with(create_metal_scalar_graph_context,
                                [&](MetalScalarGraphContext& context) -> AccelResult<std::vector<float>> {
    const metal::Device& device = *context.device;
    std::span<metal::BufferRef> slots(context.slots);
    // Slot numbers equal the kernel's binding numbers, as encode_levels passes the leading slots
    // on in order. Slots may still hold an earlier call's data, so all six are filled again.
    VQ_TRY(upload_to_slot(slots, device, 0, initial_values));
    VQ_TRY(upload_to_slot(slots, device, 1, opcodes));
    VQ_TRY(upload_to_slot(slots, device, 2, left));
    VQ_TRY(upload_to_slot(slots, device, 3, right));
    VQ_TRY(upload_to_slot(slots, device, 4, std::span<const std::uint32_t>(plan.schedule)));
    VQ_TRY(upload_to_slot(slots, device, 5, std::span<const std::uint32_t>(plan.offsets)));
    metal::CommandBuffer commands = context.queue.command_buffer();
    // All levels go into one command buffer, and the order of encoding matters: each level reads
    // results of the shallower ones.
    encode_levels(commands, context.evaluate, slots, 6, plan, false);
    commands.commit();
    commands.wait_until_completed();
    std::vector<float> values = read_metal_floats(*slots[0], n);
    // Checks every node, leaves included, so an infinity or NaN anywhere becomes an error and not
    // a result.
    if (!all_finite(values)) {
      return std::unexpected(accelerator_invalid("Metal scalar-graph inference produced a non-finite value"));
    }
    return values;
  });
}

AccelResult<float> metal_scalar_graph_train_step(std::span<const float> initial_values,
                                                 std::span<const std::uint8_t> opcodes,
                                                 std::span<const std::uint32_t> left,
                                                 std::span<const std::uint32_t> right,
                                                 std::span<const std::uint32_t> parameter_ids, std::uint64_t loss,
                                                 std::span<float> parameters, std::span<float> first_moment,
                                                 std::span<float> second_moment, std::uint64_t step,
                                                 float learning_rate, float weight_decay) {
  const LevelSchedule plan = build_level_schedule(opcodes, left, right);
  const std::size_t n = initial_values.size();
  const std::size_t p = parameters.size();
  std::vector<float> values(initial_values.begin(), initial_values.end());
  for (std::size_t i = 0; i < n; ++i) {
    // Parameter nodes take their value from the current parameters, so whatever initial_values
    // holds for them is ignored.
    if (opcodes[i] == 1) values[i] = parameters[parameter_ids[i]];
  }
  std::vector<float> node_gradients(n, 0.0f);
  // The gradient of the loss with respect to itself is 1. The rest must start at 0 because the
  // backward kernel only adds.
  node_gradients[loss] = 1.0f;
  const std::vector<float> parameter_gradients(p, 0.0f);
  const float t = static_cast<float>(step);
  // The order matches bindings 4 to 7 of the update kernel. At step 1 the two corrections are
  // about 0.1 and 0.001; step 0 would make both 0, so steps count from 1.
  const std::array<float, 4> scalars{learning_rate, weight_decay, 1.0f - std::pow(0.9f, t),
                                     1.0f - std::pow(0.999f, t)};
  return training_cell.with(create_metal_training_context,
                            [&](MetalScalarGraphTrainingContext& context) -> AccelResult<float> {
    const metal::Device& device = *context.device;
    std::span<metal::BufferRef> slots(context.slots);
    VQ_TRY(upload_to_slot(slots, device, 0, std::span<const float>(values)));
    VQ_TRY(upload_to_slot(slots, device, 1, opcodes));
    VQ_TRY(upload_to_slot(slots, device, 2, left));
    VQ_TRY(upload_to_slot(slots, device, 3, right));
    VQ_TRY(upload_to_slot(slots, device, 4, std::span<const std::uint32_t>(plan.schedule)));
    VQ_TRY(upload_to_slot(slots, device, 5, std::span<const std::uint32_t>(plan.offsets)));
    VQ_TRY(upload_to_slot(slots, device, 6, std::span<const float>(node_gradients)));
    VQ_TRY(upload_to_slot(slots, device, 7, parameter_ids));
    // Zeros are uploaded on every call, as gathering adds onto whatever the slot holds.
    VQ_TRY(upload_to_slot(slots, device, 8, std::span<const float>(parameter_gradients)));
    VQ_TRY(upload_to_slot(slots, device, 9, std::span<const float>(parameters)));
    VQ_TRY(upload_to_slot(slots, device, 10, std::span<const float>(first_moment)));
    VQ_TRY(upload_to_slot(slots, device, 11, std::span<const float>(second_moment)));
    for (std::size_t i = 0; i < scalars.size(); ++i) {
      // Each scalar gets its own slot, 12 to 15, because the kernel binds them separately.
      VQ_TRY(upload_to_slot(slots, device, 12 + i, std::span<const float>(&scalars[i], 1)));
    }
    metal::CommandBuffer commands = context.queue.command_buffer();
    // Forward, backward, gather and update share one command buffer and must be encoded in this
    // order, since each stage reads what the previous one wrote.
    encode_levels(commands, context.evaluate, slots, 6, plan, false);
    encode_levels(commands, context.backward, slots, 7, plan, true);
    // Maps slots onto the gather kernel's own numbering: opcodes, parameter ids, node gradients,
    // parameter gradients. The launch covers all n nodes, leaves included, because parameters are
    // leaves.
    const std::array<metal::BufferRef, 4> gather{slots[1], slots[7], slots[6], slots[8]};
    encode_metal_launch(commands, context.gather, gather, {}, static_cast<std::uint32_t>(n));
    const std::array<metal::BufferRef, 8> update{slots[9],  slots[10], slots[11], slots[8],
                                                 slots[12], slots[13], slots[14], slots[15]};
    encode_metal_launch(commands, context.adamw, update, {}, static_cast<std::uint32_t>(p));
    commands.commit();
    commands.wait_until_completed();
    // This is the loss of the forward pass, computed with the parameters as they were before this
    // step's update.
    const float loss_value = read_metal_floats(*slots[0], n)[loss];
    const std::vector<float> new_parameters = read_metal_floats(*slots[9], p);
    const std::vector<float> new_first = read_metal_floats(*slots[10], p);
    const std::vector<float> new_second = read_metal_floats(*slots[11], p);
    // Checked before anything is copied back, so a refused step leaves the caller's state intact.
    if (!all_finite(new_parameters) || !all_finite(new_first) || !all_finite(new_second)) {
      return std::unexpected(accelerator_invalid("Metal scalar-graph optimizer produced non-finite state"));
    }
    std::copy(new_parameters.begin(), new_parameters.end(), parameters.begin());
    std::copy(new_first.begin(), new_first.end(), first_moment.begin());
    std::copy(new_second.begin(), new_second.end(), second_moment.begin());
    return loss_value;
  });
}

AccelResult<void> metal_train_tanh_mlp(std::span<const std::vector<float>> inputs, std::span<const float> targets,
                                       std::uint64_t hidden_size, std::uint64_t epochs, float learning_rate,
                                       std::span<float> parameters) {
  // Refuses an unacceptable epoch count before any buffer or context is made.
  VQ_TRY_VOID(check_gpu_tanh_mlp_epochs(epochs));
  // Needs at least one input row; its length is used as the width for all of them.
  const std::size_t input_size = inputs.front().size();
  const std::vector<float> flat = tanh_mlp_input_buffer(inputs);
  const MetalKernelContext context = VQ_TRY(create_metal_kernel_context(
      kMetalTanhMlpSource, "train_tanh_mlp_f32",
      {"failed to compile Metal tanh-MLP training kernel: ", "failed to load Metal tanh-MLP training kernel: ",
       "failed to create Metal tanh-MLP training pipeline: "}));
  const metal::Device& device = *context.device;
  const std::array<metal::BufferRef, 8> buffers{
      VQ_TRY(metal_array_buffer(device, std::span<const float>(flat))),
      VQ_TRY(metal_array_buffer(device, targets)),
      VQ_TRY(metal_array_buffer(device, std::span<const float>(parameters))),
      VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(inputs.size()))),
      VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(input_size))),
      VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(hidden_size))),
      VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(epochs))),
      VQ_TRY(metal_constant_buffer(device, learning_rate)),
  };
  metal::CommandBuffer commands = context.queue.command_buffer();
  metal::ComputeEncoder encoder = commands.compute_encoder();
  encoder.set_pipeline(context.pipeline);
  for (int i = 0; i < 8; ++i) encoder.set_buffer(buffers[i], 0, i);
  // The grid is a single thread, the one that train_tanh_mlp_f32 lets through its check on
  // thread.x.
  encoder.dispatch_threads({1, 1, 1}, {1, 1, 1});
  encoder.end_encoding();
  commands.commit();
  commands.wait_until_completed();
  // Training updates binding 2 in place, so the parameters are the only data to read back. An
  // earlier failure returns before the copy and leaves the caller's values unchanged.
  const std::vector<float> trained = read_metal_floats(*buffers[2], parameters.size());
  std::copy(trained.begin(), trained.end(), parameters.begin());
  return {};
}

}  // namespace velquarion
