// Metal affine scoring, dense layer, pair scoring (per-thread contexts) and the vector-add
// dispatch check (made afresh per call).
#include <chrono>
#include <cmath>

#include "accelerator/metal_context.h"
#include "accelerator/metal_kernels.h"
#include "accelerator/metal_shaders.h"

namespace velquarion {
namespace {

using metal::Dim3;
using metal::KernelArguments;

// ---- Kernels -----------------------------------------------------------------------------------

void affine_scores_f32(const KernelArguments& a, Dim3 thread) {
  // Bindings: 0 features in row order, 1 means, 2 weights, 3 intercepts, 4 scores, 5 column count.
  // One thread handles one row, and because row is 64-bit, row * cols below cannot wrap at 32
  // bits.
  const std::uint64_t row = thread.x;
  const std::uint32_t cols = a.constant_u32(5);
  // The intercept is looked up by row, not by column, so binding 3 needs one entry per row.
  float sum = a.f32(3, row);
  // Each feature is centred on its column mean before weighting. With intercept 1, features 3 and
  // 5, means 1 and 5 and weights 2 and 4, the score is 1 + 2*2 + 0*4 = 5.
  for (std::uint32_t c = 0; c < cols; ++c) sum += (a.f32(0, row * cols + c) - a.f32(1, c)) * a.f32(2, c);
  a.set_f32(4, row, sum);
}

void dense_layer_f32(const KernelArguments& a, Dim3 thread) {
  // Bindings: 0 features, 1 weights, 2 biases, 3 output, 4 input width, 5 output width. The grid
  // is two-dimensional: x picks the input row and y the output unit, so each thread writes exactly
  // one element.
  const std::uint64_t row = thread.x;
  const std::uint64_t o = thread.y;
  const std::uint32_t cols = a.constant_u32(4);
  const std::uint32_t out_dim = a.constant_u32(5);
  float sum = a.f32(2, o);
  // Weights are laid out with one run of out_dim values per input column. With out_dim 3, the
  // weight from input 1 to output 2 sits at 1 * 3 + 2 = 5. The cast keeps that product in 64 bits.
  for (std::uint32_t c = 0; c < cols; ++c) sum += a.f32(0, row * cols + c) * a.f32(1, std::uint64_t{c} * out_dim + o);
  a.set_f32(3, row * out_dim + o, sum);
}

void pair_sigmoid_scores_f32(const KernelArguments& a, Dim3 thread) {
  const std::uint64_t id = thread.x;
  // Pair id occupies two neighbouring entries of binding 1, source first, so pair 3 reads entries
  // 6 and 7. Both are row numbers into the embeddings of binding 0.
  const std::uint64_t source = a.u32(1, 2 * id);
  const std::uint64_t target = a.u32(1, 2 * id + 1);
  const std::uint32_t dim = a.constant_u32(3);
  float dot = 0.0f;
  for (std::uint32_t c = 0; c < dim; ++c) dot += a.f32(0, source * dim + c) * a.f32(0, target * dim + c);
  // A dot product of 0 scores 0.5. For a very negative one exp overflows to infinity and the
  // quotient becomes 0, so the extremes still give a number within 0 to 1.
  a.set_f32(2, id, 1.0f / (1.0f + std::exp(-dot)));
}

void vector_add_f32(const KernelArguments& a, Dim3 thread) { a.set_f32(2, thread.x, a.f32(0, thread.x) + a.f32(1, thread.x)); }

// The string here must equal the kernel name given to create_metal_kernel_context further down;
// the same holds for the three tables that follow.
constexpr metal::KernelEntry kAffineEntries[] = {{"affine_scores_f32", affine_scores_f32}};
constexpr metal::KernelEntry kDenseEntries[] = {{"dense_layer_f32", dense_layer_f32}};
constexpr metal::KernelEntry kPairEntries[] = {{"pair_sigmoid_scores_f32", pair_sigmoid_scores_f32}};
constexpr metal::KernelEntry kVectorAddEntries[] = {{"vector_add_f32", vector_add_f32}};

// ---- Host --------------------------------------------------------------------------------------

MetalFailureTexts named_texts(std::string_view what) {
  // The order is fixed: compile, load, pipeline. For "affine" the first text reads "failed to
  // compile Metal affine kernel: ".
  return {fmt::format("failed to compile Metal {} kernel: ", what), fmt::format("failed to load Metal {} kernel: ", what),
          fmt::format("failed to create Metal {} pipeline: ", what)};
}

// The rows in row order as one array, each value narrowed to the nearest 32-bit float.
template <class Row>
std::vector<float> flatten_narrowed(std::span<const Row> rows) {
  std::vector<float> flat;
  // The first row's length sizes the reservation, and the check avoids calling front() on an empty
  // span. The kernels index by row * cols, so rows must share one length; a shorter row would
  // shift every value after it.
  flat.reserve(rows.size() * (rows.empty() ? 0 : rows.front().size()));
  for (const auto& row : rows) {
    for (auto value : row) flat.push_back(static_cast<float>(value));
  }
  return flat;
}

std::vector<float> narrowed(std::span<const double> values) {
  // The iterator constructor converts each double to float, so 0.1 is stored as roughly
  // 0.100000001.
  return std::vector<float>(values.begin(), values.end());
}

// Each thread has its own cells, so calls from different threads share no context here and need no
// lock. There is one cell per operation because a context carries a single pipeline.
thread_local MetalThreadCell<MetalKernelContext> affine_cell;
thread_local MetalThreadCell<MetalKernelContext> dense_cell;
thread_local MetalThreadCell<MetalKernelContext> pair_cell;

}  // namespace

const metal::KernelSource kMetalAffineSource{"affine_scores_f32", kAffineEntries};
const metal::KernelSource kMetalDenseSource{"dense_layer_f32", kDenseEntries};
const metal::KernelSource kMetalPairSource{"pair_sigmoid_scores_f32", kPairEntries};
const metal::KernelSource kMetalVectorAddSource{"vector_add_f32", kVectorAddEntries};

AccelResult<std::vector<double>> metal_affine_scores(std::span<const std::vector<double>> features,
                                                     std::span<const double> means, std::span<const double> weights,
                                                     std::span<const double> intercepts) {
  const std::size_t rows = features.size();
  const std::vector<float> flat = flatten_narrowed(features);
  // The arithmetic runs in single precision. The results are widened to double at the end, which
  // does not bring back the digits dropped here.
  const std::vector<float> means32 = narrowed(means), weights32 = narrowed(weights), intercepts32 = narrowed(intercepts);
  // The first callable builds the context and the second uses it. VQ_TRY inside the second leaves
  // only that lambda, which is why its return type is spelled out as AccelResult.
  return affine_cell.with(
      [] { return create_metal_kernel_context(kMetalAffineSource, "affine_scores_f32", named_texts("affine")); },
      [&](MetalKernelContext& context) -> AccelResult<std::vector<double>> {
        const metal::Device& device = *context.device;
        // Position in this array is the binding index, so the order must match what
        // affine_scores_f32 reads: slot 3 is the intercepts, slot 4 the output.
        const std::array<metal::BufferRef, 6> buffers{
            VQ_TRY(metal_array_buffer(device, std::span<const float>(flat))),
            VQ_TRY(metal_array_buffer(device, std::span<const float>(means32))),
            VQ_TRY(metal_array_buffer(device, std::span<const float>(weights32))),
            VQ_TRY(metal_array_buffer(device, std::span<const float>(intercepts32))),
            VQ_TRY(metal_zero_buffer(device, rows * sizeof(float))),
            VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(weights.size()))),
        };
        // No wait follows before the read of buffer 4, so this relies on run_metal_kernel
        // returning only once the scores are written.
        run_metal_kernel(context, buffers, static_cast<std::uint32_t>(rows));
        const std::vector<float> scores = read_metal_floats(*buffers[4], rows);
        return std::vector<double>(scores.begin(), scores.end());
      });
}

AccelResult<std::vector<std::vector<float>>> metal_dense_layer(std::span<const std::vector<float>> features,
                                                               std::span<const float> weights,
                                                               std::span<const float> biases) {
  const std::size_t rows = features.size();
  // Needs at least one row, since front() on an empty span is undefined.
  const std::size_t cols = features.front().size();
  // The output width comes from the biases alone, so weights must hold cols * out_dim values.
  const std::size_t out_dim = biases.size();
  const std::vector<float> flat = flatten_narrowed(features);
  return dense_cell.with(
      [] { return create_metal_kernel_context(kMetalDenseSource, "dense_layer_f32", named_texts("dense layer")); },
      [&](MetalKernelContext& context) -> AccelResult<std::vector<std::vector<float>>> {
        const metal::Device& device = *context.device;
        const std::array<metal::BufferRef, 6> buffers{
            VQ_TRY(metal_array_buffer(device, std::span<const float>(flat))),
            VQ_TRY(metal_array_buffer(device, weights)),
            VQ_TRY(metal_array_buffer(device, biases)),
            VQ_TRY(metal_zero_buffer(device, rows * out_dim * sizeof(float))),
            VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(cols))),
            VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(out_dim))),
        };
        // Encoded by hand because the grid has two dimensions, while run_metal_kernel takes a
        // single thread count.
        metal::CommandBuffer commands = context.queue.command_buffer();
        metal::ComputeEncoder encoder = commands.compute_encoder();
        encoder.set_pipeline(context.pipeline);
        for (int i = 0; i < 6; ++i) encoder.set_buffer(buffers[i], 0, i);
        // The floor of 1 keeps the threadgroup width below from becoming zero.
        const std::uint32_t width = std::max<std::uint32_t>(context.pipeline.thread_execution_width(), 1);
        // The group is never wider than the grid: with a width of 32, 3 rows give groups of 3 and
        // 100 rows give groups of 32, the last one being partial.
        encoder.dispatch_threads({static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(out_dim), 1},
                                 {std::min(static_cast<std::uint32_t>(rows), width), 1, 1});
        // Metal requires encoding to end before the commit, and the output buffer holds the
        // results only after the wait.
        encoder.end_encoding();
        commands.commit();
        commands.wait_until_completed();
        const std::vector<float> flat_out = read_metal_floats(*buffers[3], rows * out_dim);
        std::vector<std::vector<float>> out(rows);
        for (std::size_t r = 0; r < rows; ++r) {
          // Cuts the flat output back into rows. With out_dim 3, row 1 takes elements 3 up to but
          // not including 6.
          out[r].assign(flat_out.begin() + r * out_dim, flat_out.begin() + (r + 1) * out_dim);
        }
        return out;
      });
}

AccelResult<std::vector<double>> metal_pair_sigmoid_scores(
    std::span<const std::vector<float>> embeddings, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  // Answered before embeddings.front(), so an empty pair list works even without embeddings and
  // never asks for zero-length buffers.
  if (pairs.empty()) return std::vector<double>{};
  const std::size_t dim = embeddings.front().size();
  const std::vector<float> flat = flatten_narrowed(embeddings);
  std::vector<std::uint32_t> indices;
  indices.reserve(2 * pairs.size());
  for (auto [source, target] : pairs) {
    // The kernel reads 32-bit indices, so ids must fit in 32 bits. Pairs (7, 5) and (2, 9) become
    // 7, 5, 2, 9.
    indices.push_back(static_cast<std::uint32_t>(source));
    indices.push_back(static_cast<std::uint32_t>(target));
  }
  return pair_cell.with(
      [] {
        return create_metal_kernel_context(kMetalPairSource, "pair_sigmoid_scores_f32", named_texts("pair scoring"));
      },
      [&](MetalKernelContext& context) -> AccelResult<std::vector<double>> {
        const metal::Device& device = *context.device;
        const std::array<metal::BufferRef, 4> buffers{
            VQ_TRY(metal_array_buffer(device, std::span<const float>(flat))),
            VQ_TRY(metal_array_buffer(device, std::span<const std::uint32_t>(indices))),
            VQ_TRY(metal_zero_buffer(device, pairs.size() * sizeof(float))),
            VQ_TRY(metal_constant_buffer(device, static_cast<std::uint32_t>(dim))),
        };
        run_metal_kernel(context, buffers, static_cast<std::uint32_t>(pairs.size()));
        const std::vector<float> scores = read_metal_floats(*buffers[2], pairs.size());
        return std::vector<double>(scores.begin(), scores.end());
      });
}

AccelResult<DispatchReport> metal_vector_add_dispatch(const BackendSelection& selection, std::uint32_t n) {
  std::vector<float> left(n), right(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Element i adds up to 0.5i + 1.5i = 2i, which gives the whole sum a closed form to compare
    // with.
    left[i] = static_cast<float>(i) * 0.5f;
    right[i] = static_cast<float>(i) * 1.5f;
  }
  // The timed span covers context creation, buffer setup and the run. Filling the inputs and
  // reading the result stay outside it.
  const auto start = std::chrono::steady_clock::now();
  const MetalKernelContext context = VQ_TRY(create_metal_kernel_context(
      kMetalVectorAddSource, "vector_add_f32",
      {"failed to compile Metal kernel: ", "failed to load Metal kernel: ", "failed to create Metal pipeline: "}));
  const metal::Device& device = *context.device;
  const std::array<metal::BufferRef, 3> buffers{
      VQ_TRY(metal_array_buffer(device, std::span<const float>(left))),
      VQ_TRY(metal_array_buffer(device, std::span<const float>(right))),
      VQ_TRY(metal_zero_buffer(device, std::size_t{n} * sizeof(float))),
  };
  run_metal_kernel(context, buffers, n);
  const auto interval = std::chrono::steady_clock::now() - start;
  // Negative zero is the neutral start for floating-point addition. The first value, 0.0, turns it
  // into positive zero, while for n = 0 it stays -0.0.
  double checksum = -0.0;
  for (float value : read_metal_floats(*buffers[2], n)) checksum += static_cast<double>(value);
  // The checksum is reported next to its expected value n(n - 1) and not compared here. For n = 4
  // the elements 0, 2, 4, 6 sum to 12 = 3 * 4.
  return DispatchReport{selection.requested,
                        selection.selected,
                        "vector_add_f32",
                        n,
                        checksum,
                        static_cast<double>(n - 1) * static_cast<double>(n),
                        elapsed_milliseconds(interval),
                        true};
}

}  // namespace velquarion
