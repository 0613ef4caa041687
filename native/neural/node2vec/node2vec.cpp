// The node2vec encoder (see node2vec.h).
#include "neural/node2vec/node2vec.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include "accelerator/graph_programs.h"
#include "accelerator/operations.h"
#include "common/interrupt.h"
#include "common/memory.h"
#include "common/pool.h"

namespace velquarion {
namespace {

constexpr std::uint64_t kFitStateMix = 0x5eed5eedULL;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr float kLossFloor = 0x1p-23f;

template <class... Args>
NeuralError invalid(fmt::format_string<Args...> format, Args&&... args) {
  return NeuralError::make(NeuralError::Kind::InvalidArgument, format, std::forward<Args>(args)...);
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMax : product;
}

NeuralError non_finite() { return invalid("node2vec training produced non-finite embeddings"); }

// Walks, their lengths, the pairs they could give, both row tables and the row marks of the SGD
// groups, refused before anything is sized by them when they could never be held. Epochs size
// nothing: they set the time of a fit, whose loss curve grows as they run.
Result<void, NeuralError> check_fit_sizes(std::uint64_t node_count, const Node2VecConfig& config, std::size_t id_bytes) {
  const std::uint64_t walks = saturating_mul(node_count, config.walks_per_node);
  const std::uint64_t cells = saturating_mul(walks, config.walk_length);
  const std::uint64_t contexts = std::min(saturating_mul(2, config.window_size), config.walk_length - 1);
  const std::uint64_t pairs = saturating_mul(cells, contexts);
  const std::uint64_t parameters = saturating_mul(saturating_mul(2, node_count), config.dim);
  using Wide = unsigned __int128;
  const Wide bytes = Wide{cells} * id_bytes + Wide{walks} * 8 + Wide{pairs} * 2 * id_bytes + Wide{parameters} * 4 +
                     Wide{node_count} * 16;
  const bool bounded = walks < kMax && cells < kMax && pairs < kMax && parameters < kMax;
  if (!bounded || !values_fit_in_memory(bytes, 1)) {
    return std::unexpected(invalid(
        "node2vec walks and pairs are too large for this machine: node_count {}, walks_per_node {}, walk_length {}, "
        "window_size {} and dim {}",
        node_count, config.walks_per_node, config.walk_length, config.window_size, config.dim));
  }
  return {};
}

template <class Id>
struct SkipGramPair {
  Id center;
  Id context;
};

template <class Id>
std::vector<SkipGramPair<Id>> skipgram_pairs(const Node2VecWalks<Id>& walks, std::uint64_t window) {
  const std::size_t count = walks.lengths.size();
  std::vector<std::uint64_t> offsets(count + 1, 0);
  for (std::size_t i = 0; i < count; ++i) offsets[i + 1] = offsets[i] + skipgram_pair_count(walks.lengths[i], window);
  std::vector<SkipGramPair<Id>> pairs(offsets[count]);
  parallel_for_chunks(count, 1024, [&](std::size_t begin, std::size_t end) {
    // A stopped call leaves the pairs unfinished: the caller's next check fails with it.
    if (!check_interrupt()) return;
    for (std::size_t i = begin; i < end; ++i) {
      const Id* walk = walks.nodes.data() + i * walks.stride;
      const std::uint64_t length = walks.lengths[i];
      std::uint64_t at = offsets[i];
      for (std::uint64_t j = 0; j < length; ++j) {
        const std::uint64_t low = j > window ? j - window : 0;
        const std::uint64_t high = length - 1 - j > window ? j + window + 1 : length;
        for (std::uint64_t c = low; c < high; ++c) {
          if (c != j) pairs[at++] = {walk[j], walk[c]};
        }
      }
    }
  });
  return pairs;
}

// max(min_learning_rate, learning_rate × (1 − t / T)) in 32 bits; a NaN product gives the floor.
float rate_at(const Node2VecConfig& config, std::uint64_t t, std::uint64_t total) {
  const float rate = config.learning_rate * (1.0f - static_cast<float>(t) / static_cast<float>(total));
  if (std::isnan(rate)) return config.min_learning_rate;
  return std::max(config.min_learning_rate, rate);
}

float sigmoid(float z) {
  if (z >= 0.0f) return 1.0f / (1.0f + std::exp(-z));
  const float e = std::exp(z);
  return e / (e + 1.0f);
}

// The fit's state: the parameter vector (input rows, then context rows), its generator G and the
// negative table.
struct Training {
  const Node2VecConfig& config;
  std::uint64_t node_count;
  std::vector<float> parameters;
  SplitMix64 generator;
  AliasTable negatives;
};

// One skip-gram step on each of N (input row, context row) couples of which no two share a row:
// the N dot products run side by side, each summed in index order, so every row ends as the steps
// taken one by one would leave it. Input and context rows never overlap (the two halves of the
// parameter vector).
template <std::size_t N>
void sgd_steps(std::uint64_t dim, float l2, const std::array<float*, N>& input, const std::array<float*, N>& context,
               const std::array<float, N>& label, const std::array<float, N>& rate, std::array<float, N>& loss) {
  std::array<float, N> dot{};
  for (std::uint64_t k = 0; k < dim; ++k) {
    for (std::size_t l = 0; l < N; ++l) dot[l] += input[l][k] * context[l][k];
  }
  for (std::size_t l = 0; l < N; ++l) {
    const float s = sigmoid(dot[l]);
    const float g = (label[l] - s) * rate[l];
    float* __restrict in = input[l];
    float* __restrict out = context[l];
    for (std::uint64_t k = 0; k < dim; ++k) {
      const float a = in[k];
      const float b = out[k];
      in[k] = a + g * b;
      out[k] = b + g * a;
    }
    if (l2 > 0.0f) {
      const float shrink = 1.0f - rate[l] * l2;
      for (std::uint64_t k = 0; k < dim; ++k) {
        in[k] *= shrink;
        out[k] *= shrink;
      }
    }
    loss[l] = -std::log(std::max(label[l] == 1.0f ? s : 1.0f - s, kLossFloor));
  }
}

void prefetch_row(const float* row, std::uint64_t dim) {
  const char* bytes = reinterpret_cast<const char*>(row);
  for (std::uint64_t byte = 0; byte < dim * sizeof(float); byte += 64) __builtin_prefetch(bytes + byte);
}

constexpr std::size_t kLanes = 4;
// Pairs with more negatives than this run one by one, their negatives drawn in blocks of kLaneSteps.
constexpr std::uint64_t kLaneSteps = 32;

// A unit of training (a pair, a block of negatives) costs its steps times the dimension, which a
// caller sets: the looks for a stop are spaced by that work, about a millisecond's apart whatever
// the dimension, as a mask of the units' count (every 16,384 pairs at the default 16 and 5 negatives).
constexpr std::uint64_t kWorkBetweenLooks = std::uint64_t{1} << 21;
std::uint64_t look_mask(std::uint64_t unit_work) {
  return std::bit_floor(std::max<std::uint64_t>(1, kWorkBetweenLooks / std::max<std::uint64_t>(unit_work, 1))) - 1;
}

// One pair's steps: the positive context first, then the negatives other than it, in draw order.
struct LanePair {
  std::uint64_t center = 0;
  float rate = 0.0f;
  std::size_t steps = 0;
  std::array<std::uint64_t, kLaneSteps> others{};
  std::array<float, kLaneSteps> losses{};
};

// Consecutive pairs that share no row (input row of the center, context rows of the others) are
// trained side by side, up to kLanes at a time; their losses join the total in pair and step order.
// Every negative comes from G when its pair is prepared, so G's order is the pairs' order.
class PairGroups {
 public:
  explicit PairGroups(Training& training)
      : training_(training), dim_(training.config.dim), context_base_(training.node_count * dim_),
        center_marks_(training.node_count, 0), context_marks_(training.node_count, 0) {}

  void add(std::uint64_t center, std::uint64_t context, float rate, float& total) {
    LanePair& lane = lanes_[size_];
    lane.center = center;
    lane.rate = rate;
    lane.others[0] = context;
    lane.steps = 1;
    for (std::uint64_t s = 0; s < training_.config.negative_samples; ++s) {
      const std::uint64_t drawn = sample_alias(training_.negatives, training_.generator);
      if (drawn != context) lane.others[lane.steps++] = drawn;
    }
    prefetch_row(input_row(center), dim_);
    for (std::size_t i = 0; i < lane.steps; ++i) prefetch_row(context_row(lane.others[i]), dim_);
    if (!disjoint(lane)) {
      run(total);
      std::swap(lanes_[0], lane);
    }
    mark(lanes_[size_++]);
    if (size_ == kLanes) run(total);
  }

  void run(float& total) {
    std::size_t most = 0;
    for (std::size_t l = 0; l < size_; ++l) most = std::max(most, lanes_[l].steps);
    for (std::size_t step = 0; step < most; ++step) {
      std::array<std::size_t, kLanes> active{};
      std::size_t count = 0;
      for (std::size_t l = 0; l < size_; ++l) {
        if (step < lanes_[l].steps) active[count++] = l;
      }
      switch (count) {
        case 1: run_step<1>(active, step); break;
        case 2: run_step<2>(active, step); break;
        case 3: run_step<3>(active, step); break;
        default: run_step<4>(active, step); break;
      }
    }
    for (std::size_t l = 0; l < size_; ++l) {
      for (std::size_t step = 0; step < lanes_[l].steps; ++step) total += lanes_[l].losses[step];
    }
    size_ = 0;
    ++stamp_;
  }

 private:
  float* input_row(std::uint64_t v) { return training_.parameters.data() + v * dim_; }
  float* context_row(std::uint64_t v) { return training_.parameters.data() + context_base_ + v * dim_; }

  bool disjoint(const LanePair& lane) const {
    if (center_marks_[lane.center] == stamp_) return false;
    for (std::size_t i = 0; i < lane.steps; ++i) {
      if (context_marks_[lane.others[i]] == stamp_) return false;
    }
    return true;
  }

  void mark(const LanePair& lane) {
    center_marks_[lane.center] = stamp_;
    for (std::size_t i = 0; i < lane.steps; ++i) context_marks_[lane.others[i]] = stamp_;
  }

  template <std::size_t N>
  void run_step(const std::array<std::size_t, kLanes>& active, std::size_t step) {
    std::array<float*, N> input{}, context{};
    std::array<float, N> label{}, rate{}, loss{};
    for (std::size_t i = 0; i < N; ++i) {
      const LanePair& lane = lanes_[active[i]];
      input[i] = input_row(lane.center);
      context[i] = context_row(lane.others[step]);
      label[i] = step == 0 ? 1.0f : 0.0f;
      rate[i] = lane.rate;
    }
    sgd_steps<N>(dim_, training_.config.l2_regularization, input, context, label, rate, loss);
    for (std::size_t i = 0; i < N; ++i) lanes_[active[i]].losses[step] = loss[i];
  }

  Training& training_;
  std::uint64_t dim_, context_base_;
  std::array<LanePair, kLanes + 1> lanes_{};
  std::size_t size_ = 0;
  // A row is in the current group when its mark equals the group's stamp.
  std::vector<std::uint64_t> center_marks_, context_marks_;
  std::uint64_t stamp_ = 1;
};

// Stops early, its caller's next check failing, once the call is stopped: the swaps of millions of
// pairs land at random and take long.
template <class Pair>
void shuffle(std::vector<Pair>& pairs, SplitMix64& generator) {
  for (std::uint64_t m = pairs.size(); m >= 2; --m) {
    if ((m & 0xFFFF) == 0 && !check_interrupt()) return;
    const std::uint64_t j = generator.next() % m;
    std::swap(pairs[m - 1], pairs[j]);
  }
}

// A pair whose negatives do not fit a lane, its steps one by one; false when the call was stopped
// between two blocks of negatives (a pair may have billions).
bool train_pair(Training& training, std::uint64_t center, std::uint64_t context, float rate, float& total) {
  const std::uint64_t dim = training.config.dim;
  const float l2 = training.config.l2_regularization;
  float* const input = training.parameters.data() + center * dim;
  float* const contexts = training.parameters.data() + training.node_count * dim;
  std::array<float, 1> loss{};
  sgd_steps<1>(dim, l2, {input}, {contexts + context * dim}, {1.0f}, {rate}, loss);
  total += loss[0];
  std::array<std::uint64_t, kLaneSteps> drawn{};
  const std::uint64_t mask = look_mask(saturating_mul(dim, kLaneSteps));
  for (std::uint64_t done = 0, blocks = 0; done < training.config.negative_samples; ++blocks) {
    if ((blocks & mask) == 0 && !check_interrupt()) return false;
    // The steps draw nothing, so a block drawn ahead keeps G's order while its rows arrive.
    const std::size_t block = std::min<std::uint64_t>(kLaneSteps, training.config.negative_samples - done);
    for (std::size_t i = 0; i < block; ++i) {
      drawn[i] = sample_alias(training.negatives, training.generator);
      prefetch_row(contexts + drawn[i] * dim, dim);
    }
    done += block;
    for (std::size_t i = 0; i < block; ++i) {
      if (drawn[i] == context) continue;
      sgd_steps<1>(dim, l2, {input}, {contexts + drawn[i] * dim}, {0.0f}, {rate}, loss);
      total += loss[0];
    }
  }
  return true;
}

// The pairs are shuffled in place: the same swaps on a permutation of their indices would visit
// them in the same order.
template <class Id>
Result<std::vector<float>, NeuralError> train_cpu(Training& training, std::vector<SkipGramPair<Id>>& pairs) {
  const Node2VecConfig& config = training.config;
  const std::uint64_t total_steps = std::max<std::uint64_t>(saturating_mul(pairs.size(), config.epochs), 1);
  const float pair_count = static_cast<float>(pairs.size());
  const bool grouped = config.negative_samples < kLaneSteps;
  PairGroups groups(training);
  std::vector<float> curve;
  std::uint64_t t = 0;
  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    VQ_TRY_VOID(check_interrupt());
    shuffle(pairs, training.generator);
    VQ_TRY_VOID(check_interrupt());
    float total = 0.0f;
    // An epoch over a large graph is long, and a pair as long as the embeddings are wide: looked
    // for by time as well.
    PacedLook look;
    for (const auto& [center, context] : pairs) {
      VQ_TRY_VOID(look());
      const float rate = rate_at(config, t++, total_steps);
      if (grouped) {
        groups.add(center, context, rate, total);
      } else if (!train_pair(training, center, context, rate, total)) {
        VQ_TRY_VOID(check_interrupt());
      }
    }
    groups.run(total);
    const float loss = total / pair_count;
    if (!std::isfinite(loss)) return std::unexpected(non_finite());
    curve.push_back(loss);
  }
  return curve;
}

// One batch's scalar graph, rebuilt in buffers kept for the whole fit.
class BatchGraph {
 public:
  BatchGraph(std::uint64_t dim, std::uint64_t node_count) : dim_(dim), node_count_(node_count) {
    const std::size_t nodes = kNode2VecBatch * (4 * dim + 5) + 3;
    values_.reserve(nodes);
    opcodes_.reserve(nodes);
    left_.reserve(nodes);
    right_.reserve(nodes);
    ids_.reserve(nodes);
  }

  void clear() {
    values_.clear();
    opcodes_.clear();
    left_.clear();
    right_.clear();
    ids_.clear();
    zero_ = push(0, 0, 0, 0.0f);
    total_ = zero_;
    size_ = 0;
  }

  void add(std::uint64_t center, std::uint64_t other, float label) {
    std::uint32_t sum = zero_;
    for (std::uint64_t k = 0; k < dim_; ++k) {
      const std::uint32_t u = parameter(static_cast<std::uint32_t>(center * dim_ + k));
      const std::uint32_t v = parameter(static_cast<std::uint32_t>((node_count_ + other) * dim_ + k));
      const std::uint32_t m = push(3, u, v, 0.0f);
      sum = push(2, sum, m, 0.0f);
    }
    const std::uint32_t s = push(9, sum, sum, 0.0f);
    const std::uint32_t l = push(0, 0, 0, -label);
    const std::uint32_t d = push(2, s, l, 0.0f);
    const std::uint32_t q = push(3, d, d, 0.0f);
    total_ = push(2, total_, q, 0.0f);
    ++size_;
  }

  // The loss node: the batch's total over its size.
  std::uint32_t finish() {
    const std::uint32_t n = push(0, 0, 0, static_cast<float>(size_));
    return push(4, total_, n, 0.0f);
  }

  std::size_t size() const { return size_; }

  AccelResult<float> train(const BackendSelection& backend, std::uint32_t loss, std::vector<float>& parameters,
                           std::vector<float>& first, std::vector<float>& second, std::uint64_t step, float rate,
                           float weight_decay) const {
    return scalar_graph_train_step(backend, values_, opcodes_, left_, right_, ids_, loss, parameters, first, second,
                                   step, rate, weight_decay);
  }

 private:
  std::uint32_t push(std::uint8_t opcode, std::uint32_t left, std::uint32_t right, float value) {
    values_.push_back(value);
    opcodes_.push_back(opcode);
    left_.push_back(left);
    right_.push_back(right);
    ids_.push_back(0);
    return static_cast<std::uint32_t>(values_.size() - 1);
  }
  std::uint32_t parameter(std::uint32_t id) {
    const std::uint32_t node = push(1, 0, 0, 0.0f);
    ids_.back() = id;
    return node;
  }

  std::uint64_t dim_, node_count_;
  std::vector<float> values_;
  std::vector<std::uint8_t> opcodes_;
  std::vector<std::uint32_t> left_, right_, ids_;
  std::uint32_t zero_ = 0, total_ = 0;
  std::size_t size_ = 0;
};

template <class Id>
Result<std::vector<float>, NeuralError> train_accelerated(Training& training, std::vector<SkipGramPair<Id>>& pairs,
                                                          const BackendSelection& backend) {
  const Node2VecConfig& config = training.config;
  const std::uint64_t examples = saturating_mul(pairs.size(), config.negative_samples + 1);
  const std::uint64_t batches = examples / kNode2VecBatch + (examples % kNode2VecBatch != 0);
  const std::uint64_t total_steps = std::max<std::uint64_t>(saturating_mul(batches, config.epochs), 1);
  std::vector<float> first(training.parameters.size(), 0.0f), second(training.parameters.size(), 0.0f);
  BatchGraph graph(config.dim, training.node_count);
  std::vector<float> curve;
  std::uint64_t t = 0;
  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    VQ_TRY_VOID(check_interrupt());
    shuffle(pairs, training.generator);
    VQ_TRY_VOID(check_interrupt());
    float weighted = 0.0f;
    std::uint64_t seen = 0;
    // The examples are drawn in list order and cut into batches as they come: no batch uses G.
    auto run_batch = [&]() -> Result<void, NeuralError> {
      VQ_TRY_VOID(check_interrupt());
      const std::uint32_t loss = graph.finish();
      const float rate = rate_at(config, t, total_steps);
      auto batch_loss = graph.train(backend, loss, training.parameters, first, second, t + 1, rate,
                                    config.l2_regularization);
      if (!batch_loss) return std::unexpected(invalid("{}", batch_loss.error().message()));
      ++t;
      weighted += *batch_loss * static_cast<float>(graph.size());
      seen += graph.size();
      graph.clear();
      return {};
    };
    graph.clear();
    for (const auto& [center, context] : pairs) {
      graph.add(center, context, 1.0f);
      if (graph.size() == kNode2VecBatch) VQ_TRY_VOID(run_batch());
      for (std::uint64_t s = 0; s < config.negative_samples; ++s) {
        const std::uint64_t drawn = sample_alias(training.negatives, training.generator);
        if (drawn == context) continue;
        graph.add(center, drawn, 0.0f);
        if (graph.size() == kNode2VecBatch) VQ_TRY_VOID(run_batch());
      }
    }
    if (graph.size() > 0) VQ_TRY_VOID(run_batch());
    const float loss = weighted / static_cast<float>(seen);
    if (!std::isfinite(loss)) return std::unexpected(non_finite());
    curve.push_back(loss);
  }
  return curve;
}

// max(S_v, 1)^0.75 over the out-weight sums, divided by their sum.
Result<AliasTable, NeuralError> negative_table(const WalkGraph& graph) {
  std::vector<float> weights(graph.node_count);
  for (std::uint64_t v = 0; v < graph.node_count; ++v) {
    float sum = 0.0f;
    for (std::uint64_t e = graph.offsets[v]; e < graph.offsets[v + 1]; ++e) sum += graph.weights[e];
    weights[v] = std::pow(std::max(sum, 1.0f), 0.75f);
  }
  float total = 0.0f;
  for (float w : weights) total += w;
  for (float& w : weights) w /= total;
  return build_alias_table(weights);
}

FeatureRows rows_of(std::span<const float> values, std::uint64_t dim) {
  FeatureRows rows(values.size() / dim);
  for (std::size_t r = 0; r < rows.size(); ++r) rows[r].assign(values.begin() + r * dim, values.begin() + (r + 1) * dim);
  return rows;
}

template <class Id>
Result<FeatureRows, NeuralError> fit_with(Node2VecEncoder& encoder, const WalkGraph& graph) {
  const Node2VecConfig& config = encoder.config;
  const std::uint64_t n = graph.node_count;
  const std::uint64_t dim = config.dim;
  std::vector<SkipGramPair<Id>> pairs;
  {
    const Node2VecWalks<Id> walks = node2vec_generate_walks<Id>(graph, config);
    VQ_TRY_VOID(check_interrupt());
    pairs = skipgram_pairs(walks, config.window_size);
  }
  VQ_TRY_VOID(check_interrupt());
  const std::uint64_t work = saturating_mul(saturating_mul(pairs.size(), config.negative_samples + 1), config.epochs);
  const bool accelerated = encoder.backend.selected != "cpu" && work >= kNode2VecAcceleratedWork;
  // Parameter ids and graph nodes of the accelerated path are 32-bit.
  if (accelerated) {
    const std::uint64_t batch_nodes = saturating_mul(kNode2VecBatch, saturating_mul(4, dim) + 5);
    if (saturating_mul(2 * n, dim) >= (std::uint64_t{1} << 32) || batch_nodes >= (std::uint64_t{1} << 32) - 3) {
      return std::unexpected(invalid("node2vec parameter count exceeds the accelerated path"));
    }
  }
  Training training{config, n, std::vector<float>(2 * n * dim, 0.0f), SplitMix64{config.seed ^ kFitStateMix}, {}};
  const float scale = 0.5f / static_cast<float>(dim);
  for (std::uint64_t i = 0; i < n * dim; ++i) {
    const float u = splitmix_unit(training.generator.next());
    training.parameters[i] = ((u - 0.5f) * 2.0f) * scale;
  }
  std::vector<float> curve;
  if (pairs.empty()) {
    // Without pairs the curve of zeros is the fit's result, written at once.
    if (!values_fit_in_memory(config.epochs, sizeof(float))) {
      return std::unexpected(invalid("epochs {} gives a loss curve of {} bytes, more than memory holds", config.epochs,
                                     static_cast<unsigned __int128>(config.epochs) * sizeof(float)));
    }
    curve.assign(config.epochs, 0.0f);
  } else {
    training.negatives = VQ_TRY(negative_table(graph));
    curve = accelerated ? VQ_TRY(train_accelerated(training, pairs, encoder.backend))
                        : VQ_TRY(train_cpu(training, pairs));
  }
  std::span<float> input(training.parameters.data(), n * dim);
  if (config.normalize) {
    for (std::uint64_t v = 0; v < n; ++v) {
      std::span<float> row = input.subspan(v * dim, dim);
      float squares = 0.0f;
      for (float x : row) squares += x * x;
      if (squares > 0.0f) {
        const float length = std::sqrt(squares);
        for (float& x : row) x /= length;
      }
    }
  }
  for (float x : input) {
    if (!std::isfinite(x)) return std::unexpected(non_finite());
  }
  FeatureRows embeddings = rows_of(input, dim);
  encoder.context_embeddings = rows_of(std::span<const float>(training.parameters).subspan(n * dim), dim);
  encoder.loss_curve = std::move(curve);
  encoder.embeddings = embeddings;
  return embeddings;
}

}  // namespace

std::uint64_t skipgram_pair_count(std::uint64_t length, std::uint64_t window) {
  std::uint64_t count = 0;
  for (std::uint64_t j = 0; j < length; ++j) {
    const std::uint64_t low = j > window ? j - window : 0;
    const std::uint64_t high = length - 1 - j > window ? j + window + 1 : length;
    count += high - low - 1;
  }
  return count;
}

Result<Node2VecEncoder, NeuralError> node2vec_new(Node2VecConfig config, std::string_view backend) {
  VQ_TRY_VOID(node2vec_config_validate(config));
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::ScalarGraphTraining);
  if (!selection) return std::unexpected(invalid("{}", selection.error().message()));
  Node2VecEncoder encoder;
  encoder.config = config;
  encoder.backend = *std::move(selection);
  return encoder;
}

Result<FeatureRows, NeuralError> node2vec_fit(Node2VecEncoder& encoder, std::uint64_t node_count,
                                              std::span<const Node2VecEdge> edges,
                                              std::optional<std::span<const float>> edge_weights) {
  if (node_count == 0) return std::unexpected(invalid("node_count must be positive"));
  const std::vector<float> weights = VQ_TRY(node2vec_edge_weights(edges.size(), edge_weights));
  VQ_TRY_VOID(node2vec_check_endpoints(node_count, edges));
  const bool narrow = node_count <= (std::uint64_t{1} << 32);
  VQ_TRY_VOID(check_fit_sizes(node_count, encoder.config, narrow ? 4 : 8));
  const WalkGraph graph = VQ_TRY(build_walk_graph(node_count, edges, weights));
  VQ_TRY_VOID(node2vec_check_walk_bias(graph, encoder.config));
  // The rows are installed only at the end of a successful fit; a failure leaves them as they were.
  Node2VecEncoder trained{encoder.config, encoder.backend, {}, {}, {}};
  FeatureRows rows = narrow ? VQ_TRY(fit_with<std::uint32_t>(trained, graph)) : VQ_TRY(fit_with<std::uint64_t>(trained, graph));
  encoder = std::move(trained);
  return rows;
}

Result<FeatureRows, NeuralError> node2vec_encode(const Node2VecEncoder& encoder) {
  if (encoder.embeddings.empty()) return std::unexpected(invalid("Node2VecEncoder must be fitted before encode"));
  // A row a heap block: millions of nodes copy for most of a second, looking as they go.
  return VQ_TRY(paced_copy(std::span(encoder.embeddings)));
}

std::vector<float> node2vec_loss_curve(const Node2VecEncoder& encoder) { return encoder.loss_curve; }

}  // namespace velquarion
