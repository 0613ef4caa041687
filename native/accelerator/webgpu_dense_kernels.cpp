// WebGPU vector add, affine scores, dense layer and pair scores: each builds its own labelled
// pipeline objects, creates exact-size buffers and dispatches exactly (n + 63) / 64 workgroups
// (the dense layer: an 8 × 8 grid).
#include <chrono>
#include <cmath>
#include <string>

#include "accelerator/webgpu_backend.h"
#include "accelerator/webgpu_kernels.h"

namespace velquarion {
namespace {

using wgpu::Access;
using wgpu::Dim3;
using wgpu::ShaderBindings;

// Runs four dense numeric kernels on the shared WebGPU device. A kernel has a C++ function as its
// shader body, called with an invocation id, and a source record that adds the workgroup size and
// the access list. The host function flattens or narrows its input to 32-bit values, uploads it,
// dispatches and reads the output buffer back. Buffer order ties the two sides together: a
// buffer's place in the host's vector is the binding number the shader reads, so the shader, the
// access list and the vector must change together.
constexpr Access kRo = Access::ReadOnly;
constexpr Access kRw = Access::ReadWrite;

// ---- Shaders -----------------------------------------------------------------------------------

void vector_add_main(const ShaderBindings& b, Dim3 id) {
  // Workgroups come in whole blocks of 64 ids, so the last one usually overshoots. For n = 100 two
  // groups run 128 ids and the last 28 return here, before they touch a buffer.
  if (id.x >= b.u32(3, 0)) return;
  b.set_f32(2, id.x, b.f32(0, id.x) + b.f32(1, id.x));
}

// Scores one row as its intercept plus the sum of (value − mean) * weight. Values {3, 5}, means
// {1, 1}, weights {2, 0.5} and intercept 1 give 1 + 4 + 2 = 7. Intercepts are per row, means and
// weights per column.
void affine_main(const ShaderBindings& b, Dim3 id) {
  // Held in 64 bits so that row * cols below does not wrap at 32 bits.
  const std::uint64_t row = id.x;
  const std::uint32_t rows = b.u32(5, 0), cols = b.u32(5, 1);
  if (row >= rows) return;
  float sum = b.f32(3, row);
  for (std::uint32_t col = 0; col < cols; ++col) sum += (b.f32(0, row * cols + col) - b.f32(1, col)) * b.f32(2, col);
  b.set_f32(4, row, sum);
}

// Computes one output cell per id, with x as the row and y as the output column.
void dense_main(const ShaderBindings& b, Dim3 id) {
  const std::uint64_t row = id.x, out = id.y;
  const std::uint32_t rows = b.u32(4, 0), cols = b.u32(4, 1), out_dim = b.u32(4, 2);
  // Both axes are rounded up to multiples of 8. 10 rows and 3 outputs run 16 × 8 ids, of which 30
  // write a cell.
  if (row >= rows || out >= out_dim) return;
  float sum = b.f32(2, out);
  for (std::uint32_t col = 0; col < cols; ++col) {
    // Weights are stored input column first: with 3 outputs, the weight from column 1 to output 2
    // is element 1 * 3 + 2 = 5. The cast widens the product to 64 bits.
    sum += b.f32(0, row * cols + col) * b.f32(1, std::uint64_t{col} * out_dim + out);
  }
  b.set_f32(3, row * out_dim + out, sum);
}

// Takes the dot product of two rows of one embedding table and maps it through the logistic
// function. Rows {1, 2} and {3, −1} give a score of 1 and an output of about 0.731; a score of 0
// gives 0.5.
void pair_main(const ShaderBindings& b, Dim3 id) {
  const std::uint64_t pair_id = id.x;
  const std::uint32_t pairs = b.u32(3, 0), dim = b.u32(3, 1);
  if (pair_id >= pairs) return;
  // A pair takes two neighbouring entries, source then target, so pair 3 reads entries 6 and 7.
  const std::uint64_t source = b.u32(1, 2 * pair_id), target = b.u32(1, 2 * pair_id + 1);
  float score = 0.0f;
  for (std::uint32_t col = 0; col < dim; ++col) score += b.f32(0, source * dim + col) * b.f32(0, target * dim + col);
  b.set_f32(2, pair_id, 1.0f / (1.0f + std::exp(-score)));
}

// Entry i is the access mode of binding i. In these four lists the single writable entry is the
// output, and the last one is the parameter record.
constexpr Access kVectorBindings[] = {kRo, kRo, kRw, kRo};
constexpr Access kAffineBindings[] = {kRo, kRo, kRo, kRo, kRw, kRo};
constexpr Access kDenseBindings[] = {kRo, kRo, kRo, kRw, kRo};
constexpr Access kPairBindings[] = {kRo, kRo, kRw, kRo};

// The workgroup size here must match the divisor the host passes to groups_of. A smaller size with
// the old divisor would leave elements at the end uncomputed.
const wgpu::WgslSource kVectorAddSource{"webgpu-vector-add", {64, 1, 1}, kVectorBindings, vector_add_main};
const wgpu::WgslSource kAffineSource{"webgpu-affine", {64, 1, 1}, kAffineBindings, affine_main};
const wgpu::WgslSource kDenseSource{"webgpu-dense", {8, 8, 1}, kDenseBindings, dense_main};
const wgpu::WgslSource kPairSource{"webgpu-pair", {64, 1, 1}, kPairBindings, pair_main};

// ---- Host --------------------------------------------------------------------------------------

// The labels of one kernel's objects: "<stem>" for the module's base name, and the stem-derived
// names of the layout, pipeline layout, pipeline, bind group, encoder and pass.
struct KernelLabels {
  // Separate from the stem because the vector add names its module webgpu-vector-add but its other
  // objects after webgpu-vector.
  std::string module;
  std::string stem;
};

// Copy-destination usage lets the queue write the host data into the buffer. Outputs need
// copy-source usage instead, for the copy into the staging buffer at read-back.
constexpr std::uint32_t kInputUsage = wgpu::kStorage | wgpu::kCopyDst;
constexpr std::uint32_t kOutputUsage = wgpu::kStorage | wgpu::kCopySrc;

// A `Params` record: 4-byte little-endian fields without padding.
std::vector<std::byte> params_record(std::initializer_list<std::uint32_t> fields) {
  std::vector<std::byte> bytes(fields.size() * 4);
  std::size_t at = 0;
  for (std::uint32_t field : fields) {
    // at is a byte offset: fields {3, 2} go to bytes 0 and 4. The shaders read them by field
    // number, so the order of the list is part of each kernel's contract.
    software_gpu::store_element(bytes.data(), at, field);
    at += 4;
  }
  return bytes;
}

// The buffer is sized from the data itself, so the upload fills it exactly.
AccelResult<wgpu::BufferRef> input_buffer(const SharedWebGpuDevice& gpu, std::string label,
                                          std::span<const std::byte> data) {
  return create_webgpu_buffer(gpu, std::move(label), data.size(), kInputUsage, data);
}

// count is in floats, not bytes. Nothing is uploaded; the shader supplies the contents.
AccelResult<wgpu::BufferRef> output_buffer(const SharedWebGpuDevice& gpu, std::string label, std::uint64_t count) {
  return create_webgpu_buffer(gpu, std::move(label), count * sizeof(float), kOutputUsage, {});
}

// The pipeline steps of run_webgpu_compute, each object with its own label and an exact
// workgroup count.
AccelResult<void> dispatch_labelled(const SharedWebGpuDevice& gpu, const KernelLabels& labels,
                                    const wgpu::WgslSource& source, std::vector<wgpu::BufferRef> buffers,
                                    Dim3 workgroups) {
  const wgpu::Device& device = *gpu.device;
  const std::string& stem = labels.stem;
  const wgpu::ShaderModule module = device.create_shader_module(labels.module, source);
  // The layout comes from the source's own access list, while the buffers come from the caller;
  // the two must agree in number and order.
  const wgpu::BindGroupLayout layout = device.create_bind_group_layout(
      stem + "-layout", std::vector<Access>(source.bindings.begin(), source.bindings.end()));
  const wgpu::PipelineLayout pipeline_layout = device.create_pipeline_layout(stem + "-pipeline-layout", layout);
  const wgpu::ComputePipeline pipeline =
      device.create_compute_pipeline(stem + "-pipeline", pipeline_layout, module, "main");
  // The vector is given away here. Callers keep their own reference to the output buffer, which
  // they need for the read-back.
  auto group = device.create_bind_group(stem + "-bind-group", layout, std::move(buffers));
  if (!group) return std::unexpected(accelerator_invalid("{}", group.error()));
  wgpu::CommandEncoder encoder = device.create_command_encoder(stem + "-encoder");
  wgpu::ComputePass pass = encoder.begin_compute_pass(stem + "-pass");
  pass.set_pipeline(pipeline);
  pass.set_bind_group(0, *group);
  // The counts are passed on unchanged, so a zero stays zero, whereas run_webgpu_compute raises it
  // to 1.
  pass.dispatch_workgroups(workgroups.x, workgroups.y, workgroups.z);
  pass.end();
  auto submitted = gpu.queue->submit(encoder.finish());
  if (!submitted) return std::unexpected(accelerator_invalid("{}", submitted.error()));
  return {};
}

// Rounds up: 100 items in groups of 64 need 2, 64 need 1 and 0 need none. The cap keeps a huge
// count from wrapping to a small one in the cast.
std::uint32_t groups_of(std::uint64_t count, std::uint64_t size) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>((count + size - 1) / size, 0xFFFFFFFFu));
}

// Lays the rows end to end and narrows doubles to float on the way. The shaders find an element at
// row * cols + col, which holds only when all rows have the same length.
template <class Rows>
std::vector<float> flatten_f32(const Rows& rows) {
  std::vector<float> flat;
  for (const auto& row : rows) {
    for (auto value : row) flat.push_back(static_cast<float>(value));
  }
  return flat;
}

}  // namespace

// Each buffer is taken into a named local before the bindings are built: a VQ_TRY inside a braced
// initializer returns from the middle of it, and GCC then skips destroying the elements already
// built (the buffers leak) and reuses one default-argument temporary across the statement expressions.
AccelResult<DispatchReport> webgpu_vector_add_dispatch(const BackendSelection& selection, std::uint32_t n) {
  std::vector<float> left(n), right(n);
  for (std::uint32_t i = 0; i < n; ++i) {
    // The pair adds up to 2i, so the sum over all elements is n * (n − 1), the expected value in
    // the report. For n = 4 that is 0 + 2 + 4 + 6 = 12 = 3 * 4.
    left[i] = static_cast<float>(i) * 0.5f;
    right[i] = static_cast<float>(i) * 1.5f;
  }
  // Started after the inputs are filled, so the reported time covers getting the device, the
  // uploads, the dispatch and the read-back, including device creation on first use.
  const auto start = std::chrono::steady_clock::now();
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  const auto params = params_record({n});
  const wgpu::BufferRef left_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-vector-left", std::as_bytes(std::span<const float>(left))));
  const wgpu::BufferRef right_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-vector-right", std::as_bytes(std::span<const float>(right))));
  const wgpu::BufferRef output_ref = VQ_TRY(output_buffer(gpu, "webgpu-vector-output", n));
  const wgpu::BufferRef params_ref = VQ_TRY(input_buffer(gpu, "webgpu-vector-params", params));
  std::vector<wgpu::BufferRef> buffers{left_ref, right_ref, output_ref, params_ref};
  VQ_TRY_VOID(dispatch_labelled(gpu, {"webgpu-vector-add", "webgpu-vector"}, kVectorAddSource, std::move(buffers),
                                {groups_of(n, 64), 1, 1}));
  const std::vector<float> sums = VQ_TRY(read_back_webgpu_buffer(gpu, output_ref, std::uint64_t{n} * sizeof(float)));
  double checksum = -0.0;
  // Summed in double, so that adding many floats loses less than a 32-bit total would.
  for (float value : sums) checksum += static_cast<double>(value);
  const auto interval = std::chrono::steady_clock::now() - start;
  return DispatchReport{selection.requested,
                        selection.selected,
                        "vector_add_f32",
                        n,
                        checksum,
                        static_cast<double>(n - 1) * static_cast<double>(n),
                        elapsed_milliseconds(interval),
                        true};
}

// Inputs are narrowed to 32 bits and the scores widened again on return, so the doubles carry just
// float precision.
AccelResult<std::vector<double>> webgpu_affine_scores(std::span<const std::vector<double>> features,
                                                      std::span<const double> means, std::span<const double> weights,
                                                      std::span<const double> intercepts) {
  const std::vector<float> flat = flatten_f32(features);
  const std::vector<float> means32(means.begin(), means.end()), weights32(weights.begin(), weights.end());
  const std::vector<float> intercepts32(intercepts.begin(), intercepts.end());
  const std::uint64_t rows = features.size();
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  // The number of weights serves as the column count, so the feature rows and the means must have
  // that length too.
  const auto params = params_record({static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(weights.size())});
  const wgpu::BufferRef features_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-affine-features", std::as_bytes(std::span<const float>(flat))));
  const wgpu::BufferRef means_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-affine-means", std::as_bytes(std::span<const float>(means32))));
  const wgpu::BufferRef weights_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-affine-weights", std::as_bytes(std::span<const float>(weights32))));
  const wgpu::BufferRef intercepts_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-affine-intercepts", std::as_bytes(std::span<const float>(intercepts32))));
  const wgpu::BufferRef output_ref = VQ_TRY(output_buffer(gpu, "webgpu-affine-output", rows));
  const wgpu::BufferRef params_ref = VQ_TRY(input_buffer(gpu, "webgpu-affine-params", params));
  std::vector<wgpu::BufferRef> buffers{features_ref, means_ref, weights_ref, intercepts_ref, output_ref, params_ref};
  VQ_TRY_VOID(dispatch_labelled(gpu, {"webgpu-affine", "webgpu-affine"}, kAffineSource, std::move(buffers),
                                {groups_of(rows, 64), 1, 1}));
  const std::vector<float> scores = VQ_TRY(read_back_webgpu_buffer(gpu, output_ref, rows * sizeof(float)));
  return std::vector<double>(scores.begin(), scores.end());
}

AccelResult<std::vector<std::vector<float>>> webgpu_dense_layer(std::span<const std::vector<float>> features,
                                                                std::span<const float> weights,
                                                                std::span<const float> biases) {
  const std::vector<float> flat = flatten_f32(features);
  // front() needs at least one row, and its length stands for all rows. The number of biases sets
  // the output width.
  const std::uint64_t rows = features.size(), cols = features.front().size(), out_dim = biases.size();
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  const auto params = params_record({static_cast<std::uint32_t>(rows), static_cast<std::uint32_t>(cols),
                                     static_cast<std::uint32_t>(out_dim)});
  const wgpu::BufferRef features_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-dense-features", std::as_bytes(std::span<const float>(flat))));
  const wgpu::BufferRef weights_ref = VQ_TRY(input_buffer(gpu, "webgpu-dense-weights", std::as_bytes(weights)));
  const wgpu::BufferRef biases_ref = VQ_TRY(input_buffer(gpu, "webgpu-dense-biases", std::as_bytes(biases)));
  const wgpu::BufferRef output_ref = VQ_TRY(output_buffer(gpu, "webgpu-dense-output", rows * out_dim));
  const wgpu::BufferRef params_ref = VQ_TRY(input_buffer(gpu, "webgpu-dense-params", params));
  std::vector<wgpu::BufferRef> buffers{features_ref, weights_ref, biases_ref, output_ref, params_ref};
  // Rows run along x and outputs along y, as dense_main reads them; swapping the two counts would
  // leave cells unwritten whenever they differ.
  VQ_TRY_VOID(dispatch_labelled(gpu, {"webgpu-dense", "webgpu-dense"}, kDenseSource, std::move(buffers),
                                {groups_of(rows, 8), groups_of(out_dim, 8), 1}));
  const std::vector<float> values = VQ_TRY(read_back_webgpu_buffer(gpu, output_ref, rows * out_dim * sizeof(float)));
  std::vector<std::vector<float>> out(rows);
  for (std::uint64_t r = 0; r < rows; ++r) {
    // Cuts the flat row-major result back into rows: with 3 outputs, row 1 takes elements 3 up to
    // but not including 6.
    out[r].assign(values.begin() + r * out_dim, values.begin() + (r + 1) * out_dim);
  }
  return out;
}

AccelResult<std::vector<double>> webgpu_pair_sigmoid_scores(
    std::span<const std::vector<float>> embeddings, std::span<const std::pair<std::uint64_t, std::uint64_t>> pairs) {
  // Returns before embeddings.front() and before the device is requested, so an empty list works
  // without embeddings or an adapter.
  if (pairs.empty()) return std::vector<double>{};
  const std::vector<float> flat = flatten_f32(embeddings);
  std::vector<std::uint32_t> indices;
  indices.reserve(2 * pairs.size());
  // Interleaves the pairs for the shader: (4, 7) and (4, 9) become 4, 7, 4, 9. Scores come back in
  // the order of the pairs, and a repeated pair is simply scored again.
  for (auto [source, target] : pairs) {
    indices.push_back(static_cast<std::uint32_t>(source));
    indices.push_back(static_cast<std::uint32_t>(target));
  }
  const std::uint64_t count = pairs.size();
  const SharedWebGpuDevice gpu = VQ_TRY(shared_webgpu_device());
  const auto params =
      params_record({static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(embeddings.front().size())});
  const wgpu::BufferRef embeddings_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-pair-embeddings", std::as_bytes(std::span<const float>(flat))));
  const wgpu::BufferRef indices_ref =
      VQ_TRY(input_buffer(gpu, "webgpu-pair-indices", std::as_bytes(std::span<const std::uint32_t>(indices))));
  const wgpu::BufferRef output_ref = VQ_TRY(output_buffer(gpu, "webgpu-pair-output", count));
  const wgpu::BufferRef params_ref = VQ_TRY(input_buffer(gpu, "webgpu-pair-params", params));
  std::vector<wgpu::BufferRef> buffers{embeddings_ref, indices_ref, output_ref, params_ref};
  VQ_TRY_VOID(dispatch_labelled(gpu, {"webgpu-pair", "webgpu-pair"}, kPairSource, std::move(buffers),
                                {groups_of(count, 64), 1, 1}));
  const std::vector<float> scores = VQ_TRY(read_back_webgpu_buffer(gpu, output_ref, count * sizeof(float)));
  return std::vector<double>(scores.begin(), scores.end());
}

}  // namespace velquarion
