// Sharded training's segments: the phase texts, the five shared ranges and four local gaps of the
// worked layout, the shared state's checks in order, and the compact shard-local form.
#include <gtest/gtest.h>

#include "geo_st/graph_transformer/lsttn_shards.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

constexpr StateSizes kSmall{2, 2, 1, 24, 12, 12, 1, 1, 1};

// Each index gets its own moment values and each counter and fingerprint its own number, so a
// value copied to the wrong place or field shows up in a comparison.
TrainableGraphTransformerState trained(const StateSizes& sizes = kSmall) {
  auto state = *init_trainable_state(sizes);
  for (std::size_t i = 0; i < state.parameters.size(); ++i) {
    state.first_moment[i] = 0.001 * static_cast<double>(i);
    state.second_moment[i] = 1e-6 * static_cast<double>(i);
  }
  state.architecture_fingerprint = 11;
  state.backbone_fingerprint = 22;
  state.steps = 4;
  state.shared_steps = 3;
  state.local_steps = 9;
  return state;
}

TEST(LsttnShards, PhaseTexts) {
  EXPECT_EQ(*parse_lsttn_phase("both"), LsttnPhase::Both);
  EXPECT_EQ(*parse_lsttn_phase("pretrain"), LsttnPhase::Pretrain);
  EXPECT_EQ(*parse_lsttn_phase("supervised"), LsttnPhase::Supervised);
  EXPECT_EQ(*parse_lsttn_phase("local_adaptation"), LsttnPhase::LocalAdaptation);
  // Phase names match exactly, capitals included, and an empty text is refused rather than taken
  // as a default.
  for (const char* text : {"Local_Adaptation", "BOTH", "Both", ""}) {
    EXPECT_EQ(display_of(parse_lsttn_phase(text)),
              std::string("invalid graph temporal frame: unknown LSTTN shard training phase \"") + text + "\"");
  }
  // The offending text is quoted with its quote mark and newline escaped, which keeps the message
  // on one line.
  EXPECT_EQ(display_of(parse_lsttn_phase("a\"\n")),
            "invalid graph temporal frame: unknown LSTTN shard training phase \"a\\\"\\n\"");
}

TEST(LsttnShards, SegmentsAndLocalGapsOfTheWorkedLayout) {
  // These are the sizes of kSmall in another order, with 24 and 12 last; the result has 1319
  // parameters.
  const auto layout = *parameter_layout({2, 2, 1, 1, 1, 24, 12});
  const auto segments = lsttn_shared_segment_ranges(layout);
  const std::vector<std::tuple<std::string_view, std::uint64_t, std::uint64_t>> expected = {
      {"input_time", 0, 20},     {"attention", 32, 176},  {"routing_temporal", 179, 765},
      {"periodic_fusion", 885, 975}, {"decoder", 977, 1319}};
  for (std::size_t i = 0; i < segments.size(); ++i) {
    EXPECT_EQ(std::tuple(segments[i].name, segments[i].start, segments[i].end), expected[i]);
  }
  // The gaps hold 12, 3, 120 and 2 parameters. Together with the 1182 shared ones they cover 0 to
  // 1319 with no overlap.
  EXPECT_EQ(lsttn_local_parameter_ranges(layout),
            (std::vector<ParameterRange>{{20, 32}, {176, 179}, {765, 885}, {975, 977}}));
}

TEST(LsttnShards, SharedStateChecksInOrder) {
  const auto source = trained();
  const auto shared = *build_lsttn_shared_state(source, 3.5, 2.0);
  // The shared state takes its count from shared_steps, 3, not from the source's own steps, 4.
  EXPECT_EQ(shared.steps, 3u);
  EXPECT_EQ(shared.segments.size(), 5u);
  EXPECT_EQ(shared.target_mean, 3.5);

  struct Case {
    const char* why;
    void (*edit)(LsttnSharedState&);
    const char* error;
  };
  // Each edit breaks one thing in an otherwise matching state. After the swap two segments are
  // wrong, and the first in layout order is the one named.
  const Case cases[] = {
      {"another hidden size", [](LsttnSharedState& s) { s.hidden = 3; },
       "shared LSTTN state is incompatible with the shard architecture (`hidden` disagree)"},
      {"another backbone", [](LsttnSharedState& s) { s.backbone_fingerprint = 23; },
       "shared LSTTN state is incompatible with the shard architecture (`backbone_fingerprint` disagree)"},
      {"version 1", [](LsttnSharedState& s) { s.version = 1; },
       "shared LSTTN state is incompatible with the shard architecture (`version` disagree)"},
      {"four segments", [](LsttnSharedState& s) { s.segments.pop_back(); },
       "shared LSTTN state has an invalid segment count"},
      {"segments out of order", [](LsttnSharedState& s) { std::swap(s.segments[0], s.segments[1]); },
       "shared LSTTN segment input_time is incompatible"},
      {"a short moment", [](LsttnSharedState& s) { s.segments[3].second_moment.pop_back(); },
       "shared LSTTN segment periodic_fusion is incompatible"},
  };
  for (const auto& c : cases) {
    auto target = trained();
    auto edited = shared;
    c.edit(edited);
    EXPECT_EQ(display_of(load_lsttn_shared_state(target, edited)),
              std::string("invalid graph temporal frame: ") + c.error)
        << c.why;
  }
  // Another node count, same architecture: every segment still fits.
  auto other = trained({5, 2, 1, 24, 12, 12, 1, 1, 1});
  other.steps = 1;
  other.local_steps = 2;
  ASSERT_TRUE(load_lsttn_shared_state(other, shared));
  EXPECT_EQ(other.shared_steps, 3u);
  EXPECT_EQ(other.steps, 3u);
  EXPECT_EQ(*build_lsttn_shared_state(other, 3.5, 2.0), shared);
}

TEST(LsttnShards, CompactFormRoundTrip) {
  const auto original = trained();
  auto state = original;
  ASSERT_TRUE(load_paper_artifact(state));
  // Loading a state that is already in full form changes nothing.
  EXPECT_EQ(state, original);

  ASSERT_TRUE(save_lsttn_local_state(state));
  EXPECT_EQ(state.parameters.size(), 12u + 3u + 120u + 2u);
  // The presence of these ranges marks the compact form; expanding the state clears them again.
  EXPECT_TRUE(state.local_parameter_ranges.has_value());
  auto short_state = state;
  short_state.parameters.pop_back();
  EXPECT_EQ(display_of(load_paper_artifact(short_state)),
            "invalid graph temporal frame: compact shard-local LSTTN state is incompatible "
            "(`parameters, first_moment, second_moment, local_parameter_ranges` disagree)");
  auto beyond = state;
  // The last range now ends one past the 1319 parameters and is 345 long instead of 2. Growing the
  // three arrays by 343 keeps their lengths in agreement with the ranges, so the bad end is what
  // must be caught.
  beyond.local_parameter_ranges->back() = {975, 1320};
  for (auto* values : {&beyond.parameters, &beyond.first_moment, &beyond.second_moment}) values->resize(137 + 343);
  EXPECT_FALSE(load_paper_artifact(beyond));
  // Sizes from a file that would need an impossible allocation are refused, not allocated.
  auto huge = state;
  huge.nodes = std::uint64_t{1} << 56;
  EXPECT_EQ(display_of(load_paper_artifact(huge)),
            "invalid graph temporal frame: compact shard-local LSTTN state is incompatible "
            "(`nodes, hidden, horizons, experts, graph_order, periodicity, context_window` disagree)");

  ASSERT_TRUE(load_paper_artifact(state));
  EXPECT_FALSE(state.local_parameter_ranges.has_value());
  const auto layout = *parameter_layout(state.layout_sizes());
  for (const auto& [start, end] : lsttn_local_parameter_ranges(layout)) {
    for (auto i = start; i < end; ++i) EXPECT_EQ(state.parameters[i], original.parameters[i]);
  }
  // Expanding puts the local values back in place and fills the shared ranges with zeros: index 0
  // lies in input_time and 1200 in decoder, where the original moment was 1.2.
  EXPECT_EQ(state.parameters[0], 0.0);
  EXPECT_EQ(state.first_moment[1200], 0.0);
  // Expansion has to come first, because shared segments are placed by their positions in the full
  // layout. Local and shared parts together then restore the original arrays.
  ASSERT_TRUE(load_lsttn_shared_state(state, *build_lsttn_shared_state(original, 0.0, 1.0)));
  EXPECT_EQ(state.parameters, original.parameters);
  EXPECT_EQ(state.first_moment, original.first_moment);
  EXPECT_EQ(state.second_moment, original.second_moment);
}

}  // namespace
}  // namespace velquarion
