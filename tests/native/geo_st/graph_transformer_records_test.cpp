// The graph transformer's records: the reader's messages and defaults in both forms, records
// written and read back byte for byte (compact shard-local states included), the artifact check
// behind to_json and from_json, and the reduction of shard rounds with its refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <unistd.h>

#include "geo_st/graph_transformer/transformer_records.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;

// An object left open and without weight_decay, so that a test can close it as it stands or append
// the missing field. It is 177 characters long, which puts a closing brace at column 178; any edit
// here shifts the columns expected below.
const std::string kConfigPrefix = R"({"profile":"gated_graph_temporal","lookback":3,"hidden_size":2,"attention_heads":1,)"
                                  R"("graph_order":1,"experts":1,"periodicity":24,"recent_window":2,"epochs":1,)"
                                  R"("learning_rate":0.01)";

// Puts a fitted record together by hand, without training. The artifact check compares these
// fields with one another, so the node count of 4 must agree across ids, adjacency, state, history
// columns and owner mask.
PaperGraphTransformerForecaster fitted() {
  PaperGraphTransformerConfig config;
  config.profile = GraphTransformerProfile::GatedGraphTemporal;
  config.lookback = 3;
  config.hidden_size = 2;
  config.attention_heads = 1;
  config.graph_order = 1;
  config.experts = 1;
  config.recent_window = 2;
  config.epochs = 1;
  config.backend = *select_compute_backend_by_name("cpu");
  auto forecaster = *paper_transformer_new(config);
  forecaster.node_ids = {"a", "b", "c", "d"};
  forecaster.frequency = "hourly";
  forecaster.horizon = 1;
  forecaster.adjacency = CsrAdjacency{{0, 1, 2, 3, 4}, {1, 2, 3, 0}, {1.0, 1.0, 1.0, 1.0}};
  // The sizes repeat the configuration: hidden 2, one head, periodicity 24, recent window 2, and a
  // context window of 3 equal to the lookback. Changing one side alone makes the artifact check
  // refuse the record.
  forecaster.trainable_state = *init_trainable_state({4, 2, 1, 24, 2, 3, 1, 1, 1});
  // Five rows cover the lookback of 3; the check refuses a history cut to 2 rows.
  forecaster.history = GeoStRows(5, std::vector<double>{0.1, -0.2, 0.3, 0.0});
  forecaster.owner_mask = {true, true, false, true};
  // Neither value is the default of an unfitted forecaster (0 and 1), so a field dropped while
  // writing or reading shows up in the round trip.
  forecaster.target_mean = 2.5;
  forecaster.target_scale = 0.5;
  return forecaster;
}

TEST(GraphTransformerRecords, ReaderMessages) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Positions matter in the array form. Element 10, weight_decay, is the last one required, so ten
  // elements stop there and the message names that index. The column is that of the closing
  // bracket.
  const Case config_cases[] = {
      {R"(["gated_graph_temporal",12,16,4,2,4,24,12,80,0.01])",
       "invalid length 10, expected struct PaperGraphTransformerConfig with 13 elements at line 1 column 50"},
      {R"({"profile":"heterogeneous_moe"})",
       "unknown variant `heterogeneous_moe`, expected one of `heterogeneous_mo_e`, `efficient_high_order`, "
       "`long_short_fusion`, `gated_graph_temporal`, `spatial_shift_graphon_mo_e` at line 1 column 30"},
      {kConfigPrefix + "}", "missing field `weight_decay` at line 1 column 178"},
  };
  for (const auto& c : config_cases) EXPECT_EQ(display_of(read_json<PaperGraphTransformerConfig>(c.text)), c.error);
  // The length reported is the index of the first required element that is missing, not the number
  // given. In the first case four elements are present, indices 4 to 9 fall back to defaults, and
  // index 10 has none, hence "invalid length 10".
  const Case state_cases[] = {
      {"[[],[],[],0]", "invalid length 10, expected struct TrainableGraphTransformerState with 23 elements at line 1 column 12"},
      {"[[],[],[],-1]", "invalid value: integer `-1`, expected u64 at line 1 column 12"},
      {"[[],[],[],0,0,0,0,0,0,0,-1]", "invalid value: integer `-1`, expected usize at line 1 column 26"},
      {"[[],[],[],0,0,0,0,0,0,0,3.0]", "invalid type: floating point `3.0`, expected usize at line 1 column 27"},
      {R"({"parameters":[],"first_moment":[],"steps":1})", "missing field `second_moment` at line 1 column 45"},
      {"[[],[],[],0,0,0,0,0,0,0,1,1,1,1,1,1,1,1,1,0,1.0,0.0,[[0]]]",
       "invalid length 1, expected a tuple of size 2 at line 1 column 56"},
  };
  for (const auto& c : state_cases) EXPECT_EQ(display_of(read_json<TrainableGraphTransformerState>(c.text)), c.error);
  // Five elements are given and the message says 6: the element at index 5 has a default and the
  // one at index 6 does not.
  EXPECT_EQ(display_of(read_json<PaperGraphTransformerForecaster>("[" + kConfigPrefix + R"(,"weight_decay":0},[],"",0,null])")),
            "invalid length 6, expected struct PaperGraphTransformerForecaster with 14 elements at line 1 column 210");
  EXPECT_EQ(display_of(read_json<LsttnSharedRound>(R"({"version":1})")), "missing field `shard_id` at line 1 column 13");
  // The second key is refused as soon as its name is read: column 37 is the end of that name, so
  // the null after it plays no part.
  EXPECT_EQ(display_of(read_json<LsttnShardPairManifest>(R"({"version":1,"local_hash":2,"version":null})")),
            "duplicate field `version` at line 1 column 37");
  // 4294967296 is 2^32, one more than a u32 can hold.
  EXPECT_EQ(display_of(read_json<LsttnSharedState>(R"({"version":4294967296})")),
            "invalid value: integer `4294967296`, expected u32 at line 1 column 21");
}

TEST(GraphTransformerRecords, DefaultsInBothForms) {
  // The two trailing elements, batch_size and backend, may be left out of the array and then take
  // their defaults.
  const auto eleven = *read_json<PaperGraphTransformerConfig>(R"(["gated_graph_temporal",12,16,4,2,4,24,12,80,0.01,0.0])");
  EXPECT_EQ(eleven.batch_size, 32u);
  EXPECT_EQ(eleven.backend, default_compute_backend());
  // An enum value may also be written as an object with one key and a null value. Twelve elements
  // reach batch_size and leave only the backend to its default.
  const auto one_key = *read_json<PaperGraphTransformerConfig>(
      R"([{"gated_graph_temporal":null},12,16,4,2,4,24,12,80,0.01,0.0,7])");
  EXPECT_EQ(one_key.profile, GraphTransformerProfile::GatedGraphTemporal);
  EXPECT_EQ(one_key.batch_size, 7u);

  // Just the required keys are present, apart from a null for the ranges, which reads the same as
  // leaving the key out.
  const auto minimal = *read_json<TrainableGraphTransformerState>(
      R"({"parameters":[1],"first_moment":[0],"second_moment":[0],"steps":4,"nodes":1,"hidden":1,)"
      R"("attention_heads":1,"periodicity":1,"recent_window":1,"context_window":1,"horizons":1,"experts":1,)"
      R"("graph_order":1,"local_parameter_ranges":null})");
  // The scale defaults to 1.0 rather than zero, unlike the counters and fingerprints checked next.
  EXPECT_EQ(minimal.target_scale, 1.0);
  EXPECT_EQ(minimal.shared_steps + minimal.architecture_fingerprint + minimal.periodic_short_lag, 0u);
  EXPECT_FALSE(minimal.local_parameter_ranges);
  // An absent optional is left out of the text altogether instead of being written as null.
  EXPECT_EQ(write_json(minimal).find("local_parameter_ranges"), std::string::npos);
  // Nineteen elements end at graph_order, index 18, the last one required; the four after it take
  // defaults.
  const auto nineteen = *read_json<TrainableGraphTransformerState>("[[],[],[],0,0,0,0,0,0,0,1,1,1,1,1,1,1,1,1]");
  EXPECT_EQ(nineteen.normalized_zero, 0.0);
  EXPECT_EQ(nineteen.graph_order, 1u);
}

// Compares the value first and then the text, since equal values alone would not show a change in
// key order or number format. The ASSERT leaves only this helper, so a caller goes on to its next
// record after a failure.
template <class T>
void expect_round_trip(const T& value) {
  const std::string text = write_json(value);
  const auto back = read_json<T>(text);
  ASSERT_TRUE(back) << display_of(back);
  EXPECT_EQ(*back, value);
  EXPECT_EQ(write_json(*back), text);
}

TEST(GraphTransformerRecords, RecordsRewriteToIdenticalBytes) {
  auto state = *init_trainable_state({4, 2, 1, 24, 2, 3, 1, 1, 1});
  state.steps = 3;
  // The largest 64-bit value, 18446744073709551615. A reader that passed integers through a double
  // would lose its low digits, as a double is exact only up to 2^53.
  state.backbone_fingerprint = ~std::uint64_t{0};
  expect_round_trip(state);
  // Compacting edits the state in place, so it works on a copy; the full state is still needed
  // below for the shared state and the checkpoint.
  auto compact = state;
  ASSERT_TRUE(save_lsttn_local_state(compact));
  expect_round_trip(compact);
  expect_round_trip(fitted());
  const auto shared = *build_lsttn_shared_state(state, 1.5, 2.0);
  expect_round_trip(shared);
  expect_round_trip(LsttnShardIdentity{"backbone", "", "kW", "nodes-7", "2024-01-01", "policy", 9});
  expect_round_trip(LsttnSharedRound{1, "shard-b", 0.25, 77, shared});
  expect_round_trip(LsttnShardPairManifest{1, 11, 12, 13, 14, 15, 16});
  // The configuration inside a checkpoint is itself JSON text kept as a string, so its quotes must
  // survive escaping and unescaping.
  expect_round_trip(LsttnTrainingCheckpoint{3, 1, 2, 3, 4, R"({"a":1})", state, 5, 6, true});
  EXPECT_EQ(write_json(LsttnPhase::LocalAdaptation), "\"LocalAdaptation\"");
}

TEST(GraphTransformerRecords, CompactStateIsExpandedThenChecked) {
  auto forecaster = fitted();
  auto& state = *forecaster.trainable_state;
  // Copied before compaction, which keeps only the values inside the recorded ranges and so
  // changes what each index means.
  const auto full = state.parameters;
  ASSERT_TRUE(save_lsttn_local_state(state));
  const auto ranges = *state.local_parameter_ranges;
  // The checks below read the start of the second range and reverse the list, and both need at
  // least two ranges.
  ASSERT_GE(ranges.size(), 2u);
  const std::string text = write_json(forecaster);
  // Expanded, the shared positions hold zeros and the kept ones their values; the record then
  // passes the check.
  const auto back = paper_transformer_from_json(text);
  ASSERT_TRUE(back) << display_of(back);
  // The ranges are half open: ranges[1].first is a kept position and must have its old value,
  // while ranges[0].second is the first position past the first range and must come back as zero.
  EXPECT_EQ(back->trainable_state->parameters[ranges[1].first], full[ranges[1].first]);
  EXPECT_EQ(back->trainable_state->parameters[ranges[0].second], 0.0);
  const std::string incompatible = "invalid graph temporal frame: compact shard-local LSTTN state is incompatible";
  // Ranges other than the layout's, even holding as many values, would put them at other weights.
  auto moved = forecaster;
  // Reversing keeps the total number of values, so a check that compared only lengths would accept
  // this record.
  std::reverse(moved.trainable_state->local_parameter_ranges->begin(), moved.trainable_state->local_parameter_ranges->end());
  EXPECT_EQ(display_of(paper_transformer_from_json(write_json(moved))), incompatible);
  // state refers into forecaster, so the shortened moment appears in the text written next. One
  // missing value is enough, as it no longer fills the ranges.
  state.first_moment.pop_back();
  EXPECT_EQ(display_of(paper_transformer_from_json(write_json(forecaster))), incompatible);
}

TEST(GraphTransformerRecords, ArtifactCheck) {
  // Builds the expected refusal for one field. The message names a single field, so each case also
  // pins down which check reports the problem.
  const auto incompatible = [](std::string_view field) {
    return fmt::format(
        "invalid graph temporal frame: paper graph-transformer artifact is incompatible with the current native "
        "architecture (`{}` disagree); refit and save the model with this Velquarion version",
        field);
  };
  struct Case {
    const char* why;
    const char* field;
    // A plain function pointer, so the edits must be lambdas that capture nothing.
    void (*edit)(PaperGraphTransformerForecaster&);
  };
  const Case cases[] = {
      {"short owner mask", "owner_mask", [](PaperGraphTransformerForecaster& f) { f.owner_mask.pop_back(); }},
      {"3 nodes for 4 ids", "trainable_state.parameters",
       [](PaperGraphTransformerForecaster& f) { f.trainable_state->nodes = 3; }},
      {"adjacency index beyond the nodes", "adjacency",
       [](PaperGraphTransformerForecaster& f) { f.adjacency->indices[2] = 9; }},
      {"no adjacency", "adjacency", [](PaperGraphTransformerForecaster& f) { f.adjacency.reset(); }},
      {"horizon 0", "trainable_state.parameters", [](PaperGraphTransformerForecaster& f) {
         // The horizon is zeroed in both the forecaster and its state. Were only one changed, the
         // disagreement between them could explain the refusal; this way the zero itself must be
         // caught. The cases with no experts and with 2^62 experts change both sides for the same
         // reason.
         f.horizon = 0;
         f.trainable_state->horizons = 0;
       }},
      {"history shorter than the lookback", "history",
       [](PaperGraphTransformerForecaster& f) { f.history.resize(2); }},
      {"no experts", "trainable_state.parameters", [](PaperGraphTransformerForecaster& f) {
         f.config.experts = 0;
         f.trainable_state->experts = 0;
       }},
      {"sizes whose layout overflows", "trainable_state", [](PaperGraphTransformerForecaster& f) {
         f.trainable_state->experts = std::uint64_t{1} << 62;
         f.config.experts = std::uint64_t{1} << 62;
       }},
      {"a target scale no normalisation gives", "target_scale",
       [](PaperGraphTransformerForecaster& f) { f.target_scale = -f.target_scale; }},
  };
  for (const auto& c : cases) {
    // Each case starts from a fresh record so that edits do not pile up.
    auto forecaster = fitted();
    c.edit(forecaster);
    EXPECT_EQ(display_of(paper_transformer_to_json(forecaster)), incompatible(c.field)) << c.why;
    // write_json does not run the artifact check, so it can produce text from a broken record.
    // That lets the reading side be tested separately from the writing side.
    EXPECT_EQ(display_of(paper_transformer_from_json(write_json(forecaster))), incompatible(c.field)) << c.why;
  }

  auto with_features = fitted();
  with_features.history_time_features = with_features.history;
  // The mask is broken as well, although it is not the error expected: the covariate refusal must
  // come first when both problems are present.
  with_features.owner_mask.pop_back();
  EXPECT_EQ(display_of(paper_transformer_from_json(write_json(with_features))),
            "invalid graph temporal frame: artifact contains LSTTN covariates without a declared time_of_day role; "
            "refit with this Velquarion version");
  // Puts back the flag removed above, leaving the declared time_of_day role as what decides
  // acceptance.
  with_features.owner_mask.push_back(true);
  with_features.covariate_roles = std::vector<std::string>{"temperature", "time_of_day"};
  EXPECT_TRUE(paper_transformer_from_json(*paper_transformer_to_json(with_features)));

  // A forecaster that was never fitted has no state to check and must still pass through both
  // directions unchanged.
  const auto unfitted = *paper_transformer_new(fitted().config);
  const auto back = paper_transformer_from_json(*paper_transformer_to_json(unfitted));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, unfitted);

  auto shared = *build_lsttn_shared_state(*fitted().trainable_state, 0.0, 1.0);
  // JSON has no spelling for infinity or NaN, so the writer refuses them and gives the path of the
  // field. The path includes the segment's index but not the position inside the array.
  shared.segments[2].second_moment[1] = std::numeric_limits<double>::infinity();
  EXPECT_EQ(display_of(lsttn_shared_state_to_json(shared)),
            "serialization error: LsttnSharedState field `segments[2].second_moment` holds a non-finite number, "
            "which its JSON form cannot carry");
  LsttnTrainingCheckpoint checkpoint;
  checkpoint.state = *fitted().trainable_state;
  checkpoint.state.normalized_zero = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(display_of(lsttn_checkpoint_to_json(checkpoint)),
            "serialization error: LsttnTrainingCheckpoint field `state.normalized_zero` holds a non-finite number, "
            "which its JSON form cannot carry");

  auto nan_state = fitted();
  // The record is otherwise consistent, so the refusal is a serialization error and not the
  // architecture message of the cases above.
  nan_state.trainable_state->first_moment[5] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(display_of(paper_transformer_to_json(nan_state)),
            "serialization error: PaperGraphTransformerForecaster field `trainable_state.first_moment` holds a "
            "non-finite number, which its JSON form cannot carry");
}

TEST(GraphTransformerRecords, ValueFormsAndCanonicalText) {
  JsonValue::Object inserted;
  // The keys go in as profile, lookback, experts and come out sorted. The integer 12 and the
  // floating point 12.0 must also stay distinct in the text.
  inserted.emplace("profile", JsonValue("gated_graph_temporal"));
  inserted.emplace("lookback", JsonValue(12));
  inserted.emplace("experts", JsonValue(12.0));
  EXPECT_EQ(json_value_to_string(JsonValue(inserted)), R"({"experts":12.0,"lookback":12,"profile":"gated_graph_temporal"})");
  auto settings = fitted().config;
  // Fixes the backend's requested, selected and available names, so that the expected text does
  // not depend on the machine running the test.
  settings.backend = {"cpu", "cpu", {"cpu"}};
  const auto config = *paper_config_to_json_value(settings);
  EXPECT_EQ(json_value_to_string(config),
            R"({"attention_heads":1,"backend":{"available":["cpu"],"requested":"cpu","selected":"cpu"},)"
            R"("batch_size":32,"epochs":1,"experts":1,"graph_order":1,"hidden_size":2,"learning_rate":0.01,)"
            R"("lookback":3,"periodicity":24,"profile":"gated_graph_temporal","recent_window":2,)"
            R"("weight_decay":0.00001})");
  // The seven values are given by position and printed under sorted keys, so the expected text
  // also shows which position feeds which key.
  const auto identity = *shard_identity_to_json_value({"b", "e", "t", "n", "g", "s", 4});
  EXPECT_EQ(json_value_to_string(identity),
            R"({"backbone_id":"b","epoch":4,"equipment_category":"e","graph_cutoff":"g",)"
            R"("node_registry_fingerprint":"n","shard_policy_fingerprint":"s","target_unit":"t"})");
  // Bytes that are not UTF-8 in a kept text or a key are refused.
  const std::string bad_text = "[\"b\xff\",\"e\",\"t\",\"n\",\"g\",\"s\",4]";
  // The byte 0xFF is the fourth byte and the column reported is 5, the closing quote: the encoding
  // is judged once the whole string has been read.
  EXPECT_EQ(display_of(read_json<LsttnShardIdentity>(bad_text)), "invalid unicode code point at line 1 column 5");
}

TEST(GraphTransformerRecords, CheckpointFiles) {
  // The process id keeps test processes that run at the same time out of each other's folders.
  const auto folder = std::filesystem::temp_directory_path() / ("vq_checkpoint_" + std::to_string(::getpid()));
  const std::string path = (folder / "run" / "ckpt.json").string();
  std::filesystem::create_directories(folder / "run");
  const LsttnTrainingCheckpoint checkpoint{3, 1, 2, 3, 4, R"({"lookback":3})", *fitted().trainable_state, 7, 8, false};
  ASSERT_TRUE(write_lsttn_checkpoint(path, checkpoint));
  // Exactly one entry in the folder means that the write left no helper file beside the
  // checkpoint.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "run"), {}), 1);
  // The four numbers must equal the checkpoint's second to fifth fields; the next call changes
  // only the last of them and is refused.
  EXPECT_EQ(*read_lsttn_checkpoint(path, 1, 2, 3, 4), checkpoint);
  EXPECT_EQ(display_of(read_lsttn_checkpoint(path, 1, 2, 3, 5)),
            "invalid graph temporal frame: LSTTN checkpoint " + path +
                " has an incompatible architecture, backbone, shard data, or epoch identity");
  auto later = checkpoint;
  // Writing accepts this version, and reading then refuses it even though all four identity
  // numbers match.
  later.version = 2;
  ASSERT_TRUE(write_lsttn_checkpoint(path, later));
  EXPECT_FALSE(read_lsttn_checkpoint(path, 1, 2, 3, 4));
  later.state.parameters[0] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(write_lsttn_checkpoint(path, later));
  // The refused write left the earlier file in place: reading still finds the version 2 checkpoint
  // and reports an invalid frame, not the Io error that an absent file gives below.
  EXPECT_EQ(read_lsttn_checkpoint(path, 1, 2, 3, 4).error().kind(), GeoStError::Kind::InvalidFrame);
  EXPECT_EQ(read_lsttn_checkpoint((folder / "absent.json").string(), 1, 2, 3, 4).error().kind(),
            GeoStError::Kind::Io);
  std::filesystem::remove_all(folder);
}

// Writes one shard's round as JSON. The two segments hold arrays of different lengths, some of
// them empty, so the reduction cannot assume one common length. The default hash matches the 5
// that the tests pass to reduce_shard_rounds.
std::string round_text(std::string id, double weight, double value, std::uint64_t hash = 5) {
  LsttnSharedState shared;
  shared.architecture_fingerprint = 3;
  shared.segments = {{"input_time", {value, 2 * value}, {value}, {1.0}}, {"decoder", {}, {}, {value}}};
  return write_json(LsttnSharedRound{1, std::move(id), weight, hash, shared});
}

TEST(ShardRoundReduction, WeightedMeanInShardOrder) {
  const std::vector<std::string> one = {round_text("a", 1.0, 0.7)};
  // A single round must come back byte for byte, so weighting by 1 and dividing by 1 may not
  // disturb a value such as 0.7.
  EXPECT_EQ(*reduce_shard_rounds(one, 5), write_json(read_json<LsttnSharedRound>(one[0])->shared));
  const std::vector<std::string> two = {round_text("b", 3.0, 4.0), round_text("a", 1.0, 0.0)};
  const auto reduced = *read_json<LsttnSharedState>(*reduce_shard_rounds(two, 5));
  // The first parameter is (3 × 4 + 1 × 0) / 4 = 3 and the second is (3 × 8 + 1 × 0) / 4 = 6.
  EXPECT_EQ(reduced.segments[0].parameters, (std::vector<double>{3.0, 6.0}));
  const std::vector<std::string> three = {round_text("x", 0.3, 0.1), round_text("m", 0.7, 0.9),
                                          round_text("c", 1.1, 0.4)};
  const std::vector<std::string> shuffled = {three[2], three[0], three[1]};
  // Floating point sums depend on the order of their terms, so equal bytes for both arrangements
  // require the rounds to be put into a fixed order before they are added.
  EXPECT_EQ(*reduce_shard_rounds(three, 5), *reduce_shard_rounds(shuffled, 5));
}

TEST(ShardRoundReduction, Refusals) {
  const std::string base = "invalid graph temporal frame: LSTTN shared rounds do not share a valid frozen base";
  auto other_segments = *read_json<LsttnSharedRound>(round_text("b", 1.0, 1.0));
  // The segment names stay the same and only one length differs, which must be enough for a
  // refusal.
  other_segments.shared.segments[0].parameters.pop_back();
  auto other_architecture = *read_json<LsttnSharedRound>(round_text("b", 1.0, 1.0));
  other_architecture.shared.architecture_fingerprint = 4;
  struct Case {
    std::vector<std::string> rounds;
    std::string error;
  };
  const std::string incompatible = "invalid graph temporal frame: LSTTN shared rounds are architecturally incompatible";
  const std::string non_finite = "invalid graph temporal frame: LSTTN shared round reduction produced non-finite values";
  // The last two cases overflow in different places. Two weights of 1e308 add up to infinity. In
  // the other, the weights add up to a finite 1e10, but 1e10 × 1e300 overflows in the weighted
  // sum, even though the mean itself would fit.
  const Case cases[] = {
      {{}, "invalid graph temporal frame: LSTTN shared round reduction requires at least one round"},
      {{round_text("a", 1.0, 1.0), "{}"}, "serialization error: missing field `version` at line 1 column 2"},
      {{round_text("a", 0.0, 1.0)}, base},
      {{round_text("a", -1.0, 1.0)}, base},
      {{round_text("a", 1.0, 1.0, 6)}, base},
      {{round_text("a", 1.0, 1.0), round_text("a", 2.0, 1.0)},
       "invalid graph temporal frame: LSTTN shared round contains duplicate shard identities"},
      {{round_text("a", 1.0, 1.0), write_json(other_architecture)}, incompatible},
      {{round_text("a", 1.0, 1.0), write_json(other_segments)}, incompatible},
      {{round_text("a", 1e308, 1.0), round_text("b", 1e308, 1.0)}, non_finite},
      {{round_text("a", 1e10, 1e300), round_text("b", 1e-300, 1.0)}, non_finite},
  };
  for (const auto& c : cases) EXPECT_EQ(display_of(reduce_shard_rounds(c.rounds, 5)), c.error);
  auto version_two = *read_json<LsttnSharedRound>(round_text("a", 1.0, 1.0));
  // Only the version differs from an accepted round, and the refusal is the same one that a bad
  // weight or a foreign hash gets.
  version_two.version = 2;
  EXPECT_EQ(display_of(reduce_shard_rounds(std::vector<std::string>{write_json(version_two)}, 5)), base);
}

}  // namespace
}  // namespace velquarion
