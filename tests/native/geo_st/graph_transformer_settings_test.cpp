// The graph transformer's settings and parameter layout: the validation rules, the Python profile
// names, the two worked layouts block by block, the fixed random stream of a fresh state and the
// refusal of sizes whose layout overflows.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "geo_st/graph_transformer/transformer_settings.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

// Each case edits a default configuration and builds a forecaster from it. All refusals share one
// message, so the case's label is what tells a failure apart.
TEST(GraphTransformerSettings, ValidationRules) {
  struct Case {
    const char* why;
    void (*edit)(PaperGraphTransformerConfig&);
    bool accepted;
  };
  // Limits are tried from both sides, such as batches of 32 and 33. NaN compares false with
  // everything, so a test for "zero or less" would let it through. Negative zero equals zero and
  // must be accepted, which a look at the sign bit alone would get wrong.
  const Case cases[] = {
      {"defaults", [](PaperGraphTransformerConfig&) {}, true},
      {"16 units over 3 heads", [](PaperGraphTransformerConfig& c) { c.attention_heads = 3; }, false},
      {"more heads than units", [](PaperGraphTransformerConfig& c) { c.hidden_size = 2; }, false},
      {"batch of 32", [](PaperGraphTransformerConfig& c) { c.batch_size = 32; }, true},
      {"batch of 33", [](PaperGraphTransformerConfig& c) { c.batch_size = 33; }, false},
      {"batch of 0", [](PaperGraphTransformerConfig& c) { c.batch_size = 0; }, false},
      {"lookback 1", [](PaperGraphTransformerConfig& c) { c.lookback = 1; }, false},
      {"lookback 2", [](PaperGraphTransformerConfig& c) { c.lookback = 2; }, true},
      {"lookback 2 under long_short_fusion",
       [](PaperGraphTransformerConfig& c) {
         // A lookback of 2 is accepted in the case above, so the change of profile is what causes
         // this refusal.
         c.lookback = 2;
         c.profile = GraphTransformerProfile::LongShortFusion;
       },
       false},
      {"zero learning rate", [](PaperGraphTransformerConfig& c) { c.learning_rate = 0.0; }, false},
      {"negative learning rate", [](PaperGraphTransformerConfig& c) { c.learning_rate = -0.1; }, false},
      {"infinite learning rate",
       [](PaperGraphTransformerConfig& c) { c.learning_rate = std::numeric_limits<double>::infinity(); }, false},
      {"NaN learning rate", [](PaperGraphTransformerConfig& c) { c.learning_rate = std::numeric_limits<double>::quiet_NaN(); }, false},
      {"zero weight decay", [](PaperGraphTransformerConfig& c) { c.weight_decay = 0.0; }, true},
      {"negative zero weight decay", [](PaperGraphTransformerConfig& c) { c.weight_decay = -0.0; }, true},
      {"negative weight decay", [](PaperGraphTransformerConfig& c) { c.weight_decay = -1e-9; }, false},
      {"no experts", [](PaperGraphTransformerConfig& c) { c.experts = 0; }, false},
      {"no epochs", [](PaperGraphTransformerConfig& c) { c.epochs = 0; }, false},
  };
  for (const auto& c : cases) {
    PaperGraphTransformerConfig config;
    config.profile = GraphTransformerProfile::GatedGraphTemporal;
    c.edit(config);
    const auto made = paper_transformer_new(config);
    EXPECT_EQ(made.has_value(), c.accepted) << c.why;
    if (!c.accepted) {
      EXPECT_EQ(display_of(made), "invalid graph temporal frame: invalid paper graph transformer configuration")
          << c.why;
    } else {
      // An accepted configuration gives an unfitted forecaster: no state, and a mean of 0 and
      // scale of 1 that leave values as they are.
      EXPECT_FALSE(made->trainable_state.has_value());
      EXPECT_EQ(made->target_mean, 0.0);
      EXPECT_EQ(made->target_scale, 1.0);
    }
  }
}

TEST(GraphTransformerSettings, PythonProfileNames) {
  for (auto profile : {GraphTransformerProfile::HeterogeneousMoe, GraphTransformerProfile::EfficientHighOrder,
                       GraphTransformerProfile::LongShortFusion, GraphTransformerProfile::GatedGraphTemporal,
                       GraphTransformerProfile::SpatialShiftGraphonMoe}) {
    EXPECT_EQ(graph_transformer_profile_from_python_name(graph_transformer_profile_python_name(profile)), profile);
  }
  // The first two are the spellings used in JSON, which the Python lookup must refuse. Matching is
  // also case-sensitive, and the empty string is no profile.
  for (const char* refused : {"heterogeneous_mo_e", "spatial_shift_graphon_mo_e", "Long_Short_Fusion", ""}) {
    EXPECT_FALSE(graph_transformer_profile_from_python_name(refused).has_value()) << refused;
  }
}

TEST(ParameterLayout, WorkedExamples) {
  // The sizes are in the order nodes, hidden, horizon, experts, graph order, periodicity,
  // lookback, which is not the order init_trainable_state takes.
  const auto small = parameter_layout({2, 2, 1, 1, 1, 24, 12});
  ASSERT_TRUE(small);
  const std::vector<std::uint64_t> sizes = {16, 2,  2,  6,  6,  24, 24, 24, 24, 24, 24, 3,  3,  3, 3,
                                            3,  14, 56, 498, 6, 20, 20, 20, 20, 20, 20, 60, 30, 2, 2,
                                            3,  2,  24, 3,  4,  168, 32, 24, 6, 6,  6,  6,  6,  42, 8};
  // Checked before the loop, which indexes the table by block number; a block added to the layout
  // needs an entry here.
  ASSERT_EQ(sizes.size(), kParameterBlockCount);
  for (std::size_t i = 0; i < kParameterBlockCount; ++i) EXPECT_EQ(small->block_size(i), sizes[i]) << "block " << i;
  EXPECT_EQ(small->total(), 1319u);
  EXPECT_EQ(parameter_layout({5, 3, 2, 3, 2, 50, 7})->total(), 2803u);

  // The patch width steps at 48; an empty context still has one patch position.
  EXPECT_EQ(parameter_layout({2, 2, 1, 1, 1, 47, 12})->block_size(33), 3u);
  // Block 33 holds 3 values at periodicity 47 and 6 at 48.
  EXPECT_EQ(parameter_layout({2, 2, 1, 1, 1, 48, 12})->block_size(33), 6u);
  // Block 32 holds 24 values for a lookback of 12, that is 12 × 2 hidden units. At lookback 0 it
  // keeps 1 × 2 rather than becoming empty.
  EXPECT_EQ(parameter_layout({2, 2, 1, 1, 1, 24, 0})->block_size(32), 2u);
}

TEST(ParameterLayout, FreshStates) {
  // The two states differ only in head count and recent window. Neither is a layout size, so the
  // parameters must be identical.
  const auto a = init_trainable_state({2, 2, 1, 24, 12, 12, 1, 1, 1});
  const auto b = init_trainable_state({2, 2, 2, 24, 3, 12, 1, 1, 1});
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->parameters, b->parameters);
  const auto larger = init_trainable_state({5, 3, 3, 50, 2, 7, 2, 3, 2});
  // States of different sizes begin with the same three draws, so the stream does not depend on
  // the sizes. Changing the generator or its seed breaks these values.
  for (const auto* state : {&*a, &*larger}) {
    EXPECT_DOUBLE_EQ(state->parameters[0], -0.032994208412979266);
    EXPECT_DOUBLE_EQ(state->parameters[1], -0.0307709582881283);
    EXPECT_DOUBLE_EQ(state->parameters[2], 0.021172445739641763);
  }
  const auto layout = *parameter_layout(a->layout_sizes());
  // Gains 1 at the encoder and decoder norms and at each short-branch layer's normalisation.
  for (std::uint64_t j = 0; j < 8; ++j) {
    // Block 36 is read in groups of 2, the hidden size. The even groups start with a gain of 1 and
    // the odd ones with some other value.
    EXPECT_EQ(a->parameters[layout[36] + 2 * j * 2], 1.0);
    EXPECT_NE(a->parameters[layout[36] + (2 * j + 1) * 2], 1.0);
    // The offsets run from 63 to 483 in steps of 60, within the 498 values of block 18.
    EXPECT_EQ(a->parameters[layout[18] + 2 * 31 + j * 2 * 30 + 1], 1.0);
  }
  EXPECT_EQ(a->parameters[layout[44] + 4], 1.0);
  // Apart from the gains, no fresh weight exceeds 0.04 in size.
  for (double p : a->parameters) EXPECT_TRUE(p == 1.0 || std::abs(p) <= 0.04);
  // 1319 is the total of the first worked layout, whose sizes this state shares.
  EXPECT_EQ(a->first_moment, std::vector<double>(1319, 0.0));
  EXPECT_EQ(a->steps, 0u);
}

TEST(ParameterLayout, OverflowingSizesAreRefused) {
  const std::uint64_t huge = std::uint64_t{1} << 40;
  EXPECT_FALSE(parameter_layout({huge, 1 << 22, 1, 1, 1, 24, 12}));
  // 2^64 − 1 experts overflow once multiplied by anything above 1, and 2^63 − 1 lookback rows
  // overflow when multiplied by 16 hidden units. A wrapped product could look like a small, valid
  // layout.
  EXPECT_FALSE(parameter_layout({2, 16, 1, ~std::uint64_t{0}, 1, 24, 12}));
  EXPECT_FALSE(parameter_layout({2, 16, 1, 1, 1, 24, ~std::uint64_t{0} / 2}));
  // The hidden size is 2^62 − 1, printed in full in the message.
  const auto state = init_trainable_state({2, ~std::uint64_t{0} / 4, 1, 24, 12, 12, 1, 1, 1});
  EXPECT_EQ(display_of(state),
            "invalid graph temporal frame: graph transformer parameter count overflows for nodes 2, hidden_size "
            "4611686018427387903, horizon 1, experts 1, graph_order 1, periodicity 24 and lookback 12");
  PaperGraphTransformerConfig config;
  config.hidden_size = std::uint64_t{1} << 32;
  // One head divides any hidden size, so the refusal must come from the parameter count. It is
  // raised when the forecaster is created, before any data gives a node count.
  config.attention_heads = 1;
  EXPECT_NE(display_of(paper_transformer_new(config)).find("parameter count overflows"), std::string::npos);
}

}  // namespace
}  // namespace velquarion
