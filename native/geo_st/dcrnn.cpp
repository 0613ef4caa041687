// The DCRNN forecaster (see dcrnn.h). One recurrent cell per task owns every buffer a step writes,
// so the fit's per-step tasks and the forecast allocate nothing per origin or step. Each readout
// task runs the encoder itself alongside its rollouts: the encoder states are never held for every
// origin at once, and every task sees the same states bit for bit.
#include "geo_st/dcrnn.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "accelerator/dense_operations.h"
#include "accelerator/tensor_operations.h"
#include "common/pool.h"
#include "geo_st/readout_support.h"
#include "json/json.h"

namespace velquarion {

namespace {

GeoStError invalid(std::string message) { return geo_st_invalid_frame(std::move(message)); }

// Caps at UINT64_MAX instead of wrapping, so an enormous size still compares as large against the
// accelerator threshold. Returning early once a * b passes 64 bits keeps ab small enough that ab *
// c fits in 128 bits.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b, std::uint64_t c = 1) {
  const unsigned __int128 ab = static_cast<unsigned __int128>(a) * b;
  if (ab > UINT64_MAX) return UINT64_MAX;
  const unsigned __int128 abc = ab * c;
  return abc > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(abc);
}

// Shared by construction, fitting and record checks, and run first in each, because later code
// sizes buffers and draws matrices from these settings.
GeoStResult<void> check_config(const DcrnnConfig& config) {
  if (config.diffusion_steps == 0 || config.hidden_size == 0 || config.epochs == 0) {
    return std::unexpected(invalid("diffusion_steps, hidden_size, and epochs must be positive"));
  }
  // Written as a negated conjunction so that a not-a-number value, for which the test is false, is
  // refused along with zero and negatives.
  if (!(std::isfinite(config.learning_rate) && config.learning_rate > 0.0)) {
    return std::unexpected(invalid("learning_rate must be positive"));
  }
  if (!(std::isfinite(config.ridge) && config.ridge >= 0.0)) {
    return std::unexpected(invalid("ridge must be finite and non-negative"));
  }
  // With both sides below 2^32 the width stays under 2^34 and its square fits in 128 bits. A
  // larger side is replaced by a width of 2^34, so the square becomes 2^68, too large for a 64-bit
  // count, rather than a wrapped small number. For diffusion_steps 2 and hidden_size 16 the width
  // is 22 and the system 484 values.
  constexpr std::uint64_t side_ceiling = std::uint64_t{1} << 32;
  const std::uint64_t k = config.diffusion_steps;
  const std::uint64_t u = config.hidden_size;
  const unsigned __int128 width = (k < side_ceiling && u < side_ceiling) ? 2 * static_cast<unsigned __int128>(k) + 2 + u
                                                                         : static_cast<unsigned __int128>(side_ceiling) * 4;
  VQ_TRY_VOID(check_values_fit(
      width * width,
      fmt::format("diffusion_steps {} and hidden_size {} need a readout system of (2 * diffusion_steps + 2 + "
                  "hidden_size) squared values",
                  k, u)));
  if (config.epochs > kDcrnnEpochCeiling) {
    return std::unexpected(invalid(fmt::format("epochs {} exceeds the teacher-forcing schedule's ceiling of {}",
                                               config.epochs, kDcrnnEpochCeiling)));
  }
  return {};
}

// The recurrent cell over one pair of graphs: diffusion features of an input, the encoder and
// recurrent dense layers and the tanh update, into buffers it owns.
class DcrnnCell {
 public:
  // Builds the 64-bit weights for both kinds of backend, then decides separately for the
  // diffusion, the encoder layer and the recurrent layer whether 32-bit copies are made too. The
  // presence of a copy is what later sends that one operation to the accelerator, so a cell can
  // mix both paths.
  static GeoStResult<DcrnnCell> make(const DcrnnConfig& config, const CsrAdjacency& forward,
                                     const CsrAdjacency& reverse, const GeoStRows& encoder,
                                     const GeoStRows& recurrent, std::size_t nodes) {
    DcrnnCell cell(config, forward, reverse, encoder, recurrent, nodes);
    const bool accelerated = !config.backend.is_cpu();
    // Both directions are narrowed together and share packed_, which is sized here because only
    // the narrow path writes to it.
    if (accelerated && saturating_product(cell.steps_, nodes) >= kGraphAcceleratedMinimum) {
      cell.narrow_forward_ = VQ_TRY(narrow_adjacency(forward));
      cell.narrow_reverse_ = VQ_TRY(narrow_adjacency(reverse));
      cell.packed_.resize(nodes);
    }
    if (accelerated && saturating_product(nodes, cell.width_, cell.units_) >= kGraphAcceleratedMinimum) {
      cell.encoder_narrow_ = input_major<float>(encoder, cell.width_, cell.units_);
    }
    if (accelerated && saturating_product(nodes, cell.units_, cell.units_) >= kGraphAcceleratedMinimum) {
      cell.recurrent_narrow_ = input_major<float>(recurrent, cell.units_, cell.units_);
    }
    return cell;
  }

  std::size_t feature_width() const { return width_; }
  std::size_t units() const { return units_; }
  // A view of the cell's own buffer: the next diffuse or step overwrites it, and it must not
  // outlive the cell.
  std::span<const double> features() const { return features_; }

  // The 2K + 2 diffusion features of x per node, into features().
  GeoStResult<void> diffuse(std::span<const double> x) {
    // Each node's row holds x in column 0, the forward diffusions in columns 1 to K, the reverse
    // ones in K + 1 to 2K, and a constant 1 last. With K = 2 that is six columns: x, two forward,
    // two reverse, and the 1 in column 5.
    for (std::size_t i = 0; i < nodes_; ++i) {
      features_[i * width_] = x[i];
      features_[i * width_ + width_ - 1] = 1.0;
    }
    VQ_TRY_VOID(diffuse_direction(*forward_, narrow_forward_, x, 1));
    return diffuse_direction(*reverse_, narrow_reverse_, x, 1 + steps_);
  }

  // state (n × U, node-major) becomes tanh(P + 0.35 Q) for the input x; features() then holds x's.
  GeoStResult<void> step(std::span<double> state, std::span<const double> x) {
    // The diffusion must come first, since the encoder layer reads features_ and would otherwise
    // see the previous input.
    VQ_TRY_VOID(diffuse(x));
    VQ_TRY_VOID(dense(features_, width_, encoder_flat_, encoder_narrow_, p_));
    // The recurrent term is computed for all nodes from the old state before the loop below
    // overwrites it. Updating in place any earlier would mix old and new values. The tanh then
    // keeps every finite update within [-1, 1].
    VQ_TRY_VOID(dense(state, units_, recurrent_flat_, recurrent_narrow_, q_));
    for (std::size_t v = 0; v < state.size(); ++v) state[v] = std::tanh(p_[v] + 0.35 * q_[v]);
    return {};
  }

  // φ of node i: its diffusion features of the last input, then its state.
  void readout_row(std::span<const double> state, std::size_t i, double* out) const {
    // The features are those of the last diffuse or step on this cell, whichever state is passed
    // in, so the caller must pass the state that the same step produced. `out` needs room for
    // width_ + units_ values.
    std::copy_n(features_.begin() + static_cast<std::ptrdiff_t>(i * width_), width_, out);
    std::copy_n(state.begin() + static_cast<std::ptrdiff_t>(i * units_), units_, out + width_);
  }

 private:
  // Members are initialised in declaration order, not in the order of this list. units_ and width_
  // must stay declared above the weight matrices and buffers that are sized from them.
  DcrnnCell(const DcrnnConfig& config, const CsrAdjacency& forward, const CsrAdjacency& reverse,
            const GeoStRows& encoder, const GeoStRows& recurrent, std::size_t nodes)
      : backend_(&config.backend),
        forward_(&forward),
        reverse_(&reverse),
        nodes_(nodes),
        steps_(config.diffusion_steps),
        units_(config.hidden_size),
        width_(2 * config.diffusion_steps + 2),
        encoder_flat_(input_major<double>(encoder, width_, units_)),
        recurrent_flat_(input_major<double>(recurrent, units_, units_)),
        features_(nodes * width_),
        v_(nodes),
        next_(nodes),
        p_(nodes * units_),
        q_(nodes * units_) {}

  // The weight of input k to output o at k × outputs + o.
  template <class T>
  static std::vector<T> input_major(const GeoStRows& rows, std::size_t inputs, std::size_t outputs) {
    // The source rows are indexed by output first, so this transposes them. With 3 outputs, the
    // weight of input 2 to output 1 moves from rows[1][2] to flat[7], as 2 * 3 + 1 = 7.
    std::vector<T> flat(inputs * outputs);
    for (std::size_t o = 0; o < outputs; ++o)
      for (std::size_t k = 0; k < inputs; ++k) flat[k * outputs + o] = static_cast<T>(rows[o][k]);
    return flat;
  }

  // Applies the graph steps_ times, feeding each product into the next, so column + j receives the
  // graph's power j + 1 applied to x. The caller chooses `column` so that the two directions fill
  // neighbouring blocks of the feature row.
  GeoStResult<void> diffuse_direction(const CsrAdjacency& graph, const std::optional<NarrowAdjacency>& narrow,
                                      std::span<const double> x, std::size_t column) {
    // Working on a copy leaves the caller's input untouched and gives the product separate source
    // and destination buffers.
    std::copy(x.begin(), x.end(), v_.begin());
    for (std::size_t j = 0; j < steps_; ++j) {
      if (narrow) {
        // The product runs in 32 bits and its result is widened again, so values are rounded to 32
        // bits at each diffusion step, not once at the end.
        for (std::size_t i = 0; i < nodes_; ++i) packed_[i] = static_cast<float>(v_[i]);
        auto product = csr_diffusion(backend_->accelerator_selection(), narrow->indptr, narrow->indices,
                                     narrow->weights, 1, packed_);
        if (!product) return std::unexpected(geo_st_invalid_backend(product.error().message()));
        for (std::size_t i = 0; i < nodes_; ++i) next_[i] = (*product)[i];
      } else {
        csr_matvec(graph, v_, next_);
      }
      // Swapping exchanges the two buffers without copying: v_ now holds the newest product, which
      // is both stored below and used as the next input, and next_ is free to be overwritten.
      std::swap(v_, next_);
      for (std::size_t i = 0; i < nodes_; ++i) features_[i * width_ + column + j] = v_[i];
    }
    return {};
  }

  // out[i][o] = Σ_k in[i][k] · W[o][k], each output summed in k order from 0, from the input-major
  // `flat` weights (which let the outputs of one input advance together); on the accelerator in 32 bits.
  GeoStResult<void> dense(std::span<const double> in, std::size_t inputs, const std::vector<double>& flat,
                          const std::vector<float>& narrow, std::span<double> out) {
    // A non-empty 32-bit copy means make chose the accelerator for this layer. The zero biases
    // leave the layer as the plain weighted sum that the 64-bit loop computes.
    if (!narrow.empty()) {
      const std::vector<float> packed(in.begin(), in.end());
      const std::vector<float> biases(units_, 0.0f);
      auto layer = dense_layer_flat(backend_->accelerator_selection(), packed, inputs, narrow, biases);
      if (!layer) return std::unexpected(geo_st_invalid_backend(layer.error().message()));
      std::copy(layer->begin(), layer->end(), out.begin());
      return {};
    }
    for (std::size_t i = 0; i < nodes_; ++i) {
      const double* row = in.data() + i * inputs;
      double* sums = out.data() + i * units_;
      // p_ and q_ still hold the previous step's sums, so they must be cleared before
      // accumulating.
      std::fill_n(sums, units_, 0.0);
      for (std::size_t k = 0; k < inputs; ++k) {
        const double x = row[k];
        const double* w = flat.data() + k * units_;
        for (std::size_t o = 0; o < units_; ++o) sums[o] += x * w[o];
      }
    }
    return {};
  }

  // These three point at the caller's objects, unlike the weights, which are copied. The backend
  // selection and both graphs must therefore stay in place for as long as the cell is used.
  const ComputeBackendSelection* backend_;
  const CsrAdjacency* forward_;
  const CsrAdjacency* reverse_;
  std::size_t nodes_;
  std::size_t steps_;
  std::size_t units_;
  std::size_t width_;
  std::vector<double> encoder_flat_;
  std::vector<double> recurrent_flat_;
  std::vector<double> features_;
  std::vector<double> v_;
  std::vector<double> next_;
  std::vector<double> p_;
  std::vector<double> q_;
  // An empty optional or vector here means that operation runs in 64 bits on the CPU.
  std::optional<NarrowAdjacency> narrow_forward_;
  std::optional<NarrowAdjacency> narrow_reverse_;
  std::vector<float> packed_;
  std::vector<float> encoder_narrow_;
  std::vector<float> recurrent_narrow_;
};

// The readout of step k: teacher-forced rollouts of k steps from the encoder state of every origin.
GeoStResult<std::vector<double>> fit_readout(const DcrnnForecaster& model, const CsrAdjacency& forward,
                                             const CsrAdjacency& reverse, const GeoStRows& history,
                                             std::size_t horizon, double ratio, std::size_t k) {
  // Needs at least one history row, and more rows than the horizon, because the origin count below
  // is an unsigned subtraction that would wrap.
  const std::size_t nodes = history.front().size();
  auto cell = VQ_TRY(DcrnnCell::make(model.config, forward, reverse, model.encoder_weights, model.recurrent_weights,
                                     nodes));
  const std::size_t units = cell.units();
  const std::size_t width = cell.feature_width() + units;
  std::vector<double> encoder_state(nodes * units, 0.0);
  std::vector<double> rollout_state(nodes * units);
  std::vector<double> x(nodes);
  std::vector<double> phi(width);
  std::vector<double> a(width * width, 0.0);
  std::vector<double> b(width, 0.0);
  // The same origins serve all steps, so the longest one sets the count. With 10 rows and horizon
  // 3 there are origins 0 to 6, and step k = 2 at origin 6 reads row 6 + 2 + 1 = 9, the last one.
  const std::size_t origins = history.size() - horizon;
  for (std::size_t f = 0; f < origins; ++f) {
    VQ_TRY_VOID(check_interrupt());
    // The encoder state carries over from origin to origin, so the origins must be visited in
    // order and none skipped. After this call it summarises rows 0 to f.
    VQ_TRY_VOID(cell.step(encoder_state, history[f]));
    std::span<const double> state = encoder_state;
    // For k = 0 the encoder state is used directly, with the features of history[f] still in the
    // cell. Longer steps roll out on a copy, because stepping encoder_state itself would corrupt
    // the following origins.
    if (k > 0) {
      rollout_state = encoder_state;
      x = history[f];
      for (std::size_t s = 0; s < k; ++s) {
        const std::vector<double>& teacher = history[f + s + 1];
        // Blends the true next row with the previous input of this rollout, not with a model
        // prediction. A ratio of 1 feeds the true rows and 0 repeats history[f] throughout. With
        // ratio 0.75, a true value of 2 and a previous input of 1, the new input is 1.5 + 0.25 =
        // 1.75.
        for (std::size_t i = 0; i < nodes; ++i) x[i] = ratio * teacher[i] + (1.0 - ratio) * x[i];
        VQ_TRY_VOID(cell.step(rollout_state, x));
      }
      state = rollout_state;
    }
    // The rollout has consumed rows up to f + k, so the target is the row just after them.
    const std::vector<double>& y = history[f + k + 1];
    for (std::size_t i = 0; i < nodes; ++i) {
      // The rows of all nodes and origins go into one system, so the nodes share a single readout
      // per step and memory does not grow with the number of origins. phi is reused for each row.
      cell.readout_row(state, i, phi.data());
      add_normal_row(a, b, phi.data(), y[i]);
    }
  }
  return solve_readout(std::move(a), std::move(b), width, model.config.ridge);
}

// The values one readout task holds at once: its normal equations (D² and two rows of D), its
// cell's flat encoder matrices (U² + W · U, their 32-bit copies counted whole) and the cell's and
// rollout's node buffers (W + 2 + 6U per node), with W = 2K + 2 and D = W + U.
unsigned __int128 readout_task_values(const DcrnnConfig& config, std::size_t nodes) {
  // Widened to 128 bits before multiplying so that large settings cannot wrap the estimate. For K
  // = 2, U = 16 and 100 nodes, W is 6 and D is 22: 484 + 44 + 704 + 10400 = 11632 values.
  const unsigned __int128 units = config.hidden_size;
  const unsigned __int128 inputs = 2 * static_cast<unsigned __int128>(config.diffusion_steps) + 2;
  const unsigned __int128 width = inputs + units;
  return width * width + 2 * width + 2 * (units * units + inputs * units) +
         static_cast<unsigned __int128>(nodes) * (inputs + 2 + 6 * units);
}

// Readout tasks in flight at once hold at most about this many bytes (at least one task runs).
constexpr unsigned __int128 kReadoutWorkingBytes = std::uint64_t{1} << 30;

// The encoder's two matrices as the fit draws them from its seeds.
std::pair<GeoStRows, GeoStRows> seeded_encoder(const DcrnnConfig& config) {
  const std::size_t steps = config.diffusion_steps;
  const std::size_t units = config.hidden_size;
  // Both seeds are constants, so the matrices depend on the settings alone. Record checks rely on
  // this to redraw and compare them. Each range is scaled by one over the square root of the input
  // count: 0.25 for the recurrent matrix when U = 16.
  std::uint64_t encoder_state = kDcrnnEncoderSeed;
  GeoStRows encoder =
      random_uniform_matrix(units, 2 * steps + 2, encoder_state, 1.0 / std::sqrt(static_cast<double>(2 * steps + 2)));
  std::uint64_t recurrent_state = kDcrnnRecurrentSeed;
  GeoStRows recurrent = random_uniform_matrix(units, units, recurrent_state, 1.0 / std::sqrt(static_cast<double>(units)));
  return {std::move(encoder), std::move(recurrent)};
}

// The history and its statistics as a fit makes them, and readouts that score finitely. A score
// is clamped into the history's range before it is restored to the target's units, so it is
// bounded in standardised units only: the clamped value restores within the target's range
// however large the readout. Diffusions of clamped values and tanh states stay within the
// history's largest magnitude.
GeoStResult<void> check_clamped_readouts(const GeoStRows& history, double mean, double scale, const GeoStRows& weights,
                                         std::span<const double> intercepts) {
  // Starts at 1 because the constant feature equals 1 and the tanh states can reach a magnitude of
  // 1, even when all history values are smaller.
  double bound = 1.0;
  VQ_TRY_VOID(check_target_units(history, mean, scale, bound));
  for (std::size_t k = 0; k < weights.size() && k < intercepts.size(); ++k) {
    VQ_TRY_VOID(check_readout_scale(weights[k], intercepts[k], bound, 1.0, 0.0, "`weights` and `intercepts`"));
  }
  return {};
}

// Dereferences both optional adjacencies, so the callers here test dcrnn_is_fitted first. The
// settings are checked before any width is derived from them, and shapes before the code that
// indexes by them.
GeoStResult<void> check_fitted_record(const DcrnnForecaster& model) {
  VQ_TRY_VOID(check_config(model.config));
  const std::size_t nodes = model.node_ids.size();
  VQ_TRY_VOID(check_record_adjacency(*model.adjacency, nodes, "adjacency"));
  VQ_TRY_VOID(check_record_adjacency(*model.reverse_adjacency, nodes, "reverse_adjacency"));
  VQ_TRY_VOID(check_normalized_adjacency(*model.adjacency, "adjacency"));
  // The fit transposes the already normalised graph, and this repeats that and compares exactly. A
  // reverse graph normalised on its own would be refused.
  if (*model.reverse_adjacency != csr_transpose(*model.adjacency, nodes)) {
    return std::unexpected(invalid("fitted record `reverse_adjacency` is not the transpose of `adjacency`"));
  }
  if (model.horizon == 0 || model.weights.size() != model.horizon) {
    return std::unexpected(invalid("fitted record `weights` must hold one readout row per horizon step"));
  }
  // The same condition gives a fit at least one origin.
  if (model.history.size() <= model.horizon) {
    return std::unexpected(invalid("fitted record `history` must hold more rows than the horizon"));
  }
  const std::uint64_t width = dcrnn_readout_width(model.config);
  for (const auto& readout : model.weights) {
    if (readout.size() != width) {
      return std::unexpected(invalid("fitted record `weights` rows must hold 2 * diffusion_steps + 2 + hidden_size values"));
    }
  }
  if (model.intercepts.size() != model.weights.size()) {
    return std::unexpected(invalid("fitted record `intercepts` must hold one value for every `weights` row"));
  }
  const std::uint64_t units = model.config.hidden_size;
  bool encoder_valid = model.encoder_weights.size() == units;
  // The row length is the readout width without the state part: with K = 2 and U = 16, 22 - 16 = 6
  // values in each of 16 rows.
  for (const auto& row : model.encoder_weights) encoder_valid = encoder_valid && row.size() == width - units;
  if (!encoder_valid) {
    return std::unexpected(invalid("fitted record `encoder_weights` must hold hidden_size rows of 2 * diffusion_steps + 2 values"));
  }
  bool recurrent_valid = model.recurrent_weights.size() == units;
  for (const auto& row : model.recurrent_weights) recurrent_valid = recurrent_valid && row.size() == units;
  if (!recurrent_valid) {
    return std::unexpected(invalid("fitted record `recurrent_weights` must hold hidden_size rows of hidden_size values"));
  }
  for (const auto& row : model.history) {
    // The cell reads one value per node from each row by index without looking at its length, so a
    // short row would be read past its end.
    if (row.size() != nodes) return std::unexpected(invalid("fitted record `history` rows must hold one value per `node_ids` entry"));
  }
  // Redrawn only after the shapes match, then compared value for value, so the record's text must
  // bring back these doubles exactly. A matrix of the right shape but other values is refused,
  // because the encoder is not a free parameter.
  const auto [encoder, recurrent] = seeded_encoder(model.config);
  if (model.encoder_weights != encoder) {
    return std::unexpected(invalid("fitted record `encoder_weights` are not the seeded encoder of its settings"));
  }
  if (model.recurrent_weights != recurrent) {
    return std::unexpected(invalid("fitted record `recurrent_weights` are not the seeded encoder of its settings"));
  }
  VQ_TRY_VOID(check_clamped_readouts(model.history, model.target_mean, model.target_scale, model.weights,
                                     model.intercepts));
  return {};
}

// Returns the first offending field in this fixed order, or nothing when all are finite. The
// adjacencies are tested for presence because an unfitted model can be written too. The
// teacher-forcing bounds matter here, since check_config does not look at them.
std::optional<std::string_view> non_finite_field(const DcrnnForecaster& model) {
  const DcrnnConfig& c = model.config;
  if (!std::isfinite(c.learning_rate)) return "learning_rate";
  if (!std::isfinite(c.teacher_forcing_start)) return "teacher_forcing_start";
  if (!std::isfinite(c.teacher_forcing_end)) return "teacher_forcing_end";
  if (!std::isfinite(c.ridge)) return "ridge";
  if (model.adjacency && !all_finite(model.adjacency->data)) return "adjacency";
  if (model.reverse_adjacency && !all_finite(model.reverse_adjacency->data)) return "reverse_adjacency";
  if (!all_finite(model.weights)) return "weights";
  if (!all_finite(model.intercepts)) return "intercepts";
  if (!all_finite(model.encoder_weights)) return "encoder_weights";
  if (!all_finite(model.recurrent_weights)) return "recurrent_weights";
  if (!all_finite(model.history)) return "history";
  if (!std::isfinite(model.target_mean)) return "target_mean";
  if (!std::isfinite(model.target_scale)) return "target_scale";
  return std::nullopt;
}

// The frame's first `steps` time steps; the graph, horizon and node records whole.
GraphTemporalFrame leading_steps(const GraphTemporalFrame& frame, std::size_t steps) {
  // An absent optional field stays absent in the cut frame. The explicit return type is needed
  // because the two return statements have different types.
  const auto optional_head = [&](const auto& values) -> std::remove_cvref_t<decltype(values)> {
    if (!values) return std::nullopt;
    return values->head(steps);
  };
  // Fields indexed by time are cut to the same length so they stay aligned, while those indexed by
  // node are copied whole. The caller must ensure that `steps` is within the frame.
  GraphTemporalFrame cut;
  cut.node_ids = frame.node_ids;
  cut.timestamps.assign(frame.timestamps.begin(), frame.timestamps.begin() + static_cast<std::ptrdiff_t>(steps));
  cut.target = frame.target.head(steps);
  cut.covariates = optional_head(frame.covariates);
  cut.adjacency = frame.adjacency;
  cut.horizon = frame.horizon;
  cut.frequency = frame.frequency;
  cut.owner_mask = frame.owner_mask;
  cut.target_mask = optional_head(frame.target_mask);
  cut.imputed_mask = optional_head(frame.imputed_mask);
  cut.target_weights = optional_head(frame.target_weights);
  cut.covariate_roles = frame.covariate_roles;
  return cut;
}

}  // namespace

// Plain 64-bit arithmetic, which could wrap for unchecked settings. The fit and the record check
// therefore run check_config before calling it.
std::uint64_t dcrnn_readout_width(const DcrnnConfig& config) {
  return 2 * config.diffusion_steps + 2 + config.hidden_size;
}

// Tests presence, not shapes or values, which check_fitted_record covers. A model whose first fit
// failed late has encoder matrices but no weights or history, so it still counts as unfitted.
bool dcrnn_is_fitted(const DcrnnForecaster& model) {
  return !model.weights.empty() && !model.history.empty() && model.adjacency && model.reverse_adjacency &&
         !model.node_ids.empty() && !model.encoder_weights.empty() && !model.recurrent_weights.empty();
}

GeoStResult<DcrnnForecaster> dcrnn_new(DcrnnConfig config) {
  VQ_TRY_VOID(check_config(config));
  DcrnnForecaster model;
  model.config = std::move(config);
  return model;
}

GeoStResult<double> dcrnn_teacher_forcing_ratio(const DcrnnConfig& config) {
  // Up to 2^32 epochs are summed one by one: the loop looks for Ctrl-C every 2^20 of them.
  constexpr std::uint64_t kEpochsBetweenChecks = std::uint64_t{1} << 20;
  const std::uint64_t epochs = config.epochs;
  const double start = config.teacher_forcing_start;
  const double end = config.teacher_forcing_end;
  // A single epoch uses the end value directly, because the schedule would otherwise divide by
  // epochs - 1 = 0.
  double sum = end;
  if (epochs != 1) {
    // Negative zero is the exact identity of floating-point addition: starting from positive zero
    // would turn a sum of negative zeros positive.
    sum = -0.0;
    const double last = static_cast<double>(epochs - 1);
    for (std::uint64_t j = 0; j < epochs; ++j) {
      if (j % kEpochsBetweenChecks == kEpochsBetweenChecks - 1) VQ_TRY_VOID(check_interrupt());
      // With start 1, end 0 and 5 epochs the terms are 1, 0.75, 0.5, 0.25 and 0. Their sum of 2.5
      // divided by 5 gives a ratio of 0.5.
      sum += (static_cast<double>(j) / last) * (end - start) + start;
    }
  }
  double ratio = sum / static_cast<double>(epochs);
  // Both comparisons are false for a not-a-number ratio, so it passes through unclamped and is
  // left for the fit's readout check to refuse.
  if (ratio < 0.0) ratio = 0.0;
  if (ratio > 1.0) ratio = 1.0;
  return ratio;
}

GeoStResult<void> dcrnn_fit(DcrnnForecaster& model, const GraphTemporalFrame& frame) {
  // Repeated although dcrnn_new has checked the settings, since the model's config can be changed
  // between construction and fitting.
  VQ_TRY_VOID(check_config(model.config));
  VQ_TRY_VOID(validate_graph_frame(frame));
  // A single not-a-number target would enter the recurrent state and, through it, every later
  // origin and the normal equations.
  VQ_TRY_VOID(check_every_target_finite(frame));
  const std::size_t nodes = frame.node_ids.size();
  const std::uint64_t width = dcrnn_readout_width(model.config);
  VQ_TRY_VOID(check_values_fit(static_cast<unsigned __int128>(nodes) * width,
                               fmt::format("a readout of {} features for each of {} nodes", width, nodes)));
  // The drawn encoder and one readout task must fit before any is made: the constructor's bound
  // counts the readout system alone, not the hidden_size² matrices beside it, nor the nodes.
  const unsigned __int128 encoder_values =
      static_cast<unsigned __int128>(model.config.hidden_size) * width;
  const unsigned __int128 task_values = readout_task_values(model.config, nodes);
  VQ_TRY_VOID(check_values_fit(encoder_values + task_values,
                               fmt::format("diffusion_steps {} and hidden_size {} over {} nodes need {} values to fit "
                                           "a readout step",
                                           model.config.diffusion_steps, model.config.hidden_size, nodes,
                                           static_cast<std::uint64_t>(encoder_values + task_values))));
  const std::size_t horizon = frame.horizon;
  const TargetStatistics statistics = VQ_TRY(target_statistics(frame.target));
  // Everything from here to the readouts is in standardised units. The mean and scale are kept in
  // the model because prediction needs them to undo this.
  GeoStRows history = VQ_TRY(standardize_rows(frame.target, statistics.mean, statistics.scale));
  const double ratio = VQ_TRY(dcrnn_teacher_forcing_ratio(model.config));
  // Stored before the readouts are fitted because fit_readout takes the matrices from the model.
  // For unchanged settings the redraw yields the same values, so a failed refit leaves an earlier
  // fit usable.
  std::tie(model.encoder_weights, model.recurrent_weights) = seeded_encoder(model.config);
  CsrAdjacency forward = csr_row_normalized(frame.adjacency);
  CsrAdjacency reverse = csr_transpose(forward, nodes);
  // The steps are fitted in batches whose tasks together stay within the working bytes; each
  // readout is the same in any batch, and batches run in order, so the first failing step is reported.
  const unsigned __int128 per_batch = kReadoutWorkingBytes / (task_values * sizeof(double));
  const std::size_t batch = per_batch < 1 ? 1 : per_batch > horizon ? horizon : static_cast<std::size_t>(per_batch);
  GeoStRows readouts;
  readouts.reserve(horizon);
  // With horizon 10 and batch 4 the batches hold 4, 4 and 2 steps. Adding `begin` turns the index
  // within a batch into the step number.
  for (std::size_t begin = 0; begin < horizon; begin += batch) {
    // The tasks share the model, graphs and history for reading and build a cell of their own, so
    // no buffer is written by two of them. The results are appended in step order, which makes the
    // row index of `weights` the forecast step.
    auto part = VQ_TRY(try_parallel_map(std::min(batch, horizon - begin), [&](std::size_t k) {
      return fit_readout(model, forward, reverse, history, horizon, ratio, begin + k);
    }));
    for (auto& readout : part) readouts.push_back(std::move(readout));
  }
  // Readouts every prediction would refuse (those solved from a not-a-number teacher-forcing share)
  // fail the fit itself, rather than leave a fitted model that cannot forecast.
  VQ_TRY_VOID(check_clamped_readouts(history, statistics.mean, statistics.scale, readouts,
                                     std::vector<double>(horizon, 0.0)));
  // The remaining fields are replaced only now, after the last check that can fail. Moving the
  // graphs and history is possible because the tasks and the cells pointing at them are finished.
  model.node_ids = frame.node_ids;
  model.frequency = frame.frequency;
  model.horizon = horizon;
  model.adjacency = std::move(forward);
  model.reverse_adjacency = std::move(reverse);
  model.weights = std::move(readouts);
  // The constant feature in each readout row already carries the offset, so the separate
  // intercepts are zero.
  model.intercepts.assign(horizon, 0.0);
  model.history = std::move(history);
  model.target_mean = statistics.mean;
  model.target_scale = statistics.scale;
  return {};
}

GeoStResult<GeoStRows> dcrnn_predict(const DcrnnForecaster& model, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(invalid("prediction horizon must be positive"));
  if (!dcrnn_is_fitted(model)) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  VQ_TRY_VOID(check_fitted_record(model));
  const std::size_t nodes = model.node_ids.size();
  const std::size_t width = dcrnn_readout_width(model.config);
  VQ_TRY_VOID(check_values_fit(static_cast<unsigned __int128>(nodes) * width,
                               fmt::format("a readout of {} features for each of {} nodes", width, nodes)));
  VQ_TRY_VOID(check_forecast_rows_fit(horizon, nodes));
  // The smallest and largest standardised training values, used below to clamp every score.
  double lo = INFINITY;
  double hi = -INFINITY;
  for (const auto& row : model.history) {
    for (double v : row) {
      if (std::isnan(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  auto cell = VQ_TRY(DcrnnCell::make(model.config, *model.adjacency, *model.reverse_adjacency, model.encoder_weights,
                                     model.recurrent_weights, nodes));
  std::vector<double> state(nodes * cell.units(), 0.0);
  // The record holds no recurrent state, so the whole history is replayed from zero. This also
  // leaves the last row's features in the cell, which the first readout needs.
  for (const auto& row : model.history) {
    VQ_TRY_VOID(check_interrupt());
    VQ_TRY_VOID(cell.step(state, row));
  }
  GeoStRows scored(nodes, std::vector<double>(width));
  // Zero means leave the features uncentred, matching the raw rows that the readouts were fitted
  // on.
  const std::vector<double> means(width, 0.0);
  std::vector<double> intercepts(nodes);
  GeoStRows out;
  out.reserve(horizon);
  for (std::uint64_t j = 0; j < horizon; ++j) {
    VQ_TRY_VOID(check_interrupt());
    // Steps beyond the fitted horizon reuse the last readout: with 3 readouts and 5 requested
    // steps, k runs 0, 1, 2, 2, 2.
    const std::size_t k = std::min<std::uint64_t>(j, model.weights.size() - 1);
    // Read before the cell advances, so that features and state both belong to the latest input.
    // The rows of `scored` are overwritten at each step.
    for (std::size_t i = 0; i < nodes; ++i) cell.readout_row(state, i, scored[i].data());
    std::fill(intercepts.begin(), intercepts.end(), model.intercepts[k]);
    if (!all_finite(scored)) return std::unexpected(forecast_not_finite(j + 1));
    // A 32-bit score that overflows would be clamped into a forecast that looks sound: it is
    // taken again in 64 bits.
    auto predicted = VQ_TRY(predict_affine_scores(model.config.backend, scored, means, model.weights[k], intercepts));
    // Clamped before being fed back, so one extreme score cannot drive the later steps out of the
    // training range. With this argument order a not-a-number score is kept, not replaced by a
    // bound, and the check on the restored row catches it.
    for (double& v : predicted) v = std::min(std::max(v, lo), hi);
    // The cell takes the standardised prediction, not the restored row, because its weights and
    // readouts were fitted in those units. Unlike in fitting, no true rows are blended in.
    VQ_TRY_VOID(cell.step(state, predicted));
    std::vector<double> row(nodes);
    // A standardised 0.5 with scale 4 and mean 10 becomes 12.
    for (std::size_t i = 0; i < nodes; ++i) row[i] = predicted[i] * model.target_scale + model.target_mean;
    if (!all_finite(row)) return std::unexpected(forecast_not_finite(j + 1));
    out.push_back(std::move(row));
  }
  return out;
}

GeoStResult<GraphBacktestReport> dcrnn_backtest(const DcrnnForecaster& model, const GraphTemporalFrame& frame,
                                                std::uint64_t train_size) {
  const std::uint64_t steps = frame.target.size();
  // The train_size > steps test must precede the subtraction, which would wrap otherwise. With 10
  // steps and horizon 3, a train_size of 7 is accepted and 8 is refused.
  if (train_size == 0 || train_size > steps || frame.horizon > steps - train_size) {
    return std::unexpected(invalid("train_size must leave a full forecast horizon"));
  }
  VQ_TRY_VOID(validate_graph_frame(frame));
  DcrnnForecaster fresh = VQ_TRY(dcrnn_new(model.config));
  // Fitting on the cut frame means the mean, scale and clamp range come from the training rows
  // alone, so the scored rows cannot influence the forecast.
  VQ_TRY_VOID(dcrnn_fit(fresh, leading_steps(frame, train_size)));
  const GeoStRows predictions = VQ_TRY(dcrnn_predict(fresh, frame.horizon));
  // These rows start right after the training part, so they line up with forecast steps 1 onwards:
  // rows 7 to 9 in the example above.
  const GeoStRows actuals = frame.target.nested(train_size, train_size + frame.horizon);
  return graph_backtest_report(predictions, actuals, frame.node_ids, frame.adjacency);
}

GeoStResult<GeoStRows> dcrnn_diffusion_features(const DcrnnForecaster& model, std::span<const double> x) {
  if (!dcrnn_is_fitted(model)) return std::unexpected(GeoStError(GeoStError::Kind::NotFit, ""));
  VQ_TRY_VOID(check_fitted_record(model));
  const std::size_t nodes = model.node_ids.size();
  // The diffusion reads one value per node by index, so the length must match. The values are used
  // as given, with no standardising.
  if (x.size() != nodes) return std::unexpected(invalid("diffusion input must hold one value per node"));
  auto cell = VQ_TRY(DcrnnCell::make(model.config, *model.adjacency, *model.reverse_adjacency, model.encoder_weights,
                                     model.recurrent_weights, nodes));
  // Runs the diffusion without a recurrent step, so no state is needed and the encoder weights do
  // not affect the result.
  VQ_TRY_VOID(cell.diffuse(x));
  const std::size_t width = cell.feature_width();
  GeoStRows rows(nodes);
  for (std::size_t i = 0; i < nodes; ++i) {
    // Copied out because the feature buffer belongs to the local cell and ends with it.
    rows[i].assign(cell.features().begin() + static_cast<std::ptrdiff_t>(i * width),
                   cell.features().begin() + static_cast<std::ptrdiff_t>((i + 1) * width));
  }
  return rows;
}

GeoStResult<std::string> dcrnn_to_json(const DcrnnForecaster& model, JsonStyle style) {
  return write_finite_record(model, style, non_finite_field);
}

GeoStResult<DcrnnForecaster> dcrnn_from_json(std::string_view text) {
  // A fit that failed after drawing the encoder leaves it in an otherwise unfitted model.
  const auto blank = [](const DcrnnForecaster& model) {
    DcrnnForecaster b = blank_record(model);
    const std::uint64_t units = model.config.hidden_size;
    // check_config converts to true on success and must come first, since the redraw allocates
    // from the settings. The row counts tell a record that holds a drawn encoder from one that was
    // never fitted, whose matrices stay as blank_record made them.
    if (check_config(model.config) && model.encoder_weights.size() == units && model.recurrent_weights.size() == units) {
      std::tie(b.encoder_weights, b.recurrent_weights) = seeded_encoder(model.config);
    }
    return b;
  };
  return read_fitted_record<DcrnnForecaster>(text, dcrnn_is_fitted, check_fitted_record, blank);
}

std::string dcrnn_backend(const DcrnnForecaster& model) { return model.config.backend.selected; }

}  // namespace velquarion
