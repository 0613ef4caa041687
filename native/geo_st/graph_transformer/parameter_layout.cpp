/*
 * Turns a set of model sizes into the start offsets of 45 consecutive parameter blocks, then
 * builds a fresh training state from those offsets. Size arithmetic runs through one
 * overflow-remembering helper, so the formulas read straight through and a single check at the end
 * decides whether the layout is usable. The state builder takes a checked layout, tests memory
 * before allocating, fills the parameters from a fixed number stream and then overwrites selected
 * runs with 1. Block order is part of the contract: moving or resizing a block shifts the offsets
 * and starting values of the blocks after it.
 */
#include "geo_st/graph_transformer/parameter_layout.h"

#include <fmt/format.h>

#include "accelerator/size_math.h"
#include "common/memory.h"
#include "common/text.h"

namespace velquarion {
namespace {

// Products and sums of caller-given sizes that remember whether any step overflowed.
struct CheckedSizes {
  // Sticky: once set it stays set. A failed step hands back 0 so that the remaining formulas can
  // still be evaluated, which means no result may be used before this flag is read.
  bool overflow = false;

  std::uint64_t mul(std::uint64_t a, std::uint64_t b) {
    auto product = checked_count(a, b);
    overflow = overflow || !product;
    return product.value_or(0);
  }
  std::uint64_t add(std::uint64_t a, std::uint64_t b) {
    auto sum = checked_add(a, b);
    // A sum can fit in 64 bits and still be refused, because the element limit is tested as well.
    overflow = overflow || !sum || *sum > kMaxElementCount;
    return sum.value_or(0);
  }
};

constexpr std::uint64_t kInitialStreamState = 0x5354474d4f45ULL;

}  // namespace

// 168 gives 7, while 7 divides to 0 and is raised to 1, so the result can be used as a divisor.
std::uint64_t patch_width(std::uint64_t periodicity) { return std::max<std::uint64_t>(1, periodicity / 24); }

bool is_weekly_frequency(std::string_view frequency) { return ascii_lowercase(frequency) == "weekly"; }

std::uint64_t periodic_short_lag_of(std::string_view frequency) { return is_weekly_frequency(frequency) ? 1 : 0; }

std::optional<ParameterLayout> parameter_layout(const LayoutSizes& sizes) {
  CheckedSizes c;
  const std::uint64_t n = sizes.nodes, h = sizes.hidden, hz = sizes.horizons, e = sizes.experts;
  const std::uint64_t k = sizes.graph_order;
  const std::uint64_t p = patch_width(sizes.periodicity);
  // Rounds up the number of patches: a window of 100 with patches of 7 gives 14 + 1 = 15. A zero
  // window still gets one patch.
  const std::uint64_t w = std::max<std::uint64_t>(1, sizes.context_window / p + (sizes.context_window % p != 0));
  const std::uint64_t h1 = c.add(h, 1), n1 = c.add(n, 1);
  // An h-by-h weight matrix plus h biases, the span tape_dense_into reads for h inputs and h
  // outputs.
  const std::uint64_t dense = c.mul(h, h1);
  const std::uint64_t dense4 = c.mul(4, dense);
  const std::uint64_t h2 = c.mul(h, h);
  const std::uint64_t feed_forward = c.mul(c.add(c.mul(8, h), 5), h);

  std::array<std::uint64_t, kParameterBlockCount> size{};
  size[0] = c.mul(8, h);
  size[1] = h;
  size[2] = h;
  size[3] = c.mul(n1, h);
  size[4] = size[3];
  for (std::size_t i = 5; i <= 10; ++i) size[i] = dense4;
  size[11] = n1;
  size[12] = c.mul(e, h1);
  size[13] = size[12];
  size[14] = c.mul(c.mul(hz, h1), e);
  size[15] = size[14];
  size[16] = c.mul(c.add(k, 6), h);
  size[17] = c.mul(c.mul(4, h), c.add(c.mul(3, h), 1));
  size[18] = c.add(c.mul(98, h2), c.mul(53, h));
  // A graph order of 0 leaves this block empty, so its two boundaries coincide.
  size[19] = c.mul(k, dense);
  for (std::size_t i = 20; i <= 25; ++i) size[i] = c.mul(10, n);
  size[26] = c.mul(c.mul(2, c.add(c.mul(7, h), 1)), h);
  size[27] = c.mul(c.add(c.mul(6, h), 3), h);
  size[28] = c.mul(n, e);
  size[29] = c.mul(e, h);
  size[30] = c.mul(hz, h1);
  size[31] = h;
  size[32] = c.mul(w, h);
  size[33] = c.mul(p, h1);
  size[34] = c.mul(c.add(p, 1), h);
  size[35] = c.mul(4, feed_forward);
  size[36] = c.mul(16, h);
  size[37] = dense4;
  for (std::size_t i = 38; i <= 42; ++i) size[i] = dense;
  size[43] = feed_forward;
  size[44] = c.mul(4, h);

  ParameterLayout layout;
  // Running sum from boundary 0 = 0: sizes 16, 2 and 2 give boundaries 0, 16, 18 and 20.
  for (std::size_t i = 0; i < kParameterBlockCount; ++i) layout.boundaries[i + 1] = c.add(layout.boundaries[i], size[i]);
  if (c.overflow) return std::nullopt;
  return layout;
}

GeoStResult<ParameterLayout> checked_parameter_layout(const LayoutSizes& sizes) {
  if (auto layout = parameter_layout(sizes)) return *layout;
  return std::unexpected(geo_st_invalid_frame(fmt::format(
      "graph transformer parameter count overflows for nodes {}, hidden_size {}, horizon {}, experts {}, "
      "graph_order {}, periodicity {} and lookback {}",
      sizes.nodes, sizes.hidden, sizes.horizons, sizes.experts, sizes.graph_order, sizes.periodicity,
      sizes.context_window)));
}

GeoStResult<TrainableGraphTransformerState> init_trainable_state(const StateSizes& sizes) {
  // Attention heads and the recent window are left out because no block size depends on them.
  const LayoutSizes layout_sizes{sizes.nodes,       sizes.hidden,      sizes.horizons,
                                 sizes.experts,     sizes.graph_order, sizes.periodicity,
                                 sizes.context_window};
  const auto layout = VQ_TRY(checked_parameter_layout(layout_sizes));
  const std::uint64_t count = layout.total();
  // Parameters and both moment vectors are allocated below, so the test covers three doubles per
  // parameter before the first resize.
  if (!values_fit_in_memory(static_cast<unsigned __int128>(count) * 3, sizeof(double))) {
    return std::unexpected(geo_st_invalid_frame(
        fmt::format("graph transformer state of {} parameters does not fit in memory", count)));
  }
  TrainableGraphTransformerState state;
  state.parameters.resize(count);
  std::uint64_t x = kInitialStreamState;
  // One xorshift step per parameter, scaled to the range -0.04 to 0.04. The starting state must be
  // non-zero, since xorshift maps 0 to 0 for good.
  for (double& value : state.parameters) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    value = (static_cast<double>(x) * 0x1p-64 - 0.5) * 0.08;
  }
  const std::uint64_t h = sizes.hidden;
  auto set_gain = [&](std::uint64_t start) { std::fill_n(state.parameters.begin() + start, h, 1.0); };
  // Runs of h ones alternate with runs that keep their stream values; the last one ends at 15h
  // within the block's 16h.
  for (std::uint64_t j = 0; j < 8; ++j) set_gain(layout[36] + 2 * j * h);
  set_gain(layout[44]);
  set_gain(layout[44] + 2 * h);
  // With h = 2 the runs start 62 entries into the block and repeat every 60, so the eighth covers
  // 482 to 483 of 498. These offsets must change together with the size formula of block 18.
  for (std::uint64_t j = 0; j < 8; ++j) set_gain(layout[18] + h * (12 * h + 7) + j * h * (12 * h + 6));
  state.first_moment.assign(count, 0.0);
  state.second_moment.assign(count, 0.0);
  // Step counters, fingerprints and the seasonal lag keep their defaults; StateSizes carries no
  // value for them.
  state.nodes = sizes.nodes;
  state.hidden = sizes.hidden;
  state.attention_heads = sizes.attention_heads;
  state.periodicity = sizes.periodicity;
  state.recent_window = sizes.recent_window;
  state.context_window = sizes.context_window;
  state.horizons = sizes.horizons;
  state.experts = sizes.experts;
  state.graph_order = sizes.graph_order;
  return state;
}

}  // namespace velquarion
