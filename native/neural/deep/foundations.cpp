// The deep model foundations: hashes, weight tables, the network's initial values, trainers and
// scorers. The 64-bit CPU paths keep the operation order of their definitions, so a "cpu" fit is
// the same bits run after run.
#include "neural/deep/foundations.h"

#include <algorithm>
#include <array>
#include <bitset>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "accelerator/dense_operations.h"
#include "accelerator/graph_programs.h"
#include "accelerator/operations.h"
#include "common/cpu.h"
#include "common/finite_mean.h"
#include "common/memory.h"
#include "common/text.h"
#include "common/uniform_stream.h"

namespace velquarion::deep {

// Whatever the accelerator's error was, callers see it as InvalidArgument; only its message text
// survives the conversion.
NeuralError from_accelerator(const AcceleratorError& error) {
  return NeuralError(NeuralError::Kind::InvalidArgument, error.message());
}

// Each byte is xored in before the multiply, which wraps modulo 2^64, so byte order matters.
// Schema hashes, buckets and unit-interval keys all rest on this value: changing a constant or a
// step moves every one of them.
std::uint64_t deep_byte_hash(std::string_view bytes) {
  std::uint64_t h = 0x14650fb0739d0383ULL;
  std::bitset<256> seen;
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    seen.set(b);
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  // The number of distinct byte values is xored in last: "aab" contributes 2, however often a byte
  // repeats. Empty input skips the loop and returns the starting constant.
  return h ^ static_cast<std::uint64_t>(seen.count());
}

// The text is kind, width and the hash of the kind alone; the width enters only as its decimal
// digits.
std::string deep_schema_hash(std::string_view kind, std::size_t width) {
  return fmt::format("{}:{}:{}", kind, width, deep_byte_hash(kind));
}

DeepResult<void> check_deep_schema_hash(std::string_view schema_hash, std::string_view kind, std::size_t width,
                                        std::string_view fields) {
  // The whole string is compared, so a different kind, a different width or a changed byte hash
  // each refuses the artifact.
  if (schema_hash == deep_schema_hash(kind, width)) return {};
  return std::unexpected(deep_invalid("artifact schema_hash {} disagrees with its {}", debug_quote(schema_hash), fields));
}

std::uint64_t deep_hash_bucket(std::string_view source_id, std::string_view target_id, std::uint64_t bucket_count) {
  // With fewer than two buckets there is nothing to spread over, and the modulus below would be
  // zero for a count of 1.
  if (bucket_count < 2) return 0;
  // Bucket 0 is never given out here: 8 buckets take the hash modulo 7, plus 1, giving 1 to 7, and
  // 2 buckets always give 1. The arrow keeps direction in the key, so a pair and its reverse are
  // hashed as different texts.
  return deep_byte_hash(fmt::format("{}->{}", source_id, target_id)) % (bucket_count - 1) + 1;
}

double hash_key_to_unit_interval(std::string_view key) {
  // Scales by 2^-64. The conversion to double rounds, and the very largest hashes round up to
  // 2^64, so the result lies in 0 to 1 with 1.0 itself possible.
  return static_cast<double>(deep_byte_hash(key)) * 0x1.0p-64;
}

// One stream fills the table row by row, so a value depends on the seed, the scale and its
// position in that order. Changing the column count therefore shifts the draws of every row after
// the first.
Rows random_uniform_rows(std::size_t rows, std::size_t columns, std::uint64_t seed, double scale) {
  UniformStream stream{seed};
  Rows out(rows, std::vector<double>(columns));
  for (auto& row : out) {
    for (double& value : row) value = stream.next(scale);
  }
  return out;
}

// A width of 1 gets 2 hidden units, 5 gets 5 and 20 gets 8. The upper limit must not exceed
// kUnitLanes, which the CPU trainer asserts.
std::size_t deep_hidden_width(std::size_t width) { return std::clamp<std::size_t>(width, 2, 8); }

// The start is a fixed pattern rather than random draws, so it depends only on the width and the
// intercept. Both the CPU and the accelerator trainer begin from it.
DeepMlpFit initial_deep_network(std::size_t width, double intercept) {
  const std::size_t hidden = deep_hidden_width(width);
  DeepMlpFit fit;
  fit.hidden_weights.assign(hidden, std::vector<double>(width));
  for (std::size_t j = 0; j < hidden; ++j) {
    for (std::size_t i = 0; i < width; ++i) {
      // The remainder 0 to 6 is shifted to -3 to 3, giving weights from -0.09 to 0.09. Unit 1 on
      // input 0 has 2 * 3 = 6, so 3 and a weight of 0.09. The cast to int comes before the
      // subtraction because an unsigned remainder below 3 would wrap.
      const auto step = static_cast<double>(static_cast<int>(((j + 1) * (i + 3)) % 7) - 3);
      fit.hidden_weights[j][i] = step * 0.03;
    }
  }
  fit.hidden_biases.assign(hidden, 0.0);
  fit.output_weights.resize(hidden);
  // The alternating signs separate units whose input weights coincide: unit 7 repeats the pattern
  // of unit 0, as 8 and 1 agree modulo 7, but starts at -0.05 against 0.05. Zero outputs would
  // leave the hidden units without a gradient on the first sample.
  for (std::size_t j = 0; j < hidden; ++j) fit.output_weights[j] = j % 2 == 0 ? 0.05 : -0.05;
  fit.intercept = intercept;
  return fit;
}

// The first row sets the width. A shorter row adds nothing to its missing columns but still counts
// in the divisor, and no rows give an empty result.
std::vector<double> deep_feature_means(const Rows& rows) {
  if (rows.empty()) return {};
  std::vector<double> means(rows.front().size(), 0.0);
  for (const auto& row : rows) {
    for (std::size_t i = 0; i < means.size() && i < row.size(); ++i) means[i] += row[i];
  }
  const auto n = static_cast<double>(rows.size());
  for (std::size_t i = 0; i < means.size(); ++i) {
    if (std::isfinite(means[i])) {
      means[i] /= n;
      continue;
    }
    // Finite values whose sum overflows (a column of 1e308) still have a finite mean: take it
    // from the shares of the count, leaving the plain mean's bits wherever the sum is finite.
    double scaled = 0.0;
    // Dividing before adding keeps the running sum in range: two rows of 1e308 overflow when
    // summed, but their shares of 5e307 add up to 1e308. A column that holds an infinity or a NaN
    // stays non-finite.
    for (const auto& row : rows) {
      if (i < row.size()) scaled += row[i] / n;
    }
    means[i] = scaled;
  }
  return means;
}

double deep_mean(std::span<const double> values) {
  return mean_in_order(values.size(), static_cast<double>(values.size()), [&](std::size_t i) { return values[i]; });
}

DeepResult<void> check_deep_feature_matrix(const Rows& rows) {
  // Emptiness is settled first, since front() on an empty table is undefined and the first row's
  // width is the measure for all the others.
  if (rows.empty() || rows.front().empty()) return std::unexpected(deep_invalid("feature matrix must be non-empty"));
  const std::size_t width = rows.front().size();
  for (const auto& row : rows) {
    if (row.size() != width || !std::ranges::all_of(row, [](double v) { return std::isfinite(v); })) {
      return std::unexpected(deep_invalid("feature matrix rows must be finite and have the same width"));
    }
  }
  return {};
}

namespace {

DeepResult<void> check_training_rows(const Rows& rows, std::size_t targets) {
  // The trainers run this before they read rows.front() or pair rows with targets by index.
  VQ_TRY_VOID(check_deep_feature_matrix(rows));
  if (rows.size() != targets) return std::unexpected(deep_invalid("labels must match feature row count"));
  return {};
}

bool is_cpu(const BackendSelection& selection) { return selection.selected == "cpu"; }

// Below the threshold (or when the count does not even fit 64 bits, the accelerator's own) the
// work is resolved afresh on the CPU for `operation`.
DeepResult<BackendSelection> scoring_selection(const BackendSelection& selection, AcceleratorOperation operation,
                                               std::initializer_list<std::uint64_t> factors) {
  if (is_cpu(selection)) return selection;
  std::uint64_t work = 1;
  for (const std::uint64_t f : factors) {
    // A product past 64 bits is more than any 64-bit threshold, so the accelerator is kept without
    // comparing.
    if (__builtin_mul_overflow(work, f, &work)) return selection;
  }
  if (work >= kMinAcceleratedWork) return selection;
  auto cpu = select_backend_for_operation("cpu", operation);
  if (!cpu) return std::unexpected(from_accelerator(cpu.error()));
  return *std::move(cpu);
}

}  // namespace

namespace {

// The hidden units padded to eight lanes, each lane taking its own unit's operations in their
// order (the padding lanes start at zero, stay zero and are never summed). The lanes are held as
// parts of the instruction set's vector width V, so one source serves every set.
constexpr std::size_t kUnitLanes = 8;
// (Spelled out one by one: an alias template would drop the vector attributes.)
using Lanes2 = double __attribute__((vector_size(16), aligned(alignof(double))));
using Lanes4 = double __attribute__((vector_size(32), aligned(alignof(double))));

// weights[i * kUnitLanes + j] is unit j's weight of input i.
struct CpuDescent {
  // The struct borrows everything it points to; train_deep_mlp_cpu owns the buffers and keeps them
  // alive through the descent.
  const double* centred;  // rows × width, each row minus the feature means
  std::span<const double> targets;
  std::size_t width = 0;
  std::size_t hidden = 0;
  // Sized by lanes, not by units: width * kUnitLanes weights, and kUnitLanes values each for the
  // biases and outputs, because whole vectors are loaded and stored even when hidden is smaller.
  double* weights = nullptr;
  double* biases = nullptr;
  double* outputs = nullptr;
  double intercept = 0.0;
  // Once set, the network is half updated: the weights have been changed in place while the
  // biases, outputs and intercept still hold their starting values. The caller must discard it.
  bool interrupted = false;
};

// By reference: a vector passed by value would take the baseline's calling convention.
template <class V>
[[gnu::always_inline]] inline void load_lanes(V& v, const double* from) {
  // Copying bytes asks for no vector alignment, which the heap-allocated weights do not promise.
  std::memcpy(&v, from, sizeof v);
}

template <class V>
[[gnu::always_inline]] inline void store_lanes(double* to, const V& v) {
  std::memcpy(to, &v, sizeof v);
}

// Plain stochastic descent, one update per sample. Logistic uses the gradient of the log loss,
// otherwise that of the squared error. It must be inlined so that its body is compiled for the
// instruction set of the function that calls it.
template <bool Logistic, class V>
[[gnu::always_inline]] inline void descend(CpuDescent& s) {
  constexpr std::size_t kPer = sizeof(V) / sizeof(double);
  static_assert(kPer > 1 && kUnitLanes % kPer == 0);
  // Two-double vectors make four parts and four-double vectors two, eight lanes either way.
  constexpr std::size_t kParts = kUnitLanes / kPer;
  constexpr double kLearningRate = Logistic ? 0.05 : 0.02;
  constexpr double kDecay = 1e-4;
  const std::size_t width = s.width;
  const std::size_t hidden = s.hidden;
  double* __restrict weights = s.weights;
  alignas(64) double sums[kUnitLanes];
  // The tanh loop writes only the real units, so the zeros set here are what the padding lanes
  // read in every update. With activation and output weight both zero, their gradients are zero
  // and the lanes stay at zero.
  alignas(64) double activations[kUnitLanes] = {};
  alignas(64) double outputs[kUnitLanes];
  std::memcpy(outputs, s.outputs, sizeof outputs);
  V biases[kParts];
  for (std::size_t k = 0; k < kParts; ++k) load_lanes(biases[k], s.biases + k * kPer);
  double b0 = s.intercept;
  for (std::uint64_t epoch = 0; epoch < kTrainingEpochs; ++epoch) {
    // Asked once per epoch, so a stop request waits for the current pass over the rows to finish.
    if (!check_interrupt()) {
      s.interrupted = true;
      return;
    }
    const double* x = s.centred;
    for (const double target : s.targets) {
      // Each lane adds its inputs in ascending order and its bias last. Another order would round
      // differently and change the trained bits.
      V a[kParts] = {};
      for (std::size_t i = 0; i < width; ++i) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k < kParts; ++k) {
          V w;
          load_lanes(w, weights + i * kUnitLanes + k * kPer);
          a[k] += w * x[i];
        }
      }
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kParts; ++k) store_lanes(sums + k * kPer, a[k] + biases[k]);
      double p = b0;
      // The tanh calls and the sum run one unit at a time, in unit order from the intercept.
      // Adding across lanes instead would make the rounding depend on the vector width.
      for (std::size_t j = 0; j < hidden; ++j) {
        activations[j] = std::tanh(sums[j]);
        p += activations[j] * outputs[j];
      }
      // The derivative of the loss by the prediction. Logistic with p = 0 and target 1 gives 0.5 -
      // 1 = -0.5, so the intercept rises by 0.025; squared error with p = 1.5 and target 1 gives
      // 1, so it falls by 0.02.
      const double d = Logistic ? 1.0 / (1.0 + std::exp(-p)) - target : 2.0 * (p - target);
      b0 -= kLearningRate * d;
      V g[kParts];
#pragma GCC unroll 8
      for (std::size_t k = 0; k < kParts; ++k) {
        V h, v;
        load_lanes(h, activations + k * kPer);
        // The output weight is loaded before its update is stored, and the hidden gradient below
        // uses this older value. Reloading it after the store would backpropagate through a weight
        // that did not make the prediction.
        load_lanes(v, outputs + k * kPer);
        store_lanes(outputs + k * kPer, v - kLearningRate * (kDecay * v + d * h));
        g[k] = (1.0 - h * h) * d * v;
        // Biases and the intercept take the gradient alone; only the output and hidden weights are
        // decayed.
        biases[k] -= kLearningRate * g[k];
      }
      for (std::size_t i = 0; i < width; ++i) {
#pragma GCC unroll 8
        for (std::size_t k = 0; k < kParts; ++k) {
          double* at = weights + i * kUnitLanes + k * kPer;
          V w;
          load_lanes(w, at);
          store_lanes(at, w - kLearningRate * (kDecay * w + x[i] * g[k]));
        }
      }
      // Samples are visited in the order given, without shuffling, and each starts from the
      // parameters the last one left. Reordering the rows changes the fit.
      x += width;
    }
  }
  // Biases, outputs and the intercept were worked on as local copies and reach the caller only
  // here; the weights were updated in place.
  for (std::size_t k = 0; k < kParts; ++k) store_lanes(s.biases + k * kPer, biases[k]);
  std::memcpy(s.outputs, outputs, sizeof outputs);
  s.intercept = b0;
}

void descend_baseline(CpuDescent& s, bool logistic) {
  // The loss is chosen once as a template argument, so the sample loop carries no run-time test
  // for it.
  logistic ? descend<true, Lanes2>(s) : descend<false, Lanes2>(s);
}

#if defined(__x86_64__)
// With contraction off (the build's flags) no multiply-add is fused, so each lane rounds exactly
// as the baseline does.
__attribute__((target("avx2"))) void descend_avx2(CpuDescent& s, bool logistic) {
  logistic ? descend<true, Lanes4>(s) : descend<false, Lanes4>(s);
}
#endif

}  // namespace

CpuTrainerKernel widest_cpu_trainer_kernel() {
  if (processor_has_avx2()) return CpuTrainerKernel::Avx2;
  return CpuTrainerKernel::Baseline;
}

// Centres the rows, lays the starting network out by lanes, runs the descent and copies the result
// back. Without a requested kernel the widest one the processor has is used.
DeepResult<DeepMlpFit> train_deep_mlp_cpu(const Rows& rows, std::span<const double> targets,
                                          std::span<const double> means, double intercept, bool logistic,
                                          std::optional<CpuTrainerKernel> kernel) {
  VQ_TRY_VOID(check_training_rows(rows, targets.size()));
  const std::size_t width = rows.front().size();
  // Extra means are tolerated and ignored; too few would be read past their end below.
  VQ_ASSERT(means.size() >= width, "deep trainer: {} means for rows of width {}", means.size(), width);
  const CpuTrainerKernel widest = widest_cpu_trainer_kernel();
  const CpuTrainerKernel chosen = kernel.value_or(widest);
  // The comparison needs the enumerators declared from the narrowest instruction set to the
  // widest.
  VQ_ASSERT(chosen <= widest, "deep trainer: the processor lacks the requested instruction set");
  DeepMlpFit start = initial_deep_network(width, intercept);
  const std::size_t hidden = start.hidden_biases.size();
  // The lane arrays have a fixed length of eight, so a ninth unit would write past them. Raising
  // the limit in deep_hidden_width means raising kUnitLanes too.
  VQ_ASSERT(hidden <= kUnitLanes, "deep trainer: {} hidden units", hidden);

  // The centred rows, the padded network and the activations live for the whole fit; the rows are
  // centred once, as every epoch would centre them alike.
  std::vector<double> centred(rows.size() * width);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    for (std::size_t i = 0; i < width; ++i) centred[r * width + i] = rows[r][i] - means[i];
  }
  // The table is turned from unit by input to input by unit, so the eight weights one input feeds
  // lie side by side. Unit 2's weight of input 1 sits at 1 * 8 + 2 = 10.
  std::vector<double> weights(width * kUnitLanes, 0.0);
  std::array<double, kUnitLanes> biases{}, outputs{};
  for (std::size_t j = 0; j < hidden; ++j) {
    for (std::size_t i = 0; i < width; ++i) weights[i * kUnitLanes + j] = start.hidden_weights[j][i];
    biases[j] = start.hidden_biases[j];
    outputs[j] = start.output_weights[j];
  }
  CpuDescent descent{centred.data(), targets, width, hidden, weights.data(), biases.data(), outputs.data(), intercept};
  switch (chosen) {
#if defined(__x86_64__)
    case CpuTrainerKernel::Avx2: descend_avx2(descent, logistic); break;
#endif
    // Where the AVX2 case is not compiled in, every choice ends here.
    default: descend_baseline(descent, logistic); break;
  }
  // Tested before anything is copied back, so a half-trained network never leaves this function.
  if (descent.interrupted) return std::unexpected(Interrupted{});
  for (std::size_t j = 0; j < hidden; ++j) {
    for (std::size_t i = 0; i < width; ++i) start.hidden_weights[j][i] = weights[i * kUnitLanes + j];
    start.hidden_biases[j] = biases[j];
    start.output_weights[j] = outputs[j];
  }
  start.intercept = descent.intercept;
  return start;
}

// Squared-error training. The CPU path stays in 64 bits; any other backend trains in 32-bit floats
// and the result is widened afterwards, so the two need not agree bit for bit.
DeepResult<DeepMlpFit> train_deep_mlp(const Rows& rows, std::span<const double> targets,
                                      std::span<const double> means, double intercept,
                                      const BackendSelection& selection) {
  if (is_cpu(selection)) return train_deep_mlp_cpu(rows, targets, means, intercept, false);
  VQ_TRY_VOID(check_training_rows(rows, targets.size()));
  const std::size_t width = rows.front().size();
  const DeepMlpFit start = initial_deep_network(width, intercept);
  const std::size_t hidden = start.hidden_biases.size();

  std::vector<float> parameters;
  // One flat array: hidden weights unit by unit, then hidden biases, output weights and the
  // intercept. Width 3 has 3 hidden units, so 9 + 3 + 3 + 1 = 16 values. The unpacking below
  // relies on this same order.
  parameters.reserve(hidden * width + 2 * hidden + 1);
  for (const auto& unit : start.hidden_weights) {
    for (const double w : unit) parameters.push_back(static_cast<float>(w));
  }
  for (const double b : start.hidden_biases) parameters.push_back(static_cast<float>(b));
  for (const double v : start.output_weights) parameters.push_back(static_cast<float>(v));
  parameters.push_back(static_cast<float>(intercept));

  std::vector<float> targets32(targets.size());
  std::ranges::transform(targets, targets32.begin(), [](double t) { return static_cast<float>(t); });
  std::vector<std::vector<float>> inputs(rows.size());
  const std::size_t centred = std::min(width, means.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    inputs[r].resize(centred);
    // The mean is subtracted in 64 bits and only the difference is narrowed. A value of 1e9 + 0.5
    // with mean 1e9 keeps its 0.5, which would vanish if both were floats first.
    for (std::size_t i = 0; i < centred; ++i) inputs[r][i] = static_cast<float>(rows[r][i] - means[i]);
  }
  // The starting values go in through parameters and the trained ones are read back from the same
  // array.
  auto trained = train_tanh_mlp(selection, inputs, targets32, hidden, kTrainingEpochs, 0.02f, parameters);
  if (!trained) return std::unexpected(from_accelerator(trained.error()));

  DeepMlpFit fit;
  fit.hidden_weights.assign(hidden, std::vector<double>(width));
  for (std::size_t j = 0; j < hidden; ++j) {
    for (std::size_t i = 0; i < width; ++i) fit.hidden_weights[j][i] = parameters[j * width + i];
  }
  const float* tail = parameters.data() + hidden * width;
  fit.hidden_biases.assign(tail, tail + hidden);
  fit.output_weights.assign(tail + hidden, tail + 2 * hidden);
  fit.intercept = tail[2 * hidden];
  return fit;
}

DeepResult<DeepMlpFit> train_deep_event_mlp(const Rows& rows, std::span<const double> labels,
                                            std::span<const double> means, double base_rate,
                                            const BackendSelection& selection) {
  // The clamp keeps the log-odds finite when all labels agree: a rate of 0 becomes 1e-6, an
  // intercept of about -13.8. A rate of 0.2 gives log(0.25), about -1.39.
  const double rate = std::clamp(base_rate, 1e-6, 0.999999);
  const double intercept = std::log(rate / (1.0 - rate));
  // Only the CPU trainer has the logistic loss and takes the labels as they are. Elsewhere the
  // labels become log-odds for the squared-error trainer, so both fits score on the log-odds
  // scale.
  if (is_cpu(selection)) return train_deep_mlp_cpu(rows, labels, means, intercept, true);
  std::vector<double> log_odds(labels.size());
  std::ranges::transform(labels, log_odds.begin(), [](double y) {
    // Labels are drawn in from 0 and 1, whose log-odds are infinite: 1 becomes 0.95 and about
    // 2.94, 0 becomes 0.05 and about -2.94, and 0.5 stays at 0.5 and 0.
    const double q = std::clamp(0.9 * y + 0.05, 0.05, 0.95);
    return std::log(q / (1.0 - q));
  });
  return train_deep_mlp(rows, log_odds, means, intercept, selection);
}

// Sums output weight times hidden weight over the units, as if tanh were the identity; biases play
// no part. Units {1, 2} and {3, -1} with outputs 0.5 and -1 give {-2.5, 2}. A unit without an
// output weight counts as zero.
std::vector<double> effective_feature_weights(const Rows& hidden_weights, std::span<const double> output_weights,
                                              std::size_t width) {
  std::vector<double> out(width, 0.0);
  for (std::size_t j = 0; j < hidden_weights.size(); ++j) {
    const double v = j < output_weights.size() ? output_weights[j] : 0.0;
    const auto& unit = hidden_weights[j];
    for (std::size_t i = 0; i < width && i < unit.size(); ++i) out[i] += v * unit[i];
  }
  return out;
}

// The dense layer yields the hidden sums in 32 bits; tanh, the output weights and each row's base
// are applied here afterwards.
DeepResult<std::vector<double>> score_deep_mlp(const BackendSelection& selection, FeatureRows rows,
                                               std::span<const double> means, const Rows& hidden_weights,
                                               std::span<const double> hidden_biases,
                                               std::span<const double> output_weights, std::span<const double> bases,
                                               unsigned __int128 result_bytes) {
  const std::size_t count = rows.size(), width = means.size(), hidden = hidden_weights.size();
  if (count != bases.size() || hidden != hidden_biases.size()) {
    return std::unexpected(deep_invalid("invalid batched tanh-network shape"));
  }
  // The rows' centred copies and hidden layers are made whole before the layer runs: an artifact's
  // hidden units times the rows are checked first.
  constexpr std::size_t kFloatRow = sizeof(std::vector<float>) + kHeapBlockBytes;
  ByteEstimate bytes;
  // Two float rows are counted per input row, its centred copy and its hidden layer. The products
  // are widened to 128 bits first, so a huge count cannot wrap into a small estimate.
  bytes.add(count, 2 * kFloatRow + sizeof(double) + kPythonFloatBytes)
      .add(static_cast<unsigned __int128>(count) * (width + hidden), sizeof(float))
      .add(static_cast<unsigned __int128>(width) * hidden, sizeof(float))
      .add(result_bytes, 1);
  if (!bytes.fits()) {
    return std::unexpected(deep_invalid(
        "a prediction of {} rows through {} hidden units (feature width {}) does not fit in memory", count, hidden,
        width));
  }
  std::vector<std::vector<float>> centred(count);
  for (std::size_t r = 0; r < count; ++r) {
    const std::vector<double>& row = rows[r];
    const std::size_t n = std::min(row.size(), width);
    centred[r].resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      centred[r][i] = static_cast<float>(row[i] - means[i]);
      // The network runs in 32-bit floats: say so rather than leave the dense layer's "finite and
      // rectangular" refusal to stand for a finite value it cannot hold.
      if (!std::isfinite(centred[r][i])) {
        return std::unexpected(deep_invalid(
            "feature {} of a row is {} from its mean, beyond the 32-bit float range the network runs in", i,
            row[i] - means[i]));
      }
    }
  }
  std::vector<float> weights(width * hidden, 0.0f);
  for (std::size_t j = 0; j < hidden; ++j) {
    const auto& unit = hidden_weights[j];
    // The dense layer's table runs input by input, unlike the unit-by-unit order of the trainer's
    // parameters. With 4 hidden units, input 2 of unit 3 is at 2 * 4 + 3 = 11.
    for (std::size_t i = 0; i < width && i < unit.size(); ++i) weights[i * hidden + j] = static_cast<float>(unit[i]);
  }
  std::vector<float> biases(hidden);
  std::ranges::transform(hidden_biases, biases.begin(), [](double b) { return static_cast<float>(b); });

  const BackendSelection run = VQ_TRY(scoring_selection(selection, AcceleratorOperation::Dense, {count, width, hidden}));
  auto layer = dense_layer(run, centred, weights, biases);
  if (!layer) return std::unexpected(from_accelerator(layer.error()));

  const std::size_t units = std::min(hidden, output_weights.size());
  std::vector<double> scores(count);
  for (std::size_t r = 0; r < count; ++r) {
    const std::vector<float>& pre = (*layer)[r];
    // Negative zero is the start that changes nothing: adding -0.0 to it keeps the sign, where
    // +0.0 would lose it.
    double s = -0.0;
    // The tanh is taken in 32 bits, but the products and the sum are in 64, which is why output
    // weights are never narrowed.
    for (std::size_t j = 0; j < units; ++j) s += static_cast<double>(std::tanh(pre[j])) * output_weights[j];
    scores[r] = s + bases[r];
  }
  return scores;
}

// Each score is the row's base plus the sum of weight times feature less mean. The retry below
// indexes rows and means by weight, so both need at least as many values as there are weights;
// score_stored_network checks this beforehand.
DeepResult<std::vector<double>> score_deep_affine(const BackendSelection& selection, FeatureRows rows,
                                                  std::span<const double> means, std::span<const double> weights,
                                                  std::span<const double> bases) {
  const BackendSelection run =
      VQ_TRY(scoring_selection(selection, AcceleratorOperation::Affine, {rows.size(), weights.size()}));
  Rows copied(rows.size());
  for (std::size_t r = 0; r < rows.size(); ++r) copied[r] = rows[r];
  auto scores = affine_scores(run, copied, means, weights, bases);
  if (!scores) return std::unexpected(from_accelerator(scores.error()));
  // A feature and its mean on either side of zero (-1e308 against 1e308) differ by more than the
  // float range: an infinity, or a NaN beside a weight of 0, where the score may be in range. Such a
  // row is summed again with every term at half size, so only a score past the range stays infinite.
  for (std::size_t r = 0; r < scores->size(); ++r) {
    if (std::isfinite((*scores)[r])) continue;
    double half = -0.0;
    // For a feature of -1e308, a mean of 1e308 and a weight of 0.5, the plain difference
    // overflows. Halved first it is -1e308, the term is -5e307, and doubling at the end gives
    // -1e308.
    for (std::size_t k = 0; k < weights.size(); ++k) half += (0.5 * copied[r][k] - 0.5 * means[k]) * weights[k];
    (*scores)[r] = (half + 0.5 * bases[r]) * 2.0;
  }
  return *std::move(scores);
}

DeepResult<void> check_stored_network(const StoredNetwork& network) {
  const std::size_t width = network.feature_means.size();
  // Empty hidden weights are what marks an artifact as linear; score_stored_network branches on
  // the same test.
  if (network.hidden_weights.empty()) {
    if (network.feature_weights.size() != width) {
      return std::unexpected(deep_invalid("artifact feature_weights must have {} values (one per feature_means entry), got {}", width,
                                          network.feature_weights.size()));
    }
    // Biases or output weights without their hidden units are part of a network, not a linear model.
    if (!network.hidden_biases.empty() || !network.output_weights.empty()) {
      return std::unexpected(deep_invalid("artifact hidden_weights are empty while hidden_biases or output_weights "
                                          "hold {} and {} values",
                                          network.hidden_biases.size(), network.output_weights.size()));
    }
    return {};
  }
  for (const auto& unit : network.hidden_weights) {
    if (unit.size() != width) {
      return std::unexpected(
          deep_invalid("artifact hidden_weights rows must have {} values (one per feature_means entry), got {}", width, unit.size()));
    }
  }
  const std::size_t hidden = network.hidden_weights.size();
  if (network.hidden_biases.size() != hidden) {
    return std::unexpected(
        deep_invalid("artifact hidden_biases must have {} values (one per hidden_weights row), got {}", hidden, network.hidden_biases.size()));
  }
  if (network.output_weights.size() != hidden) {
    return std::unexpected(
        deep_invalid("artifact output_weights must have {} values (one per hidden_weights row), got {}", hidden, network.output_weights.size()));
  }
  // Hidden weights and biases are narrowed to floats for the dense layer, hence the range check.
  // Output weights are used in 64 bits and need none.
  VQ_TRY_VOID(check_network_range("hidden_weights", network.hidden_weights));
  return check_network_range("hidden_biases", network.hidden_biases);
}

namespace {

// The first finite value beyond the 32-bit float range, if any.
std::optional<double> past_float_range(std::span<const double> values) {
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  for (const double v : values) {
    // Infinities and NaNs are passed over, as this looks only for finite values a float cannot
    // hold, such as 1e39 or -1e39.
    if (std::isfinite(v) && std::abs(v) > kFloatMax) return v;
  }
  return std::nullopt;
}

}  // namespace

DeepResult<void> check_network_range(std::string_view field, std::span<const double> values) {
  if (const auto v = past_float_range(values)) {
    return std::unexpected(
        deep_invalid("artifact {} holds {}, beyond the 32-bit float range the network runs in", field, *v));
  }
  return {};
}

DeepResult<void> check_network_range(std::string_view field, const Rows& rows) {
  for (const auto& row : rows) VQ_TRY_VOID(check_network_range(field, row));
  return {};
}

// The same test as check_network_range, worded for a network just fitted rather than one read from
// an artifact.
DeepResult<void> check_fitted_range(std::string_view field, std::span<const double> values) {
  if (const auto v = past_float_range(values)) {
    return std::unexpected(
        deep_invalid("the fit produced {} in {}, beyond the 32-bit float range the network runs in", *v, field));
  }
  return {};
}

DeepResult<void> check_fitted_range(std::string_view field, const Rows& rows) {
  for (const auto& row : rows) VQ_TRY_VOID(check_fitted_range(field, row));
  return {};
}

DeepResult<void> check_rows_match_artifact(FeatureRows rows, std::size_t width) {
  for (std::size_t r = 0; r < rows.size(); ++r) {
    // The match must be exact: the network scorer would otherwise use only the columns that a row
    // and the means share.
    if (rows[r].size() != width) {
      return std::unexpected(
          deep_invalid("feature rows must have {} values to match the artifact, got {}", width, rows[r].size()));
    }
  }
  return {};
}

unsigned __int128 prediction_text_bytes(std::size_t rows, std::size_t fixed, std::size_t numbers, unsigned __int128 texts) {
  // Ten rows with 20 fixed bytes, no numbers and 100 bytes of text come to 3 * (200 + 100) = 900.
  // The row count is widened first so that the product with it is taken in 128 bits.
  return 3 * (static_cast<unsigned __int128>(rows) * (fixed + numbers * kJsonNumberBytes) + texts);
}

std::size_t json_quoted_length(std::string_view text) {
  std::size_t length = 2;
  for (const char c : text) length += static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\' ? 6 : 1;
  return length;
}

// score_deep_affine makes no memory check of its own, unlike score_deep_mlp, so this has to run
// before it.
DeepResult<void> check_affine_prediction_fits(std::size_t rows, std::size_t width, unsigned __int128 result_bytes) {
  // The linear path copies the rows once and makes a score each.
  ByteEstimate bytes;
  bytes.add(rows, sizeof(std::vector<double>) + kHeapBlockBytes + 2 * sizeof(double))
      .add(static_cast<unsigned __int128>(rows) * width, sizeof(double))
      .add(result_bytes, 1);
  if (bytes.fits()) return {};
  return std::unexpected(deep_invalid("a prediction of {} rows (feature width {}) does not fit in memory", rows, width));
}

DeepResult<void> check_artifact_backend(const BackendSelection& record, std::span<const AcceleratorOperation> operations) {
  if (const auto fault = check_backend_record(record, operations)) {
    return std::unexpected(deep_invalid("artifact {}", fault->describe("backend")));
  }
  return {};
}

// The order matters: the backend record, then the network's shape, then the rows' width, because
// the scorers index by these sizes. The model is then scored as linear or as a network.
DeepResult<std::vector<double>> score_stored_network(const BackendSelection& selection, FeatureRows rows,
                                                     const StoredNetwork& network, std::span<const double> bases,
                                                     unsigned __int128 result_bytes) {
  static constexpr std::array fit_operations{AcceleratorOperation::Dense, AcceleratorOperation::TanhMlpTraining};
  VQ_TRY_VOID(check_artifact_backend(selection, fit_operations));
  VQ_TRY_VOID(check_stored_network(network));
  VQ_TRY_VOID(check_rows_match_artifact(rows, network.feature_means.size()));
  std::vector<double> scores;
  if (network.hidden_weights.empty()) {
    VQ_TRY_VOID(check_affine_prediction_fits(rows.size(), network.feature_means.size(), result_bytes));
    scores = VQ_TRY(score_deep_affine(selection, rows, network.feature_means, network.feature_weights, bases));
  } else {
    scores = VQ_TRY(score_deep_mlp(selection, rows, network.feature_means, network.hidden_weights,
                                   network.hidden_biases, network.output_weights, bases, result_bytes));
  }
  // Checked last and for both branches, so a caller gets either finite scores throughout or an
  // error.
  VQ_TRY_VOID(check_predictions_finite(scores));
  return scores;
}

DeepResult<void> check_predictions_finite(std::span<const double> predictions) {
  for (std::size_t r = 0; r < predictions.size(); ++r) {
    // The row is reported by its zero-based position, and only the first bad one is named.
    if (!std::isfinite(predictions[r])) return std::unexpected(deep_invalid("the prediction of row {} is not finite", r));
  }
  return {};
}

DeepResult<void> check_fitted_finite(std::string_view field, std::span<const double> values) {
  // An empty field passes, since there is no value in it to fail.
  if (std::ranges::all_of(values, [](double v) { return std::isfinite(v); })) return {};
  return std::unexpected(deep_invalid("the fit produced a non-finite value in {}", field));
}

DeepResult<void> check_fitted_finite(std::string_view field, const Rows& rows) {
  for (const auto& row : rows) VQ_TRY_VOID(check_fitted_finite(field, row));
  return {};
}

}  // namespace velquarion::deep
