/*
 * Fits the graph transformer forecaster to a frame. The fit checks settings, lookback and memory,
 * standardises the targets, takes its state from a checkpoint, a given state or a fresh one, and
 * trains. The long_short_fusion profile pretrains and then learns from batches whose windows run
 * in parallel; the other profiles step window by window. Training changes a local state, and the
 * forecaster is written at the very end, so a fit that returns an error leaves it as it was.
 * Progress counters are passed by reference into the training loops, so the checkpoint callbacks
 * save the state together with the batch it has reached.
 */
#include "geo_st/graph_transformer/transformer_fit.h"

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "common/memory.h"
#include "common/pool.h"
#include "geo_st/graph_transformer/frozen_patches.h"
#include "geo_st/graph_transformer/lsttn_pretraining.h"
#include "geo_st/graph_transformer/spatial_shift_division.h"
#include "geo_st/graph_transformer/training_step.h"

namespace velquarion {
namespace {

// The largest 64-bit value, which stands for a product that does not fit.
constexpr std::uint64_t kSaturated = ~std::uint64_t{0};


// Works in whole patches. A periodicity of two patches gives a lag of 14 patches, or 2 for a
// weekly frequency, so the lookback must hold at least 15 patches, or 3. The season is at least
// one patch even when the periodicity is shorter than the patch width.
GeoStResult<void> check_lsttn_lookback(const PaperGraphTransformerConfig& config, std::string_view frequency) {
  const std::uint64_t pw = patch_width(config.periodicity);
  const std::uint64_t patches = config.lookback / pw;
  const std::uint64_t season = std::max<std::uint64_t>(1, config.periodicity / pw);
  const std::uint64_t lag = is_weekly_frequency(frequency) ? season : 7 * season;
  if (lag >= patches || config.lookback % pw != 0) {
    return std::unexpected(geo_st_invalid_frame(fmt::format(
        "LSTTN lookback must contain complete patches and exceed its seasonal lag: lookback={}, patch_width={}, "
        "seasonal_lag_patches={}",
        config.lookback, pw, lag)));
  }
  return {};
}

// What a fit holds at once, counted before any of it is made: the parameters with their two moments
// and the gradients a step sums (one, or a batch of windows' for long_short_fusion), and one
// window's recorded pass with its adjoints, which must also stay within the tape's limit.
GeoStResult<void> check_fit_memory(const PaperGraphTransformerConfig& config, std::span<const std::vector<double>> window,
                                   const CsrAdjacency& adjacency, std::uint64_t nodes, std::uint64_t horizon,
                                   std::uint64_t windows) {
  // Carries sizes only: its parameter and moment vectors stay empty, so the check itself does not
  // need the memory it is counting.
  TrainableGraphTransformerState shape;
  shape.nodes = nodes;
  shape.hidden = config.hidden_size;
  shape.attention_heads = config.attention_heads;
  shape.periodicity = config.periodicity;
  shape.recent_window = config.recent_window;
  shape.context_window = config.lookback;
  shape.horizons = horizon;
  shape.experts = config.experts;
  shape.graph_order = config.graph_order;
  const auto layout = VQ_TRY(checked_parameter_layout(shape.layout_sizes()));
  NetworkInput probe;
  probe.profile = config.profile;
  probe.window = window;
  probe.adjacency = &adjacency;
  const std::uint64_t recorded = VQ_TRY(checked_recording_nodes(shape, probe));
  const bool fusion = config.profile == GraphTransformerProfile::LongShortFusion;
  // A fusion batch keeps one gradient per window until they are summed, and never more than there
  // are windows; the other profiles hold a single one.
  const std::uint64_t gradients = fusion ? std::max<std::uint64_t>(1, std::min(config.batch_size, windows)) : 1;
  ByteEstimate bytes;
  // The 3 is the parameters and their two moments. A batch of 32 with at least 32 windows makes 35
  // doubles, or 280 bytes, per parameter. The 128-bit factor keeps the sum from wrapping.
  bytes.add(layout.total(), (3 + static_cast<unsigned __int128>(gradients)) * sizeof(double));
  bytes.add(recorded, kRecordedNodeBytes);
  if (!bytes.fits()) {
    return std::unexpected(geo_st_invalid_frame(fmt::format(
        "graph transformer fit of {} parameters and a recorded pass of {} tape nodes for {} nodes and horizon {} "
        "(hidden_size {}, experts {}, graph_order {}, periodicity {} and lookback {}) does not fit in memory",
        layout.total(), recorded, nodes, horizon, config.hidden_size, config.experts, config.graph_order,
        config.periodicity, config.lookback)));
  }
  return {};
}

// An absent mask excludes nothing: without target_mask every value counts as observed, and without
// imputed_mask none counts as imputed.
bool observation_valid(const GraphTemporalFrame& frame, std::size_t t, std::size_t n) {
  return (!frame.target_mask || (*frame.target_mask)[t][n]) && (!frame.imputed_mask || !(*frame.imputed_mask)[t][n]);
}

// Mean and population standard deviation of the valid targets, over all nodes together. Values 2,
// 4 and 6 give 4 and about 1.633.
std::pair<double, double> frame_normalization(const GraphTemporalFrame& frame) {
  double sum = 0.0;
  std::uint64_t count = 0;
  for (std::size_t t = 0; t < frame.target.size(); ++t) {
    for (std::size_t n = 0; n < frame.target[t].size(); ++n) {
      if (observation_valid(frame, t, n)) {
        sum += frame.target[t][n];
        ++count;
      }
    }
  }
  // With nothing observed, the identity scaling avoids a division by zero.
  if (count == 0) return {0.0, 1.0};
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (std::size_t t = 0; t < frame.target.size(); ++t) {
    for (std::size_t n = 0; n < frame.target[t].size(); ++n) {
      if (observation_valid(frame, t, n)) {
        const double d = frame.target[t][n] - mean;
        squares += d * d;
      }
    }
  }
  const double scale = std::sqrt(squares / static_cast<double>(count));
  // The floor keeps a constant series from dividing by zero when it is standardised.
  return {mean, scale > 1e-6 ? scale : 1e-6};
}

// The pair is mean first, then scale.
bool usable_normalization(std::pair<double, double> n) {
  return std::isfinite(n.first) && std::isfinite(n.second) && n.second > 0.0;
}

// The shared state's pair wins over the global one, and the frame's own statistics are computed
// when neither is given.
GeoStResult<std::pair<double, double>> fit_normalization(const GraphTemporalFrame& frame,
                                                         const PaperFitOptions& options) {
  if (options.shared_state) {
    // Checked like the global pair: a zero or non-finite scale would turn every row non-finite.
    const std::pair shared{options.shared_state->target_mean, options.shared_state->target_scale};
    if (!usable_normalization(shared)) {
      return std::unexpected(geo_st_invalid_frame("shared LSTTN normalization must be finite with positive scale"));
    }
    return shared;
  }
  if (options.global_normalization) {
    if (!usable_normalization(*options.global_normalization)) {
      return std::unexpected(geo_st_invalid_frame("global LSTTN normalization must be finite with positive scale"));
    }
    return *options.global_normalization;
  }
  // Finite targets can still sum or square past the float range; an infinite scale would turn
  // every standardised target into 0 and every forecast into an infinity, so it is refused here.
  const auto own = frame_normalization(frame);
  if (!usable_normalization(own)) {
    return std::unexpected(geo_st_invalid_frame(
        "graph transformer targets cannot be standardised: their mean or standard deviation passes the float range"));
  }
  return own;
}

struct TimeFeatures {
  std::optional<GeoStRows> rows;
  std::optional<std::vector<std::string>> roles;
};

// Picks the time_of_day channel out of the covariates. The roles are kept even when the frame has
// no covariates, in which case the rows stay empty.
GeoStResult<TimeFeatures> time_features_of(const GraphTemporalFrame& frame) {
  TimeFeatures out;
  out.roles = frame.covariate_roles;
  if (!frame.covariates) return out;
  const auto& roles = frame.covariate_roles;
  const bool declared =
      roles && std::find(roles->begin(), roles->end(), "time_of_day") != roles->end();
  if (!declared) {
    return std::unexpected(geo_st_invalid_frame(
        "LSTTN covariates require a declared 'time_of_day' role; positional channel 0 is no longer supported"));
  }
  // The role's position is also its channel index, so each covariate vector must hold a channel
  // for it. If the role is declared twice, the first one is used.
  const auto k = static_cast<std::size_t>(std::find(roles->begin(), roles->end(), "time_of_day") - roles->begin());
  GeoStRows rows(frame.covariates->size());
  for (std::size_t t = 0; t < rows.size(); ++t) {
    const auto& step = (*frame.covariates)[t];
    rows[t].resize(step.size());
    for (std::size_t n = 0; n < step.size(); ++n) rows[t][n] = step[n][k];
  }
  out.rows = std::move(rows);
  return out;
}

GeoStError incompatible_state() {
  return geo_st_invalid_frame(
      "local LSTTN state is incompatible with the architecture, backbone, node registry, cutoff, or shard policy");
}

// Every size the network reads and the lengths of the three vectors, against the run's settings.
// The first that disagrees, named as the state's record names it; none when all agree.
std::optional<std::string_view> state_size_disagreement(const TrainableGraphTransformerState& s,
                                                        const PaperGraphTransformerConfig& c, std::uint64_t nodes,
                                                        std::uint64_t horizon) {
  const std::pair<std::string_view, bool> agreements[] = {
      {"local_parameter_ranges", !s.local_parameter_ranges},
      {"nodes", s.nodes == nodes},
      {"hidden", s.hidden == c.hidden_size},
      {"horizons", s.horizons == horizon},
      {"attention_heads", s.attention_heads == c.attention_heads},
      {"periodicity", s.periodicity == c.periodicity},
      {"recent_window", s.recent_window == c.recent_window},
      {"context_window", s.context_window == c.lookback},
      {"experts", s.experts == c.experts},
      {"graph_order", s.graph_order == c.graph_order},
  };
  // The sizes are compared before the vector lengths, because the layout that gives the expected
  // length is computed from those sizes.
  for (const auto& [field, agrees] : agreements) {
    if (!agrees) return field;
  }
  const auto layout = parameter_layout(s.layout_sizes());
  // Sizes that agree with the run but admit no layout are reported under this name.
  if (!layout) return "nodes";
  const std::uint64_t p = layout->total();
  if (s.parameters.size() != p || s.first_moment.size() != p || s.second_moment.size() != p) {
    return "parameters, first_moment, second_moment";
  }
  return std::nullopt;
}

// Zero means the state was never stamped with a fingerprint, so it fits any run.
bool fingerprint_matches(std::uint64_t stored, std::uint64_t run) { return stored == 0 || stored == run; }

// Local adaptation runs on the CPU whatever backend is configured; the other phases keep the
// configured one.
ComputeBackendSelection run_backend(const PaperGraphTransformerConfig& config, LsttnPhase phase) {
  if (phase != LsttnPhase::LocalAdaptation) return config.backend;
  return {"cpu", "cpu", config.backend.available};
}

// How far a checkpointed fit has got. The training loops advance the two counters, and complete is
// set once no work is left.
struct Resume {
  std::uint64_t pretraining_completed = 0;
  std::uint64_t supervised_batches_completed = 0;
  bool complete = false;
};

// The profiles other than long_short_fusion: one step per window (two at half the rate with
// division labels), epoch after epoch over the window starts in order.
GeoStResult<void> train_windows(TrainableGraphTransformerState& state, const PaperGraphTransformerConfig& config,
                                const GeoStRows& normalized, const GeoStRows& targets_source,
                                const CsrAdjacency& adjacency, const HopDistances& hops,
                                const std::vector<std::uint64_t>* labels, const ComputeBackendSelection& backend,
                                std::uint64_t horizon) {
  const std::uint64_t L = config.lookback;
  const std::uint64_t windows = paper_window_count(normalized.size(), L, horizon);
  GeoStRows targets(horizon);
  // One scratch serves all the steps, so later windows reuse the tape and buffers the first one
  // allocated.
  TrainingScratch scratch;
  for (std::uint64_t epoch = 0; epoch < config.epochs; ++epoch) {
    for (std::uint64_t s = 0; s < windows; ++s) {
      VQ_TRY_VOID(check_interrupt());
      // The last input row is the base of the targets: the network learns the change from it. A
      // last value of 1.0 and a future value of 1.5 give a target of 0.5.
      const auto& last = normalized[s + L - 1];
      for (std::uint64_t h = 0; h < horizon; ++h) {
        const auto& future = targets_source[s + L + h];
        const std::size_t width = std::min(future.size(), last.size());
        targets[h].resize(width);
        for (std::size_t n = 0; n < width; ++n) targets[h][n] = future[n] - last[n];
      }
      TrainingWindow window{config.profile,
                            std::span(normalized).subspan(s, L),
                            &adjacency,
                            &hops,
                            targets,
                            std::nullopt,
                            s};
      if (!labels) {
        VQ_TRY_VOID(train_batch_step(state, window, config.learning_rate, config.weight_decay, backend, &scratch));
        continue;
      }
      // Two steps are taken on the same window, so each has half the rate.
      const double rate = config.learning_rate * 0.5;
      VQ_TRY_VOID(train_batch_step(state, window, rate, config.weight_decay, backend, &scratch));
      // The second step holds out the expert labelled for the window's first target row, s + L,
      // wrapping round when the labels are fewer. With a lookback of 24, window 3 takes label 27.
      window.held_out_expert = (*labels)[(s + L) % labels->size()];
      VQ_TRY_VOID(train_batch_step(state, window, rate, config.weight_decay, backend, &scratch));
    }
  }
  return {};
}

// The frozen blocks (0–7 and 31–44) as ranges of the parameter vector.
std::array<ParameterRange, 2> frozen_ranges(const ParameterLayout& layout) {
  // Block starts serve as exclusive ends, the same two ranges that zero_frozen_gradient_blocks
  // clears.
  return {ParameterRange{layout[0], layout[8]}, ParameterRange{layout[31], layout[45]}};
}

// What the windows of a batch read in common. It owns nothing, and the state it points to must not
// change while windows run in parallel. A null cache makes a window compute its own frozen
// patches.
struct FusionContext {
  const TrainableGraphTransformerState* state = nullptr;
  const GraphTemporalFrame* frame = nullptr;
  const GeoStRows* normalized = nullptr;
  const CsrAdjacency* adjacency = nullptr;
  const std::vector<FrozenPatches>* cache = nullptr;
  std::uint64_t lookback = 0;
  std::uint64_t horizon = 0;
};

// A target counts when it was observed and this shard owns its node. Targets of other nodes are
// left out of the loss here, whereas train_windows receives them filled with the standardised
// zero.
bool kept_target(const GraphTemporalFrame& frame, std::size_t t, std::size_t n) {
  return observation_valid(frame, t, n) && (!frame.owner_mask || (*frame.owner_mask)[n]);
}

// The window's weighted loss over its kept targets and its gradient into `gradient`.
// Tapes handed from window to window, as many as ran at once. A nested parallel region may run
// another window on the same thread: it happens before a scratch is taken.
class ScratchPool {
 public:
  // Hands over ownership, so two windows never record on the same tape. An empty pool makes a new
  // scratch rather than waiting for one.
  std::unique_ptr<TrainingScratch> take() {
    std::lock_guard lock(mutex_);
    if (free_.empty()) return std::make_unique<TrainingScratch>();
    auto scratch = std::move(free_.back());
    free_.pop_back();
    return scratch;
  }
  void give(std::unique_ptr<TrainingScratch> scratch) {
    std::lock_guard lock(mutex_);
    free_.push_back(std::move(scratch));
  }

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<TrainingScratch>> free_;
};

// The nodes a fusion window's loss adds to its recording.
std::uint64_t fusion_loss_nodes(const TrainableGraphTransformerState& state, std::uint64_t horizon) {
  // A scored target takes three constants, three products, three additions and a square root,
  // which makes ten nodes; the 4 covers the constants pushed before the loop. Two nodes over three
  // horizons give 64.
  return 10 * state.nodes * horizon + 4;
}

// Records one window, adds a smoothed absolute error in the target's original units and sweeps it
// into the caller's gradient. The state is read and not changed, so windows of a batch can run
// side by side.
GeoStResult<double> lsttn_window_objective(const FusionContext& c, std::uint64_t s, ScratchPool& pool,
                                           std::span<double> gradient) {
  const auto& state = *c.state;
  const auto& frame = *c.frame;
  const auto window = std::span(*c.normalized).subspan(s, c.lookback);
  FrozenPatches rebuilt;
  const FrozenPatches* patches = nullptr;
  if (c.cache) {
    // The cache is indexed by window start, so it must hold an entry for each start the caller
    // uses.
    patches = &(*c.cache)[s];
  } else {
    rebuilt = VQ_TRY(frozen_patch_representations(state, window, c.lookback, nullptr));
    patches = &rebuilt;
  }
  NetworkInput input;
  input.profile = GraphTransformerProfile::LongShortFusion;
  input.window = window;
  input.adjacency = c.adjacency;
  input.origin = s;
  input.training = true;
  input.frozen_patches = patches;
  auto held = pool.take();
  TrainingScratch& scratch = *held;
  if (auto recorded =
          graph_transformer_forward_into(state, input, fusion_loss_nodes(state, c.horizon), scratch.forward);
      !recorded) {
    // The failure path hands the scratch back too, so its memory stays available to later windows.
    pool.give(std::move(held));
    return std::unexpected(std::move(recorded).error());
  }
  const NetworkOutput& out = scratch.forward.output;
  auto& tape = scratch.forward.output.tape;
  double total = -0.0;
  for (std::uint64_t k = 0; k < c.horizon; ++k) {
    for (std::uint64_t n = 0; n < state.nodes; ++n) {
      const std::size_t t = s + c.lookback + k;
      if (kept_target(frame, t, n)) total += frame.target_weights ? (*frame.target_weights)[t][n] : 1.0;
    }
  }
  // Kept weights that sum to less than 1 are divided by 1, so a nearly empty window is not blown
  // up. With no kept target the loss stays a constant 0.
  const double normaliser = std::max(1.0, total);
  tape_constant(tape, 1.0 / normaliser);
  TapeId loss = tape_constant(tape, 0.0);
  const TapeId scale = tape_constant(tape, state.target_scale);
  for (std::uint64_t n = 0; n < state.nodes; ++n) {
    for (std::uint64_t k = 0; k < c.horizon && k < state.horizons; ++k) {
      const std::size_t t = s + c.lookback + k;
      if (!kept_target(frame, t, n)) continue;
      const double weight = frame.target_weights ? (*frame.target_weights)[t][n] : 1.0;
      // A zero weight would add nothing to the loss, so its nodes are not recorded.
      if (weight == 0.0) continue;
      const double x = (*c.normalized)[t][n];
      // Multiplying by the scale undoes the standardisation: a prediction of 0.5 against 0.2 with
      // scale 10 is an error of 3.
      const TapeId error = tape_mul(tape, tape_add(tape, out.predictions[n][k], tape_constant(tape, -x)), scale);
      // The 1e-12 keeps the root's derivative finite for an exact prediction: the gradient is then
      // 0 divided by 1e-6 instead of 0 divided by 0.
      const TapeId root = tape_sqrt(tape, tape_add(tape, tape_mul(tape, error, error), tape_constant(tape, 1e-12)));
      loss = tape_add(tape, loss, tape_mul(tape, root, tape_constant(tape, (1.0 / normaliser) * weight)));
    }
  }
  tape_backward_into(tape, loss, gradient, scratch.adjoint);
  // Read before the scratch goes back, since another window may take it and overwrite the tape as
  // soon as it is given.
  const double value = tape.value(loss);
  pool.give(std::move(held));
  return value;
}

}  // namespace

// `completed` is both input and output: batches below it are skipped, and it moves on after each
// update. The result is the size in bytes of the frozen-patch cache, 0 when none was kept.
GeoStResult<std::uint64_t> train_lsttn_supervised(TrainableGraphTransformerState& state,
                                                  const PaperGraphTransformerConfig& config,
                                                  const LsttnSupervisedInputs& inputs,
                                                  const ComputeBackendSelection& backend, std::uint64_t& completed,
                                                  const std::function<GeoStResult<void>()>& after_batch) {
  const std::uint64_t L = config.lookback;
  const std::uint64_t windows = paper_window_count(inputs.normalized->size(), L, inputs.horizon);
  const auto plan = plan_frozen_patch_cache(L, config.periodicity, windows, state.nodes, state.hidden);
  std::fputs(plan.message.c_str(), stderr);
  std::optional<std::vector<FrozenPatches>> cache;
  std::uint64_t cache_bytes = 0;
  if (plan.cached && plan.values <= inputs.max_cached_values) {
    // Computed once for all epochs, which holds only while the frozen blocks keep their values;
    // the loop below restores them after each update for that reason.
    cache = VQ_TRY(try_parallel_map(windows, [&](std::size_t s) {
      return frozen_patch_representations(state, std::span(*inputs.normalized).subspan(s, L), L, nullptr);
    }));
    cache_bytes = plan.values * 4;
  }
  const FusionContext context{&state,     inputs.frame, inputs.normalized, inputs.adjacency, cache ? &*cache : nullptr,
                              L, inputs.horizon};
  const auto layout = VQ_TRY(checked_parameter_layout(state.layout_sizes()));
  const std::uint64_t P = layout.total();
  const std::uint64_t batch_size = config.batch_size;
  // Rounds up, so the last batch may be short: 100 windows in batches of 32 make 4 batches, the
  // last with 4 windows. Without windows B is 0 and nothing is trained.
  const std::uint64_t B = (windows + batch_size - 1) / batch_size, total = B * config.epochs;
  // One gradient per place in the batch, so parallel windows write to separate memory.
  std::vector<std::vector<double>> gradients(std::min(batch_size, windows), std::vector<double>(P));
  ScratchPool scratch;
  std::vector<GeoStResult<double>> losses(gradients.size(), 0.0);
  std::vector<double> gradient(P), kept_parameters, kept_first, kept_second;
  AcceleratorBuffers accelerator;
  const auto ranges = frozen_ranges(layout);
  // Windows recorded at once: as many as this machine's memory holds. It bounds the scheduling
  // only, since the windows' results are summed in window order whatever ran beside them.
  std::uint64_t at_once = std::max<std::uint64_t>(1, std::min(batch_size, windows));
  if (windows > 0) {
    NetworkInput probe;
    probe.profile = GraphTransformerProfile::LongShortFusion;
    probe.window = std::span(*inputs.normalized).subspan(0, L);
    probe.adjacency = inputs.adjacency;
    probe.frozen_patches = cache ? &(*cache)[0] : nullptr;
    // When the nodes cannot be counted, the full batch width is kept.
    if (const auto nodes = forward_tape_nodes(state, probe)) {
      const auto per_window = static_cast<unsigned __int128>(*nodes) + fusion_loss_nodes(state, inputs.horizon);
      // The ScalarNode and the double are a tape node and its adjoint. The loop stops at one
      // window even if that does not fit.
      while (at_once > 1 && !values_fit_in_memory(per_window * at_once, sizeof(ScalarNode) + sizeof(double))) {
        --at_once;
      }
    }
  }
  for (std::uint64_t e = 0; e < config.epochs; ++e) {
    // The rate is full in epoch 0, half in epochs 1 to 17, a quarter in 18 to 35, and so on down
    // to 1/32 from epoch 72. It depends on the epoch alone, so a resumed fit uses the same rates.
    const int halvings = (e >= 1) + (e >= 18) + (e >= 36) + (e >= 54) + (e >= 72);
    const double factor = std::ldexp(1.0, -halvings);
    for (std::uint64_t j = 0; j < B; ++j) {
      const std::uint64_t c = B * e + j;
      // Windows are taken in order without shuffling, so the batch number alone says which windows
      // were already used.
      if (c < completed) continue;
      VQ_TRY_VOID(check_interrupt());
      const std::uint64_t first = j * batch_size, count = std::min(batch_size, windows - first);
      // Runs the batch in groups of at_once; w is the window's place in the batch, not in the
      // group.
      for (std::uint64_t from = 0; from < count; from += at_once) {
        parallel_for(std::min(at_once, count - from), [&](std::size_t k) {
          const std::uint64_t w = from + k;
          losses[w] = lsttn_window_objective(context, first + w, scratch, gradients[w]);
        });
      }
      double loss = 0.0;
      std::fill(gradient.begin(), gradient.end(), 0.0);
      for (std::uint64_t w = 0; w < count; ++w) {
        // Checked in window order once the whole batch has run, so the error returned does not
        // depend on which thread failed first.
        if (!losses[w]) return std::unexpected(losses[w].error());
        loss += *losses[w];
        for (std::uint64_t i = 0; i < P; ++i) gradient[i] += gradients[w][i];
      }
      const double windows_in_batch = static_cast<double>(count);
      loss /= windows_in_batch;
      for (double& g : gradient) g /= windows_in_batch;
      if (!std::isfinite(loss)) {
        return std::unexpected(geo_st_invalid_frame("graph transformer training produced a non-finite loss"));
      }
      // Zeroing comes before clipping: otherwise gradients that are thrown away would raise the
      // norm and shrink the ones that are applied.
      zero_frozen_gradient_blocks(layout, gradient);
      if (state.local_adaptation) zero_shared_segment_gradients(state, gradient);
      clip_gradient_norm(gradient);
      // Decay would move the frozen blocks the cache was built from: they are put back.
      kept_parameters.clear();
      kept_first.clear();
      kept_second.clear();
      for (const auto& [lo, hi] : ranges) {
        // The moments are saved as well, because decay would otherwise build up in them although
        // the parameters are put back.
        kept_parameters.insert(kept_parameters.end(), state.parameters.begin() + lo, state.parameters.begin() + hi);
        kept_first.insert(kept_first.end(), state.first_moment.begin() + lo, state.first_moment.begin() + hi);
        kept_second.insert(kept_second.end(), state.second_moment.begin() + lo, state.second_moment.begin() + hi);
      }
      VQ_TRY_VOID(adamw_segment_step(state, gradient, backend, config.learning_rate * factor, config.weight_decay,
                                     &accelerator));
      std::size_t at = 0;
      for (const auto& [lo, hi] : ranges) {
        // The saved vectors hold the two ranges end to end, and `at` is where the current range
        // starts in them.
        std::copy_n(kept_parameters.begin() + at, hi - lo, state.parameters.begin() + lo);
        std::copy_n(kept_first.begin() + at, hi - lo, state.first_moment.begin() + lo);
        std::copy_n(kept_second.begin() + at, hi - lo, state.second_moment.begin() + lo);
        at += hi - lo;
      }
      // Set before the callback, so the checkpoint it writes counts this batch as done and a
      // resumed fit does not apply it twice.
      completed = c + 1;
      fmt::print(stderr, "LSTTN supervised epoch {}/{} batch {}/{} ({}/{}) loss={:.8f}\n", e + 1, config.epochs, j + 1,
                 B, completed, total, loss);
      VQ_TRY_VOID(after_batch());
    }
  }
  return cache_bytes;
}

namespace {


// Gathers the run's fingerprints, its settings, the counters and a full copy of the state, moments
// included, so that a resumed fit continues with the same optimiser history.
GeoStResult<void> write_checkpoint(const std::string& path, const PaperRunIdentity& run,
                                   const TrainableGraphTransformerState& state, const Resume& counters) {
  LsttnTrainingCheckpoint checkpoint;
  checkpoint.architecture_fingerprint = run.architecture;
  checkpoint.backbone_fingerprint = run.backbone;
  checkpoint.shard_data_fingerprint = run.shard_data;
  checkpoint.epoch_fingerprint = run.epoch;
  checkpoint.config_json = run.config_json;
  checkpoint.state = state;
  checkpoint.pretraining_completed = counters.pretraining_completed;
  checkpoint.supervised_batches_completed = counters.supervised_batches_completed;
  checkpoint.complete = counters.complete;
  return write_lsttn_checkpoint(path, checkpoint);
}

}  // namespace

// Counts the starts whose lookback and horizon rows fit in the data. With 10 rows, a lookback of 6
// and a horizon of 2 there are 3; start 2 reads rows 2 to 7 and targets rows 8 and 9. The
// comparison also keeps the unsigned subtraction from wrapping.
std::uint64_t paper_window_count(std::uint64_t rows, std::uint64_t lookback, std::uint64_t horizon) {
  return rows > lookback + horizon ? rows - lookback - horizon + 1 : 0;
}

// A size estimate that the fit stores with the forecaster; it does not decide whether the fit goes
// ahead. Batch 32, lookback 168, 10 nodes and hidden size 64 give 55,050,240.
std::uint64_t fit_activation_tape_bytes(std::uint64_t batch_size, std::uint64_t lookback, std::uint64_t nodes,
                                        std::uint64_t hidden) {
  std::uint64_t product = batch_size;
  for (std::uint64_t factor : {lookback, nodes, hidden, std::uint64_t{16}}) {
    // The product stops at the largest value instead of wrapping to a small and misleading one.
    if (__builtin_mul_overflow(product, factor, &product)) return kSaturated;
  }
  return product;
}

GeoStResult<void> paper_transformer_fit(PaperGraphTransformerForecaster& forecaster, const GraphTemporalFrame& frame,
                                        const PaperFitOptions& options) {
  // A record read from JSON carries settings the constructor never saw.
  const auto& config = forecaster.config;
  VQ_TRY_VOID(paper_transformer_new(config));
  VQ_TRY_VOID(validate_graph_frame(frame));
  const bool fusion = config.profile == GraphTransformerProfile::LongShortFusion;
  if (fusion) VQ_TRY_VOID(check_lsttn_lookback(config, frame.frequency));
  const std::uint64_t T = frame.target.size();
  const std::uint64_t L = config.lookback;
  const std::uint64_t Hz = frame.horizon;
  const std::uint64_t N = frame.node_ids.size();
  if (L + Hz >= T) return std::unexpected(geo_st_invalid_frame("target length must exceed lookback plus horizon"));

  const auto normalization = VQ_TRY(fit_normalization(frame, options));
  const auto [mean, scale] = normalization;
  // What a raw 0 becomes once standardised: mean 50 and scale 10 give -5. Unobserved cells keep
  // this value, so the network sees them as raw zeros.
  const double z0 = -mean / scale;
  GeoStRows normalized(T, std::vector<double>(N, z0));
  for (std::size_t t = 0; t < T; ++t) {
    for (std::size_t n = 0; n < N; ++n) {
      if (observation_valid(frame, t, n)) normalized[t][n] = (frame.target[t][n] - mean) / scale;
    }
  }
  // Stands before the state is made. The first window serves as the sample for the recording's
  // size.
  VQ_TRY_VOID(check_fit_memory(config, std::span(normalized).subspan(0, L), frame.adjacency, N, Hz,
                               paper_window_count(T, L, Hz)));
  // Only the target copy is blanked for nodes owned elsewhere; in `normalized` they keep their
  // values and still serve as input to their neighbours.
  GeoStRows targets = normalized;
  if (frame.owner_mask) {
    for (auto& row : targets) {
      for (std::size_t n = 0; n < N; ++n) {
        if (!(*frame.owner_mask)[n]) row[n] = z0;
      }
    }
  }

  auto time_features = VQ_TRY(time_features_of(frame));
  auto adjacency = csr_row_normalized(frame.adjacency);
  // A single phase trains part of a sharded model, so its checkpoints must be tied to a named
  // backbone and shard.
  if (options.phase != LsttnPhase::Both && !options.identity) {
    return std::unexpected(geo_st_invalid_frame("shared LSTTN shard training requires an explicit backbone/shard identity"));
  }
  const auto backend = run_backend(config, options.phase);
  const LsttnShardIdentity* identity = options.identity ? &*options.identity : nullptr;
  const auto run = VQ_TRY(paper_run_identity({&config, &frame, identity, options.phase, normalization,
                                              options.shared_state ? &*options.shared_state : nullptr}));

  std::optional<TrainableGraphTransformerState> loaded;
  Resume resume;
  const auto& path = options.checkpoint_path;
  if (path) {
    std::error_code ignored;
    // A missing file, or one whose status cannot be read, means a fresh start. A file that exists
    // but is refused fails the fit.
    if (std::filesystem::is_regular_file(*path, ignored)) {
      auto checkpoint = VQ_TRY(read_lsttn_checkpoint(*path, run.architecture, run.backbone, run.shard_data, run.epoch));
      // Matching fingerprints do not vouch for the sizes the network will read.
      if (const auto field = state_size_disagreement(checkpoint.state, config, N, Hz)) {
        return std::unexpected(incompatible_lsttn_checkpoint(*path, fmt::format("state.{}", *field)));
      }
      // Counters past their stage's work would skip training that never ran.
      const auto pretraining_windows = static_cast<unsigned __int128>(lsttn_pretraining_starts(T, L).size()) *
                                       lsttn_pretraining_epochs(config.epochs);
      const std::uint64_t windows = paper_window_count(T, L, Hz);
      const auto supervised_batches =
          static_cast<unsigned __int128>((windows + config.batch_size - 1) / config.batch_size) * config.epochs;
      if (checkpoint.pretraining_completed > pretraining_windows ||
          checkpoint.supervised_batches_completed > supervised_batches) {
        return std::unexpected(geo_st_invalid_frame(fmt::format(
            "LSTTN checkpoint {} counts {} pretraining windows of {} and {} supervised batches of {} "
            "(`pretraining_completed`, `supervised_batches_completed`)",
            *path,
            checkpoint.pretraining_completed, static_cast<std::uint64_t>(pretraining_windows),
            checkpoint.supervised_batches_completed, static_cast<std::uint64_t>(supervised_batches))));
      }
      resume = {checkpoint.pretraining_completed, checkpoint.supervised_batches_completed, checkpoint.complete};
      loaded = std::move(checkpoint.state);
    }
  }
  TrainableGraphTransformerState state;
  // A checkpoint wins over a given starting state, and a new state is made when neither exists.
  if (loaded) {
    state = std::move(*loaded);
  } else if (options.starting_state) {
    state = *options.starting_state;
  } else {
    state = VQ_TRY(init_trainable_state({N, config.hidden_size, config.attention_heads, config.periodicity,
                                         config.recent_window, L, Hz, config.experts, config.graph_order}));
  }
  // The sizes are tested again because a given starting state has not been through the
  // checkpoint's test.
  if (state_size_disagreement(state, config, N, Hz) ||
      !fingerprint_matches(state.architecture_fingerprint, run.architecture) ||
      !fingerprint_matches(state.backbone_fingerprint, run.backbone) ||
      !fingerprint_matches(state.shard_data_fingerprint, run.shard_data)) {
    return std::unexpected(incompatible_state());
  }
  // Stamps a state that had no fingerprints, so its checkpoints can be matched to this run.
  state.architecture_fingerprint = run.architecture;
  state.backbone_fingerprint = run.backbone;
  state.shard_data_fingerprint = run.shard_data;
  state.warm_start_policy_fingerprint = run.warm_start_policy;
  // Skipped for a checkpoint, whose state already holds its parameters as training left them;
  // loading again would overwrite that progress.
  if (options.shared_state && !loaded) VQ_TRY_VOID(load_lsttn_shared_state(state, *options.shared_state));
  state.shard_mode = options.phase != LsttnPhase::Both;
  state.local_adaptation = options.phase == LsttnPhase::LocalAdaptation;
  // The fusion loss multiplies by this scale, so it has to be set before training starts.
  state.target_scale = scale;
  state.normalized_zero = z0;
  state.periodic_short_lag = periodic_short_lag_of(frame.frequency);

  std::optional<std::vector<std::uint64_t>> labels;
  // For this profile the labels make train_windows take two half-rate steps per window; for the
  // others they stay empty and it takes one.
  if (config.profile == GraphTransformerProfile::SpatialShiftGraphonMoe) {
    labels = VQ_TRY(spatial_shift_graph_division(normalized, config.periodicity, config.experts));
  }
  // A complete checkpoint leaves no work, whatever the profile.
  const bool pretrain = fusion && (options.phase == LsttnPhase::Both || options.phase == LsttnPhase::Pretrain);
  if (!resume.complete && pretrain) {
    // Captures the state and the counters by reference, so each call saves them as they are at
    // that moment. Without a path it does nothing.
    const auto after_window = [&]() -> GeoStResult<void> {
      if (!path) return {};
      return write_checkpoint(*path, run, state, resume);
    };
    VQ_TRY_VOID(run_lsttn_pretraining(state, normalized, L, config.epochs, backend, config.learning_rate,
                                      config.weight_decay, resume.pretraining_completed, after_window));
  }
  std::uint64_t cache_bytes = 0;
  if (!resume.complete && options.phase != LsttnPhase::Pretrain && fusion) {
    const auto after_batch = [&]() -> GeoStResult<void> {
      if (!path) return {};
      return write_checkpoint(*path, run, state, resume);
    };
    cache_bytes = VQ_TRY(train_lsttn_supervised(state, config, {&frame, &normalized, &adjacency, Hz}, backend,
                                                resume.supervised_batches_completed, after_batch));
  } else if (!resume.complete && options.phase != LsttnPhase::Pretrain) {
    const auto hops = VQ_TRY(csr_hop_distances(adjacency, N));
    // This route has no callback, so its checkpoint is written once, after training has finished.
    VQ_TRY_VOID(train_windows(state, config, normalized, targets, adjacency, hops, labels ? &*labels : nullptr,
                              backend, Hz));
  }

  // The last checkpoint is written before anything is installed: a checkpoint that cannot be
  // written fails the fit and leaves the forecaster as it was.
  if (path) {
    // A later fit that finds this checkpoint skips training and installs the stored state.
    resume.complete = true;
    VQ_TRY_VOID(write_checkpoint(*path, run, state, resume));
  }
  // Nothing below returns an error, so the forecaster's fields change together. The moved locals
  // are not read afterwards.
  forecaster.trainable_state = std::move(state);
  forecaster.node_ids = frame.node_ids;
  forecaster.frequency = frame.frequency;
  forecaster.horizon = Hz;
  forecaster.adjacency = std::move(adjacency);
  forecaster.history = std::move(normalized);
  forecaster.history_time_features = std::move(time_features.rows);
  forecaster.covariate_roles = std::move(time_features.roles);
  // Without a mask the forecaster owns every node.
  forecaster.owner_mask = frame.owner_mask ? *frame.owner_mask : std::vector<bool>(N, true);
  forecaster.fit_frozen_patch_cache_bytes = cache_bytes;
  forecaster.fit_activation_tape_bytes = fit_activation_tape_bytes(config.batch_size, L, N, config.hidden_size);
  forecaster.target_mean = mean;
  forecaster.target_scale = scale;
  return {};
}

GeoStResult<void> paper_transformer_fit_default(PaperGraphTransformerForecaster& forecaster,
                                                const GraphTemporalFrame& frame) {
  return paper_transformer_fit(forecaster, frame, PaperFitOptions{});
}

// With a path, the fit resumes from an existing file and saves its progress there; an empty
// optional trains without checkpoints.
GeoStResult<void> paper_transformer_fit_checkpointed(PaperGraphTransformerForecaster& forecaster,
                                                     const GraphTemporalFrame& frame,
                                                     std::optional<std::string> checkpoint_path) {
  PaperFitOptions options;
  options.checkpoint_path = std::move(checkpoint_path);
  return paper_transformer_fit(forecaster, frame, options);
}

}  // namespace velquarion
