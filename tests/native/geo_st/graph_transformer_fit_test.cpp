// The graph transformer's fingerprints, its spatial-shift division, its fit (checks in order,
// normalisation, resume and refusals of foreign checkpoints and states) and its forecasts with
// their conformal intervals.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "geo_st/graph_transformer/frozen_patches.h"
#include "geo_st/graph_transformer/lsttn_pretraining.h"
#include "geo_st/graph_transformer/spatial_shift_division.h"
#include "geo_st/graph_transformer/transformer_fit.h"
#include "geo_st/graph_transformer/transformer_predict.h"
#include "json/text_file.h"
#include "support.h"

namespace velquarion {
namespace {

using testing::display_of;
using testing::on_threads;
using testing::ring_frame;
using Profile = GraphTransformerProfile;

// Fits small graph transformers on generated ring-shaped frames and checks the resulting records,
// files and messages exactly. small_config, fitted, fusion_config and weekly_frame supply the
// inputs, and many expected counts follow from their sizes. The tests go from fingerprints, which
// decide whether a saved state may be reused, through division, normalisation and training to
// forecasts and intervals. Determinism runs through them: thread count, caching and interruption
// must leave the same bits, so records are often compared whole. Training reports progress on
// stderr, which the tests capture either to read it or to keep it out of the output.
std::string invalid(std::string_view message) { return "invalid graph temporal frame: " + std::string(message); }

// Settings small enough to fit in a test, with the CPU backend chosen by name. Changing lookback,
// hidden_size or epochs also changes the window, step and byte counts expected further down.
PaperGraphTransformerConfig small_config(Profile profile = Profile::HeterogeneousMoe) {
  PaperGraphTransformerConfig c;
  c.profile = profile;
  c.lookback = 4;
  c.hidden_size = 4;
  c.attention_heads = 2;
  c.graph_order = 2;
  c.experts = 2;
  c.periodicity = 4;
  c.recent_window = 4;
  c.epochs = 2;
  c.backend = *select_compute_backend_by_name("cpu");
  return c;
}

// Fits on 3 nodes and 10 steps with a horizon of 2. The check is an EXPECT because an ASSERT
// returns without a value and so can't be used in a function that returns one; after a failed fit
// the caller still gets the forecaster.
PaperGraphTransformerForecaster fitted(Profile profile = Profile::HeterogeneousMoe) {
  auto f = *paper_transformer_new(small_config(profile));
  auto fit = paper_transformer_fit_default(f, ring_frame(3, 10, 2));
  EXPECT_TRUE(fit) << display_of(fit);
  return f;
}

// A folder that lives as long as the object. Its name joins the process id and the running test's
// name, so tests in parallel processes do not share one. It has to be created inside a running
// test, and two in the same test would name the same folder, which the first destructor would
// remove.
struct TempFolder {
  std::filesystem::path path =
      std::filesystem::temp_directory_path() / ("vq_fit_" + std::to_string(::getpid()) + "_" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
  TempFolder() { std::filesystem::create_directories(path); }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string file(std::string_view name) const { return (path / name).string(); }
};

TEST(GraphTransformerFingerprints, SipHashAndByteFingerprint) {
  // The reference vector of SipHash-2-4 (key 00..0f, message 00..0e) pins the shared rounds.
  SipHasher reference(0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, 2, 4);
  // Writing the message one byte at a time also checks that the hasher carries partial blocks over
  // between calls.
  for (unsigned char b = 0; b < 15; ++b) reference.write(std::span<const unsigned char>(&b, 1));
  EXPECT_EQ(reference.finish(), 0xa129ca6149be45e5ULL);

  auto empty = fingerprint_hasher();
  // The fingerprint covers the length as eight little-endian bytes, then the content: "abc" hashes
  // as 3, seven zero bytes and the letters, 11 bytes in all. The explicit lengths are needed
  // because a string_view made from the bare literal would stop at the first zero byte.
  empty.write(std::string_view("\0\0\0\0\0\0\0\0", 8));
  EXPECT_EQ(byte_fingerprint(""), empty.finish());
  auto abc = fingerprint_hasher();
  abc.write(std::string_view("\x03\0\0\0\0\0\0\0abc", 11));
  EXPECT_EQ(byte_fingerprint("abc"), abc.finish());
  EXPECT_NE(byte_fingerprint("abc"), byte_fingerprint("abd"));
}

TEST(GraphTransformerFingerprints, KeyOrderAndWhichSettingsCount) {
  auto a = JsonValue::object();
  a.set("b", 1);
  a.set("a", JsonValue(2.5));
  auto b = JsonValue::object();
  b.set("a", JsonValue(2.5));
  b.set("b", 1);
  // Both objects hold the same members set in opposite order, so the fingerprint must not depend
  // on insertion order.
  EXPECT_EQ(*json_fingerprint(a), *json_fingerprint(b));

  const auto frame = ring_frame(3, 12, 2);
  const auto config = small_config();
  const auto base = *paper_run_identity({&config, &frame});
  // Without a shard identity the backbone and warm-start fingerprints are 0 and the frame's own
  // fingerprint serves as the shard data's. Zero therefore means that no identity was given, which
  // the warm-start test below relies on.
  EXPECT_EQ(base.backbone, 0u);
  EXPECT_EQ(base.shard_data, base.frame);
  EXPECT_EQ(base.warm_start_policy, 0u);

  using Change = void (*)(PaperRunInputs&, PaperGraphTransformerConfig&);
  // Changing one of these affects how training proceeds but not the shape of the network, so the
  // epoch fingerprint moves while the architecture fingerprint stays.
  const std::vector<std::pair<const char*, Change>> epoch_only = {
      {"epochs", [](PaperRunInputs&, PaperGraphTransformerConfig& c) { c.epochs = 3; }},
      {"learning_rate", [](PaperRunInputs&, PaperGraphTransformerConfig& c) { c.learning_rate = 0.02; }},
      {"weight_decay", [](PaperRunInputs&, PaperGraphTransformerConfig& c) { c.weight_decay = 0.0; }},
      {"batch_size", [](PaperRunInputs&, PaperGraphTransformerConfig& c) { c.batch_size = 4; }},
      {"phase", [](PaperRunInputs& in, PaperGraphTransformerConfig&) { in.phase = LsttnPhase::Supervised; }},
      {"normalization", [](PaperRunInputs& in, PaperGraphTransformerConfig&) { in.normalization = {1.0, 2.0}; }},
  };
  for (const auto& [name, change] : epoch_only) {
    // A fresh copy per case keeps the changes from adding up. The inputs hold a pointer to this
    // copy, so a change made to it afterwards is still seen when the identity is computed.
    auto c = config;
    PaperRunInputs in{&c, &frame};
    change(in, c);
    const auto run = *paper_run_identity(in);
    EXPECT_NE(run.epoch, base.epoch) << name;
    EXPECT_EQ(run.architecture, base.architecture) << name;
    EXPECT_NE(run.config_json, base.config_json) << name;
  }
  auto longer = config;
  longer.lookback = 5;
  EXPECT_NE(paper_run_identity({&longer, &frame})->architecture, base.architecture);

  LsttnShardIdentity identity{"b", "pump", "kW", "reg", "2024", "policy", 1};
  // Another epoch and another backbone give new fingerprints for those two, but the warm-start
  // policy stays equal. A state can thus be carried on to a later epoch of the same policy.
  auto later = identity;
  later.epoch = 2;
  later.backbone_id = "other";
  const auto first = *paper_run_identity({&config, &frame, &identity});
  const auto second = *paper_run_identity({&config, &frame, &later});
  EXPECT_NE(first.epoch, second.epoch);
  EXPECT_NE(first.backbone, second.backbone);
  EXPECT_EQ(first.warm_start_policy, second.warm_start_policy);
  EXPECT_NE(first.warm_start_policy, 0u);

  auto appended = frame;
  appended.timestamps.push_back(12);
  // The added row repeats the values of the last one, so the frame fingerprint must take in the
  // number of rows or the timestamps and not just which values occur.
  appended.target.push_back(appended.target.nested(11, 12)[0]);
  EXPECT_NE(frame_fingerprint(appended), base.frame);
}

TEST(GraphTransformerFingerprints, AtomicWritesAndWarmStart) {
  TempFolder folder;
  // Both writers take the one atomic road: the user's files of the names their temporaries once
  // had stay as they are, and a missing folder is refused rather than made.
  std::filesystem::create_directories(folder.path / "model.json.part");
  std::filesystem::create_directories(folder.path / "shard.part");
  LsttnTrainingCheckpoint checkpoint;
  checkpoint.state = *fitted().trainable_state;
  ASSERT_TRUE(write_lsttn_checkpoint(folder.file("model.ckpt"), checkpoint));
  ASSERT_TRUE(write_files_atomic({{folder.file("shard.json"), "{\"a\":1}"}}));
  EXPECT_TRUE(std::filesystem::is_directory(folder.path / "model.json.part"));
  EXPECT_TRUE(std::filesystem::is_directory(folder.path / "shard.part"));
  // The four entries are the two folders made above and the two files just written, so no
  // temporary file is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path), {}), 4);
  // The second file's folder does not exist, so the pair fails as a whole: pair.json must not
  // appear even though its own folder is there.
  EXPECT_EQ(display_of(write_files_atomic({{folder.file("pair.json"), "{}"}, {folder.file("deeper/pair.json"), "{}"}})),
            "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "pair.json"));
  EXPECT_EQ(display_of(write_lsttn_checkpoint(folder.file("deeper/model.ckpt"), checkpoint)),
            "io error: No such file or directory (os error 2)");
  EXPECT_FALSE(std::filesystem::exists(folder.path / "deeper"));

  auto unfitted = *paper_transformer_new(small_config());
  const std::string identity = R"({"backbone_id":"b","equipment_category":"pump","target_unit":"kW",)"
                               R"("node_registry_fingerprint":"r","graph_cutoff":"c","shard_policy_fingerprint":"p",)"
                               R"("epoch":1})";
  EXPECT_EQ(prepare_shard_warm_start(unfitted, identity).error().kind(), GeoStError::Kind::NotFit);
  // The forecaster is unfitted here too, yet the broken text is what gets reported, so the
  // identity is parsed before the fitted state is looked for.
  EXPECT_TRUE(display_of(prepare_shard_warm_start(unfitted, "{")).starts_with(invalid("invalid LSTTN shard identity: ")));
  auto plain = fitted();
  const auto before = plain;
  // fitted() trains without a shard identity, so its warm-start fingerprint is 0 and can't match
  // the one of this identity. The refusal must come before the state is touched, which the
  // comparison with the earlier copy checks.
  EXPECT_EQ(display_of(prepare_shard_warm_start(plain, identity)),
            invalid("LSTTN warm start rejects an objective or node-policy mismatch"));
  EXPECT_EQ(plain, before);
  const auto parsed = *read_json<LsttnShardIdentity>(identity);
  // Storing the identity's own policy fingerprint is what turns the refused state into an accepted
  // one.
  plain.trainable_state->warm_start_policy_fingerprint = *warm_start_policy_fingerprint_of(&parsed);
  ASSERT_TRUE(prepare_shard_warm_start(plain, identity));
  const auto& s = *plain.trainable_state;
  // A warm start keeps the learned parameters and the architecture fingerprint but clears what
  // belongs to the former run: the optimizer's moments, the step count and the shard data
  // fingerprint.
  EXPECT_EQ(s.parameters, before.trainable_state->parameters);
  EXPECT_TRUE(std::ranges::all_of(s.first_moment, [](double v) { return v == 0.0; }));
  EXPECT_EQ(s.steps, 0u);
  EXPECT_EQ(s.shard_data_fingerprint, 0u);
  EXPECT_EQ(s.architecture_fingerprint, before.trainable_state->architecture_fingerprint);
}

GeoStRows rows_of(std::initializer_list<std::vector<double>> rows) { return rows; }

TEST(SpatialShiftDivision, LabelsAndMessage) {
  // An empty series fails even for a period of 1, since one whole cycle is the least that can be
  // ranked.
  EXPECT_EQ(display_of(spatial_shift_graph_division({}, 1, 2)),
            invalid("spatial-shift graph division requires at least one complete period (1 observations)"));
  const GeoStRows five(5, std::vector<double>{1.0, 2.0});
  EXPECT_EQ(display_of(spatial_shift_graph_division(five, 24, 2)),
            invalid("spatial-shift graph division requires at least one complete period (24 observations)"));
  // One node: every score is 0 and the strict comparison keeps the earliest cuts.
  const GeoStRows single(6, std::vector<double>{1.0});
  // Six phases in three groups: the earliest cuts fall after phases 0 and 1, and the last group
  // takes the remaining four.
  EXPECT_EQ(*spatial_shift_graph_division(single, 6, 3), (std::vector<std::uint64_t>{0, 1, 2, 2, 2, 2}));
  // Nine groups are asked for but three phases can fill no more than three, so the count is capped
  // and each phase gets its own label.
  EXPECT_EQ(*spatial_shift_graph_division(single, 3, 9), (std::vector<std::uint64_t>{0, 1, 2}));
  EXPECT_EQ(*spatial_shift_graph_division(single, 3, 1), (std::vector<std::uint64_t>{0, 0, 0}));
  // Phases 0-1 rank the nodes one way, phases 2-3 the reverse way: the cut falls between them.
  const auto flips = rows_of({{1, 2, 3}, {1, 3, 4}, {3, 2, 1}, {4, 2, 0}, {1, 2, 3}, {1, 2, 3}});
  // Row t belongs to phase t mod 4, so rows 4 and 5 go back to phases 0 and 1, where they repeat
  // the ascending order and leave the cut in place.
  EXPECT_EQ(*spatial_shift_graph_division(flips, 4, 2), (std::vector<std::uint64_t>{0, 0, 1, 1}));
  // The incomplete cycle's rows (4, 5) join phases 0 and 1; with them phase 1 ranks like phase 2.
  const auto pulled = rows_of({{1, 2, 3}, {1, 2, 3}, {3, 2, 1}, {3, 2, 1}, {1, 2, 3}, {9, 2, -9}});
  // Phase 1 combines {1, 2, 3} with {9, 2, -9}, which sums to {10, 4, -6}: descending like phases
  // 2 and 3. The cut therefore moves to just after phase 0.
  EXPECT_EQ(*spatial_shift_graph_division(pulled, 4, 2), (std::vector<std::uint64_t>{0, 1, 1, 1}));
  // A constant series ranks nodes by index at every phase: every tau is 1, so two halves of two
  // phases (1 + 1) beat any cut that leaves a single phase (0 + 1).
  const GeoStRows constant(4, std::vector<double>{5.0, 5.0, 5.0});
  EXPECT_EQ(*spatial_shift_graph_division(constant, 4, 2), (std::vector<std::uint64_t>{0, 0, 1, 1}));
}

TEST(GraphTransformerFit, SizesAndCounts) {
  // A window needs its lookback and its horizon inside the series: 10 - 4 - 1 + 1 = 6, and 7 - 4 -
  // 2 + 1 = 2.
  EXPECT_EQ(paper_window_count(10, 4, 1), 6u);
  EXPECT_EQ(paper_window_count(7, 4, 2), 2u);
  // The estimate is the product of the four arguments and 16: 32 * 12 * 207 * 16 * 16 =
  // 20,348,928.
  EXPECT_EQ(fit_activation_tape_bytes(32, 12, 207, 16), 20'348'928u);
  // The true product is 2^73, beyond 64 bits. It is held at the largest value instead of wrapping
  // to a small number that would look affordable.
  EXPECT_EQ(fit_activation_tape_bytes(32, std::uint64_t{1} << 40, 1 << 20, 16), ~std::uint64_t{0});
  const auto f = fitted();
  EXPECT_EQ(f.fit_activation_tape_bytes, 32u * 4 * 3 * 4 * 16);
  EXPECT_EQ(f.history.size(), 10u);
  EXPECT_EQ(f.owner_mask, std::vector<bool>(3, true));
  // Two epochs over 10 - 4 - 2 + 1 = 5 windows give 10 steps: this profile takes one optimizer
  // step per window.
  EXPECT_EQ(f.trainable_state->steps, 2u * paper_window_count(10, 4, 2));
  EXPECT_TRUE(paper_transformer_to_json(f));
}

TEST(GraphTransformerFit, NormalisationOfMaskedAndConstantTargets) {
  auto frame = ring_frame(2, 8, 1);
  // A mask of zeros leaves no observed target to average, so the fit falls back to mean 0 and
  // scale 1, and the masked values enter the history as 0.
  frame.target_mask = GeoStMaskRows(8, 2, 0);
  auto f = *paper_transformer_new(small_config());
  ASSERT_TRUE(paper_transformer_fit_default(f, frame));
  EXPECT_EQ(f.target_mean, 0.0);
  EXPECT_EQ(f.target_scale, 1.0);
  EXPECT_TRUE(std::ranges::all_of(f.history, [](const auto& row) { return row == std::vector<double>(2, 0.0); }));

  frame.target_mask.reset();
  frame.target = GeoStFrameRows(8, 2, 3.0);
  ASSERT_TRUE(paper_transformer_fit_default(f, frame));
  EXPECT_EQ(f.target_mean, 3.0);
  // A constant series has no spread, so the scale is held at a floor of 1e-6, which keeps the
  // division by it defined. Refitting the same forecaster also shows that the earlier mean and
  // scale are replaced.
  EXPECT_EQ(f.target_scale, 1e-6);
}

TEST(GraphTransformerFit, RefusalsInOrder) {
  const auto frame = ring_frame(3, 10, 2);
  auto f = *paper_transformer_new(small_config());
  f.config.experts = 0;  // as a record read from JSON may carry
  EXPECT_EQ(display_of(paper_transformer_fit_default(f, frame)), invalid("invalid paper graph transformer configuration"));

  f = *paper_transformer_new(small_config());
  // Six steps equal lookback 4 plus horizon 2, and the length must be strictly greater.
  EXPECT_EQ(display_of(paper_transformer_fit_default(f, ring_frame(3, 6, 2))),
            invalid("target length must exceed lookback plus horizon"));

  PaperFitOptions global;
  global.global_normalization = std::pair{0.0, 0.0};
  EXPECT_EQ(display_of(paper_transformer_fit(f, frame, global)),
            invalid("global LSTTN normalization must be finite with positive scale"));
  PaperFitOptions shared;
  shared.shared_state = LsttnSharedState{};
  // The shared state's scale is checked for being finite as well as positive; NaN stands for the
  // case that is not finite.
  shared.shared_state->target_scale = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(display_of(paper_transformer_fit(f, frame, shared)),
            invalid("shared LSTTN normalization must be finite with positive scale"));

  // A failure after the covariate step leaves the former roles in place.
  auto with_covariates = frame;
  with_covariates.covariates = FlatCovariates(10, 3, 2, 0.25);
  // Channel 0 is set to 0 while channel 1 stays at 0.25, so the time features checked below reveal
  // which channel the fit read.
  for (std::size_t t = 0; t < 10; ++t)
    for (std::size_t n = 0; n < 3; ++n) (*with_covariates.covariates)[t][n][0] = 0.0;
  // The role is matched by exact case: TIME_OF_DAY does not count as a declaration, and the fit
  // refuses instead of falling back to channel 0.
  with_covariates.covariate_roles = std::vector<std::string>{"hour", "TIME_OF_DAY"};
  EXPECT_EQ(display_of(paper_transformer_fit_default(f, with_covariates)),
            invalid("LSTTN covariates require a declared 'time_of_day' role; positional channel 0 is no longer "
                    "supported"));
  with_covariates.covariate_roles = std::vector<std::string>{"hour", "time_of_day"};
  PaperFitOptions sharded;
  sharded.phase = LsttnPhase::Supervised;
  EXPECT_EQ(display_of(paper_transformer_fit(f, with_covariates, sharded)),
            invalid("shared LSTTN shard training requires an explicit backbone/shard identity"));
  // The sharded fit got past the covariates and failed on the missing identity. Neither the roles
  // nor a trained state may remain in the forecaster after that.
  EXPECT_FALSE(f.covariate_roles);
  EXPECT_FALSE(f.trainable_state);
  ASSERT_TRUE(paper_transformer_fit_default(f, with_covariates));
  EXPECT_EQ((*f.history_time_features)[0], std::vector<double>(3, 0.25));

  PaperFitOptions foreign;
  foreign.starting_state = *fitted().trainable_state;
  // Flipping one bit makes the fingerprint differ while the state's sizes still fit, so the
  // refusal can come from nothing but the fingerprint.
  foreign.starting_state->architecture_fingerprint ^= 1;
  EXPECT_EQ(display_of(paper_transformer_fit(f, frame, foreign)),
            invalid("local LSTTN state is incompatible with the architecture, backbone, node registry, cutoff, or "
                    "shard policy"));
  foreign.starting_state = *fitted().trainable_state;
  // The opposite case: the fingerprints are those of a matching fit, but the state claims 3
  // experts where the settings have 2, so its sizes have to be compared too.
  foreign.starting_state->experts = 3;
  EXPECT_FALSE(paper_transformer_fit(f, frame, foreign));
}

TEST(GraphTransformerFit, SeasonalLagOfTheFusionProfile) {
  auto config = small_config(Profile::LongShortFusion);
  config.lookback = 8;
  auto f = *paper_transformer_new(config);
  auto frame = ring_frame(3, 14, 2);
  frame.frequency = "daily";
  // For daily data the seasonal lag is 28 patches, far beyond a lookback of 8. Weekly data,
  // spelled here with a capital, passes with the same settings, so the lag follows from the
  // frequency.
  EXPECT_EQ(display_of(paper_transformer_fit_default(f, frame)),
            invalid("LSTTN lookback must contain complete patches and exceed its seasonal lag: lookback=8, "
                    "patch_width=1, seasonal_lag_patches=28"));
  frame.frequency = "Weekly";
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(paper_transformer_fit_default(f, frame));
  ::testing::internal::GetCapturedStderr();
}

TEST(GraphTransformerFit, SameBitsOnAnyThreadCount) {
  const auto frame = ring_frame(4, 12, 2);
  // long_short_fusion's parallel batches: LongShortFusion.FitsPredictsAndReports.
  for (auto profile : {Profile::HeterogeneousMoe, Profile::SpatialShiftGraphonMoe, Profile::EfficientHighOrder,
                       Profile::GatedGraphTemporal}) {
    auto one = *paper_transformer_new(small_config(profile));
    // Copied before training, so both fits start from the same record and the thread count is the
    // one difference between them.
    auto eight = one;
    ASSERT_TRUE(on_threads(1, [&] { return paper_transformer_fit_default(one, frame); }));
    ASSERT_TRUE(on_threads(8, [&] { return paper_transformer_fit_default(eight, frame); }));
    EXPECT_EQ(one, eight);
  }
}

TEST(GraphTransformerFit, CheckpointsResumeAndRefuse) {
  TempFolder folder;
  const auto frame = ring_frame(3, 10, 2);
  const std::string path = folder.file("fit.json");
  PaperFitOptions options;
  options.checkpoint_path = path;
  auto f = *paper_transformer_new(small_config());
  ASSERT_TRUE(paper_transformer_fit_checkpointed(f, frame, path));
  const auto once = f;
  // Writing checkpoints must not alter training: the result equals that of a fit without a file.
  EXPECT_EQ(once, fitted());
  // A complete checkpoint leaves nothing to train: the second fit changes nothing.
  ASSERT_TRUE(paper_transformer_fit(f, frame, options));
  EXPECT_EQ(f, once);

  auto other = *paper_transformer_new([] {
    auto c = small_config();
    // The learning rate enters the epoch fingerprint alone, so the message must name just that
    // field. A finished checkpoint is refused when the settings differ, not taken as done.
    c.learning_rate = 0.02;
    return c;
  }());
  EXPECT_EQ(display_of(paper_transformer_fit(other, frame, options)),
            invalid("LSTTN checkpoint " + path +
                    " has an incompatible architecture, backbone, shard data, or epoch identity "
                    "(`epoch_fingerprint` disagree)"));

  // Matching fingerprints over a state of other sizes are refused too.
  auto text = *read_text_file(path);
  auto checkpoint = *read_json<LsttnTrainingCheckpoint>(text);
  // Dropping one parameter leaves the stored fingerprints as they were, so the mismatch can be
  // found only by comparing array lengths. The three arrays are named together because they must
  // have equal length.
  checkpoint.state.parameters.pop_back();
  ASSERT_TRUE(write_lsttn_checkpoint(path, checkpoint));
  EXPECT_EQ(display_of(paper_transformer_fit(f, frame, options)),
            invalid("LSTTN checkpoint " + path +
                    " has an incompatible architecture, backbone, shard data, or epoch identity "
                    "(`state.parameters, first_moment, second_moment` disagree)"));
  EXPECT_EQ(f, once);
}

TEST(LsttnPretraining, MasksStartsAndEpochs) {
  // About three quarters of the patches are masked, 6 of 8 and 4 of 5, but at least one stays
  // visible: with 2 patches just 1 is masked.
  for (auto [patches, masked] : {std::pair<std::uint64_t, std::size_t>{2, 1}, {4, 3}, {5, 4}, {8, 6}}) {
    const auto mask = lsttn_patch_mask(patches, 7);
    EXPECT_EQ(mask.masked.size(), masked) << patches;
    std::vector<std::uint64_t> all = mask.visible;
    // Visible and masked patches joined must have the full count and no repeats, so no patch is in
    // both lists or lost.
    all.insert(all.end(), mask.masked.begin(), mask.masked.end());
    std::ranges::sort(all);
    EXPECT_TRUE(std::ranges::is_sorted(mask.masked) && std::ranges::is_sorted(mask.visible));
    EXPECT_EQ(all.size(), patches);
    EXPECT_EQ(std::ranges::unique(all).begin(), all.end());
  }
  // j = x mod 2 after one xorshift step from 0 ^ 0x9e3779b97f4a7c15.
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  x ^= x << 13;
  x ^= x >> 7;
  x ^= x << 17;
  // With two patches one draw decides: j = 1 masks patch 0 and j = 0 masks patch 1.
  EXPECT_EQ(lsttn_patch_mask(2, 0).masked, std::vector<std::uint64_t>{x % 2 == 1 ? 0u : 1u});
  // Windows follow one another without overlap, and a last one is aligned to the end if rows
  // remain: 10 rows of length 4 give 0, 4 and then 10 - 4 = 6. Eight rows divide evenly and need
  // no extra start.
  EXPECT_EQ(lsttn_pretraining_starts(10, 4), (std::vector<std::uint64_t>{0, 4, 6}));
  EXPECT_EQ(lsttn_pretraining_starts(8, 4), (std::vector<std::uint64_t>{0, 4}));
  // Pretraining runs for a quarter of the epochs, 80 giving 20, but for no fewer than one.
  EXPECT_EQ(lsttn_pretraining_epochs(3), 1u);
  EXPECT_EQ(lsttn_pretraining_epochs(80), 20u);
}

// The periodicity decides the patch width: 48 gives patches of 2 rows, as the messages in
// WindowSteps show, while the default of 4 gives patches of a single row.
TrainableGraphTransformerState lsttn_state(std::uint64_t periodicity = 4) {
  return *init_trainable_state({3, 4, 2, periodicity, 4, 8, 2, 2, 2});
}

TEST(LsttnPretraining, WindowSteps) {
  const auto cpu = *select_compute_backend_by_name("cpu");
  const auto rows = ring_frame(3, 8, 1).target.nested();
  auto wide = lsttn_state(48);
  EXPECT_EQ(display_of(pretrain_lsttn_window(wide, std::span(rows).first(5), 5, cpu, 0.01, 0.0)),
            invalid("LSTTN long-history window length 5 must be divisible by patch width 2"));
  // Two rows form just one patch of width 2, and masking needs one patch to hide and another to
  // see.
  EXPECT_EQ(display_of(pretrain_lsttn_window(wide, std::span(rows).first(2), 2, cpu, 0.01, 0.0)),
            invalid("LSTTN masked-subseries pretraining requires at least two patches"));

  auto a = lsttn_state(), b = lsttn_state();
  const double loss = *pretrain_lsttn_window(a, rows, 8, cpu, 0.01, 0.0);
  EXPECT_GT(loss, 0.0);
  EXPECT_EQ(*pretrain_lsttn_window(b, rows, 8, cpu, 0.01, 0.0), loss);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.steps, 1u);
  // The second step draws another mask and other dropouts from the new counter.
  EXPECT_NE(*pretrain_lsttn_window(a, rows, 8, cpu, 0.01, 0.0), loss);

  auto zero = lsttn_state();
  // With the rows at the value that stands for zero the loss is exactly 0 and the parameters keep
  // their bits. The window still counts as a step, so the counter does not tell whether anything
  // was learned.
  const GeoStRows flat(8, std::vector<double>(3, zero.normalized_zero));
  EXPECT_EQ(*pretrain_lsttn_window(zero, flat, 8, cpu, 0.01, 0.0), 0.0);
  EXPECT_EQ(zero.steps, 1u);
  EXPECT_EQ(zero.parameters, lsttn_state().parameters);

  auto broken = lsttn_state();
  // One infinite parameter is enough to make the loss non-finite. The step must fail before it
  // updates the moments, so a caller can keep the state it had.
  broken.parameters[(*parameter_layout(broken.layout_sizes()))[34]] = std::numeric_limits<double>::infinity();
  const auto frozen = broken.first_moment;
  EXPECT_EQ(display_of(pretrain_lsttn_window(broken, rows, 8, cpu, 0.01, 0.0)),
            invalid("graph transformer training produced a non-finite loss"));
  EXPECT_EQ(broken.first_moment, frozen);
}

TEST(LsttnPretraining, InterruptedScheduleResumesToTheSameBits) {
  const auto cpu = *select_compute_backend_by_name("cpu");
  const auto rows = ring_frame(3, 14, 1).target.nested();
  auto whole = lsttn_state();
  std::uint64_t done = 0;
  ::testing::internal::CaptureStderr();
  // 14 rows in windows of 8 start at 0 and 6, and 8 epochs give 2 of pretraining, hence 4 units.
  // The counter is advanced by the call and doubles as the point to resume from.
  ASSERT_TRUE(run_lsttn_pretraining(whole, rows, 8, 8, cpu, 0.01, 1e-4, done, [] { return GeoStResult<void>(); }));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "LSTTN pretrain epoch 1/2 window 1/2 (1/4)\nLSTTN pretrain epoch 1/2 window 2/2 (2/4)\n"
            "LSTTN pretrain epoch 2/2 window 1/2 (3/4)\nLSTTN pretrain epoch 2/2 window 2/2 (4/4)\n");
  EXPECT_EQ(done, 4u);

  // One stop falls inside the first epoch and the other inside the second, so resuming has to
  // recover the epoch as well as the window from the count.
  for (std::uint64_t k : {1u, 3u}) {
    auto part = lsttn_state();
    std::uint64_t counted = 0;
    const auto stop_after_k = [&]() -> GeoStResult<void> {
      // The callback runs after the counter has moved on, so an error at k leaves exactly k
      // windows counted and trained.
      if (counted == k) return std::unexpected(GeoStError(GeoStError::Kind::Io, "interrupted"));
      return {};
    };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(run_lsttn_pretraining(part, rows, 8, 8, cpu, 0.01, 1e-4, counted, stop_after_k));
    ASSERT_EQ(counted, k);
    ASSERT_TRUE(run_lsttn_pretraining(part, rows, 8, 8, cpu, 0.01, 1e-4, counted, [] { return GeoStResult<void>(); }));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(part, whole) << k;
  }
}

TEST(FrozenPatches, CachePlanMessages) {
  const auto kept = plan_frozen_patch_cache(192, 24, 100, 10, 16);
  // 192 * 100 * 10 * 16 = 3,072,000 values of 4 bytes are 12,288,000 bytes, or 11.7 MiB.
  EXPECT_EQ(kept.values, 3'072'000u);
  EXPECT_TRUE(kept.cached);
  EXPECT_EQ(kept.message, "LSTTN caching frozen MST patch representations for 100 supervised windows (11.7 MiB)\n");
  // One value more than 2^27, just over half a GiB at 4 bytes each, already turns the cache off.
  const auto above = plan_frozen_patch_cache(1, 24, (std::uint64_t{1} << 27) + 1, 1, 1);
  EXPECT_FALSE(above.cached);
  EXPECT_EQ(above.message, "LSTTN frozen MST cache would require 0.5 GiB; using bounded per-window reconstruction\n");
  // pw 7 at periodicity 168: 14 rows are 2 patches.
  EXPECT_EQ(plan_frozen_patch_cache(14, 168, 3, 5, 4).values, 2u * 3 * 5 * 4);
  const auto overflow = plan_frozen_patch_cache(1 << 20, 24, std::uint64_t{1} << 40, 1 << 20, 16);
  EXPECT_FALSE(overflow.cached);
  // The product would be 2^84 values. The size shown is 2^34 GiB, that is 2^64 bytes, so the count
  // is held at the 64-bit limit and does not wrap to something that would seem to fit.
  EXPECT_EQ(overflow.message,
            "LSTTN frozen MST cache would require 17179869184.0 GiB; using bounded per-window reconstruction\n");
}

TEST(FrozenPatches, LayerNormAndEncoder) {
  // Three gains are followed by three biases. The row {1, 2, 3} has mean 2 and variance 2/3, so
  // its middle value normalises to 0 and comes out as its bias, 0.5; the gain of 2 has nothing to
  // scale there.
  const std::vector<double> gains{1.0, 2.0, 1.0, 0.0, 0.5, 0.0};
  const auto rows = *graph_layer_norm_rows(gains, 0, {{1.0, 2.0, 3.0}, {}}, nullptr);
  const double sd = std::sqrt(2.0 / 3.0 + 1e-5);
  EXPECT_DOUBLE_EQ(rows[0][0], -1.0 / sd);
  EXPECT_DOUBLE_EQ(rows[0][1], 0.5);
  EXPECT_DOUBLE_EQ(rows[0][2], 1.0 / sd);
  EXPECT_TRUE(rows[1].empty());

  auto state = lsttn_state();
  const std::uint64_t last_biases = (*parameter_layout(state.layout_sizes()))[36] + 3 * 16 + 12;
  // Zeroes the four biases, one per hidden value, so that the mean check at the end of the test
  // isolates the normalisation.
  std::fill_n(state.parameters.begin() + static_cast<std::ptrdiff_t>(last_biases), 4, 0.0);
  const auto window = ring_frame(3, 8, 1).target.nested();
  const auto one = *on_threads(1, [&] { return frozen_patch_representations(state, window, 8, nullptr); });
  const auto eight = *on_threads(8, [&] { return frozen_patch_representations(state, window, 8, nullptr); });
  EXPECT_EQ(one, eight);
  ASSERT_EQ(one.size(), 8u);
  ASSERT_EQ(one[0].size(), 3u);
  ASSERT_EQ(one[0][0].size(), 4u);
  // The nodes carry different series, so equal vectors at one patch would mean that node data was
  // mixed up or ignored.
  EXPECT_NE(one[0][0], one[0][1]);
  // With the last layer norm's biases at 0 every vector has mean 0.
  for (const auto& patch : one) {
    for (const auto& v : patch) EXPECT_NEAR(v[0] + v[1] + v[2] + v[3], 0.0, 1e-5);
  }
}

// Lookback 8 leaves room for the weekly seasonal lag, and batches of 4 fix the batch counts in the
// progress lines: 5 windows make 2 batches and 10 windows make 3.
PaperGraphTransformerConfig fusion_config() {
  auto c = small_config(Profile::LongShortFusion);
  c.lookback = 8;
  c.batch_size = 4;
  return c;
}

// With lookback 8 and horizon 2 there are steps - 9 supervised windows, so 14 steps give 5 and 19
// give 10.
GraphTemporalFrame weekly_frame(std::size_t steps) {
  auto frame = ring_frame(3, steps, 2);
  frame.frequency = "Weekly";
  return frame;
}

TEST(LongShortFusion, FitsPredictsAndReports) {
  const auto frame = weekly_frame(14);
  auto one = *paper_transformer_new(fusion_config());
  auto eight = one;
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(on_threads(1, [&] { return paper_transformer_fit_default(one, frame); }));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(on_threads(8, [&] { return paper_transformer_fit_default(eight, frame); }));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(one, eight);
  // 5 windows of 8 patches, 3 nodes, hidden 4.
  EXPECT_EQ(one.fit_frozen_patch_cache_bytes, 4u * 5 * 8 * 3 * 4);
  // The order of the lines matters: pretraining ends before the patch representations are cached,
  // and supervised training starts after that, since it reads representations that no longer
  // change. Two epochs of 2 batches make the total of 4.
  EXPECT_NE(lines.find("LSTTN pretrain epoch 1/1 window 2/2 (2/2)\n"
                       "LSTTN caching frozen MST patch representations for 5 supervised windows (0.0 MiB)\n"
                       "LSTTN supervised epoch 1/2 batch 1/2 (1/4) loss="),
            std::string::npos)
      << lines;
  EXPECT_NE(lines.find("LSTTN supervised epoch 2/2 batch 2/2 (4/4) loss="), std::string::npos);

  const auto first = *paper_transformer_predict(one, 3);
  EXPECT_EQ(*paper_transformer_predict(one, 3), first);
  EXPECT_TRUE(std::ranges::all_of(first, [](const auto& row) {
    return std::ranges::all_of(row, [](double v) { return std::isfinite(v); });
  }));
  const auto [start, fits] = *paper_transformer_historical_fits(one);
  // The first fitted row is the one after a full lookback, so 14 rows give 14 - 8 = 6 fits.
  EXPECT_EQ(start, 8u);
  EXPECT_EQ(fits.size(), 6u);
}

TEST(LongShortFusion, TapeBoundAndPatchSources) {
  for (auto [nodes, hidden, rows] : {std::tuple{3u, 4u, 8u}, {12u, 8u, 24u}, {5u, 4u, 2u}}) {
    auto state = *init_trainable_state({nodes, hidden, 2, 4, 4, rows, 2, 2, 2});
    auto graph = ring_frame(nodes, 2, 1).adjacency;
    GeoStRows window(rows, std::vector<double>(nodes, 0.3));
    NetworkInput input;
    input.profile = Profile::LongShortFusion;
    input.window = window;
    input.adjacency = &graph;
    input.training = true;
    // The first pass computes the patch representations inside the network and the second reads
    // them from the given array, which makes tapes of different size.
    const auto pooled = *graph_transformer_forward(state, input);
    const auto frozen = *frozen_patch_representations(state, window, rows, nullptr);
    input.frozen_patches = &frozen;
    const auto read = *graph_transformer_forward(state, input);
    for (const auto* out : {&pooled, &read}) {
      // The estimate depends on whether frozen patches are supplied, so the input has to be set
      // back to match the tape it is compared with.
      input.frozen_patches = out == &pooled ? nullptr : &frozen;
      const double bound = static_cast<double>(*forward_tape_nodes(state, input));
      const double size = static_cast<double>(out->tape.size());
      // The bound must never be below the real tape size, and the factor of 4 keeps it from
      // growing so loose that it says little about memory.
      EXPECT_GE(bound, size) << nodes;
      EXPECT_LE(bound, 4.0 * size) << nodes;
    }
    // Different predictions show that the second pass really took another route and did not ignore
    // the supplied patches.
    EXPECT_NE(pooled.tape.value(pooled.predictions[0][0]), read.tape.value(read.predictions[0][0]));
  }
}

TEST(LongShortFusion, InterruptedBatchesResumeToTheSameBitsWithOrWithoutTheCache) {
  // 10 windows in batches of 4, 4 and 2 over two epochs.
  const auto frame = weekly_frame(19);
  auto config = fusion_config();
  const auto cpu = config.backend;
  // The targets are passed as they are, with no mean or scale taken out.
  const auto normalized = frame.target.nested();
  const auto adjacency = csr_row_normalized(frame.adjacency);
  const LsttnSupervisedInputs cached{&frame, &normalized, &adjacency, 2};
  auto rebuilt = cached;
  // A limit of 0 values rules out the cache, so the representations are rebuilt per window. The
  // return value is the cache size in bytes, which is why this variant returns 0.
  rebuilt.max_cached_values = 0;
  const auto initial = *init_trainable_state({3, 4, 2, 4, 4, 8, 2, 2, 2});
  const auto go_on = [] { return GeoStResult<void>(); };

  auto whole = initial;
  std::uint64_t done = 0;
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(*train_lsttn_supervised(whole, config, cached, cpu, done, go_on), 4u * 10 * 8 * 3 * 4);
  EXPECT_EQ(done, 6u);
  auto without = initial;
  done = 0;
  EXPECT_EQ(*train_lsttn_supervised(without, config, rebuilt, cpu, done, go_on), 0u);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(without, whole);
  const auto layout = *parameter_layout(initial.layout_sizes());
  // Supervised training must leave the parameters from this offset to the end as pretraining made
  // them; the cached representations would go stale if their encoder moved.
  EXPECT_TRUE(std::equal(whole.parameters.begin() + layout[31], whole.parameters.end(),
                         initial.parameters.begin() + layout[31]));
  EXPECT_TRUE(std::equal(whole.second_moment.begin(), whole.second_moment.begin() + layout[8],
                         initial.second_moment.begin()));

  auto broken = initial;
  // A NaN scale makes the loss non-finite in the first batch. Neither the parameters nor the batch
  // counter may move, so a failed batch is not counted as done.
  broken.target_scale = std::numeric_limits<double>::quiet_NaN();
  std::uint64_t none = 0;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(display_of(train_lsttn_supervised(broken, config, cached, cpu, none, go_on)),
            invalid("graph transformer training produced a non-finite loss"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(broken.parameters, initial.parameters);
  EXPECT_EQ(none, 0u);

  for (std::uint64_t k : {2u, 5u}) {
    auto part = initial;
    std::uint64_t counted = 0;
    const auto stop_after_k = [&]() -> GeoStResult<void> {
      if (counted == k) return std::unexpected(GeoStError(GeoStError::Kind::Io, "interrupted"));
      return {};
    };
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(train_lsttn_supervised(part, config, cached, cpu, counted, stop_after_k));
    ::testing::internal::GetCapturedStderr();
    ::testing::internal::CaptureStderr();
    // The run stopped at 5 goes on without the cache, which also shows that a resumed fit may
    // switch between cached and rebuilt patches and still end on the same bits.
    ASSERT_TRUE(train_lsttn_supervised(part, config, k == 5 ? rebuilt : cached, cpu, counted, go_on));
    const std::string resumed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(part, whole) << k;
    if (k == 5) {
      EXPECT_NE(resumed.find("\nLSTTN supervised epoch 2/2 batch 3/3 (6/6) loss="), std::string::npos) << resumed;
      EXPECT_EQ(resumed.find("batch 2/3"), std::string::npos);
    }
  }
}

// The checkpoint file a fit leaves after its first k units of work (pretraining windows, then
// supervised batches). The fit's progress lines go to a pipe with room for exactly its first k
// unit lines, so that it waits on the next one with the k-th checkpoint written and the one after
// not yet: the file is copied then, as a fit stopped there would leave it, and the pipe drained.
std::optional<std::string> checkpoint_after(std::size_t k, const std::string& lines,
                                            const PaperGraphTransformerConfig& config, const GraphTemporalFrame& frame,
                                            const TempFolder& folder) {
  // Counts the bytes up to and including the k-th unit line. Other lines, such as the cache
  // message, add bytes but no unit. The lines must come from a fit with the same settings and
  // frame, so that this fit prints the same text, and must hold at least k unit lines.
  std::size_t bytes = 0;
  for (std::size_t units = 0; units < k;) {
    const std::size_t end = lines.find('\n', bytes) + 1;
    if (lines.compare(bytes, 15, "LSTTN pretrain ") == 0 || lines.compare(bytes, 17, "LSTTN supervised ") == 0) {
      ++units;
    }
    bytes = end;
  }
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  // The kernel may round the requested size up and returns the real capacity, so the filler is
  // worked out from the result and not from 4096.
  const int capacity = ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
  EXPECT_GT(capacity, static_cast<int>(bytes));
  const std::string filler(static_cast<std::size_t>(capacity) - bytes, '.');
  EXPECT_EQ(::write(fds[1], filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
  // Flushed before descriptor 2 is redirected, so that no earlier output lands in the pipe and
  // upsets the byte count.
  std::fflush(stderr);
  const int saved = ::dup(2);
  ::dup2(fds[1], 2);
  const std::string path = folder.file(fmt::format("cut{}.ckpt", k));
  const std::string copy = folder.file(fmt::format("copy{}.ckpt", k));
  auto cut = *paper_transformer_new(config);
  GeoStResult<void> fit;
  // The fit needs a thread of its own, because it is meant to block on the full pipe while this
  // thread watches its checkpoint file.
  std::thread fitting([&] { fit = paper_transformer_fit_checkpointed(cut, frame, path); });
  bool reached = false;
  // Polls for up to 6000 * 10 ms, about a minute. A missing file or one with a smaller count just
  // means that the fit has not got that far yet.
  for (int attempt = 0; attempt < 6000 && !reached; ++attempt) {
    if (const auto text = read_text_file(path)) {
      const auto checkpoint = read_json<LsttnTrainingCheckpoint>(*text);
      reached = checkpoint && checkpoint->pretraining_completed + checkpoint->supervised_batches_completed == k;
    }
    if (reached) {
      std::filesystem::copy_file(path, copy);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // Started after the copy is made, since draining lets the fit run on and overwrite the
  // checkpoint. It also runs when the count was not reached, or the fit would stay blocked and the
  // join below would not return.
  std::thread draining([&] {
    char buffer[4096];
    while (::read(fds[0], buffer, sizeof buffer) > 0) {
    }
  });
  // The order matters: the fit has to finish before stderr is restored, and both write ends of the
  // pipe must be closed before the reader is joined, because read returns 0 only when none is left
  // open.
  fitting.join();
  ::dup2(saved, 2);
  ::close(saved);
  ::close(fds[1]);
  draining.join();
  ::close(fds[0]);
  EXPECT_TRUE(fit) << display_of(fit);
  if (!reached) return std::nullopt;
  return copy;
}

TEST(LongShortFusion, ResumesFromTheCheckpointOfAnInterruptedFit) {
  // 3 pretraining windows, then 10 windows in batches of 4, 4 and 2 over two epochs.
  const auto frame = weekly_frame(19);
  const auto config = fusion_config();
  TempFolder folder;
  auto whole = *paper_transformer_new(config);
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(paper_transformer_fit_checkpointed(whole, frame, folder.file("whole.ckpt")));
  const std::string lines = ::testing::internal::GetCapturedStderr();
  // Two units stop the fit within pretraining; five are the 3 pretraining windows and 2 supervised
  // batches, which stops it within the first supervised epoch.
  for (std::size_t k : {2u, 5u}) {
    const auto copy = checkpoint_after(k, lines, config, frame, folder);
    ASSERT_TRUE(copy) << k;
    auto resumed = *paper_transformer_new(config);
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(paper_transformer_fit_checkpointed(resumed, frame, *copy));
    const std::string rest = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(resumed, whole) << k;
    // Only the units after the k-th are trained again.
    EXPECT_EQ(rest.find(k == 2 ? "window 2/3" : "batch 2/3 (2/6)"), std::string::npos) << rest;
    EXPECT_NE(rest.find(k == 2 ? "window 3/3 (3/3)" : "batch 3/3 (3/6)"), std::string::npos) << rest;
  }
}

TEST(GraphTransformerPredict, ForecastsAndRefusals) {
  auto unfitted = *paper_transformer_new(small_config());
  // The horizon is checked before the fitted state, so 0 gives this message even on an unfitted
  // forecaster.
  EXPECT_EQ(display_of(paper_transformer_predict(unfitted, 0)), invalid("prediction horizon must be positive"));
  EXPECT_EQ(paper_transformer_predict(unfitted, 1).error().kind(), GeoStError::Kind::NotFit);
  EXPECT_EQ(paper_transformer_historical_fits(unfitted).error().kind(), GeoStError::Kind::NotFit);

  const auto f = fitted();
  // Five steps go beyond the fitted horizon of 2, so the forecast is built from several
  // evaluations.
  const auto five = *paper_transformer_predict(f, 5);
  ASSERT_EQ(five.size(), 5u);
  EXPECT_EQ(five[0].size(), 3u);
  // Every evaluation contributes at most the fitted horizon: the first two rows do not depend on
  // how far the forecast reaches.
  const auto two = *paper_transformer_predict(f, 2);
  EXPECT_EQ(std::vector(five.begin(), five.begin() + 2), two);
  EXPECT_EQ(*paper_transformer_predict_median(f, 5), five);
  EXPECT_EQ(display_of(paper_transformer_score(f, {})), invalid("actual horizon cannot be empty"));
  EXPECT_EQ(display_of(paper_transformer_score(f, GeoStRows{{1.0, 2.0}})),
            invalid("prediction and actual rows must have the same width"));
  EXPECT_DOUBLE_EQ(*paper_transformer_score(f, two), 0.0);

  auto owned = f;
  owned.owner_mask = {true, false, true};
  // Owned predictions keep the columns whose mask entry is true, here nodes 0 and 2 in their old
  // order.
  EXPECT_EQ((*paper_transformer_predict_owned(owned, 1))[0], (std::vector{two[0][0], two[0][2]}));
  // A mask that does not have one entry per node is treated as absent and refused, not padded.
  owned.owner_mask.pop_back();
  EXPECT_EQ(display_of(paper_transformer_predict_owned(owned, 1)),
            invalid("artifact is missing the required owner mask; refit this model"));

  const auto [first, fits] = *paper_transformer_historical_fits(f);
  EXPECT_EQ(first, 4u);
  ASSERT_EQ(fits.size(), 6u);
  auto truncated = f;
  // Five rows leave one fit, for row 4. It must equal the one from the full history, so a
  // historical fit can't depend on rows after the one it predicts.
  truncated.history.resize(5);
  EXPECT_EQ(paper_transformer_historical_fits(truncated)->second[0], fits[0]);
}

TEST(GraphTransformerPredict, TimeOfDayWrapsAndRadii) {
  // One step adds 1 divided by the steps per day: 0.75 + 0.25 reaches 1 and wraps to 0, keeping
  // the value below 1.
  EXPECT_EQ(advance_time_of_day({0.75, 0.5, 0.0}, 4), (std::vector{0.0, 0.75, 0.25}));
  EXPECT_EQ(advance_time_of_day({0.5}, 2)[0], 0.0);

  const GeoStRows median{{0.0}};
  std::vector<GeoStRows> actual, predicted;
  // The predictions are 0, so the nine absolute errors are 1 to 9 and a radius can be read as a
  // rank.
  for (int o = 1; o <= 9; ++o) {
    actual.push_back({{static_cast<double>(o)}});
    predicted.push_back({{0.0}});
  }
  // The rank is (9 + 1) * (1 - alpha) rounded up: 9 for alpha 0.1 and 5 for alpha 0.5. Because the
  // errors equal their ranks the radii are 9 and 5, and the smaller one covers 5 of the 9 origins.
  const auto wide = *calibrate_conformal_intervals(actual, predicted, median, 0.1);
  EXPECT_EQ(wide.radius_by_horizon, std::vector<double>{9.0});
  EXPECT_EQ(wide.calibration_coverage_by_horizon, std::vector<double>{1.0});
  EXPECT_EQ(wide.calibration_count_by_horizon, std::vector<std::uint64_t>{9});
  const auto half = *calibrate_conformal_intervals(actual, predicted, median, 0.5);
  EXPECT_EQ(half.radius_by_horizon, std::vector<double>{5.0});
  EXPECT_EQ(half.lower, GeoStRows{{-5.0}});
  EXPECT_EQ(half.upper, GeoStRows{{5.0}});
  EXPECT_DOUBLE_EQ(half.calibration_coverage_by_horizon[0], 5.0 / 9.0);

  const std::string shapes = "conformal calibration requires matching non-empty held-out actual and median arrays "
                             "with alpha in (0, 1)";
  // The bounds of alpha are exclusive, and 1 shares its message with empty or mismatched arrays.
  EXPECT_EQ(display_of(calibrate_conformal_intervals(actual, predicted, median, 1.0)), invalid(shapes));
  EXPECT_EQ(display_of(calibrate_conformal_intervals({}, {}, median, 0.1)), invalid(shapes));
  EXPECT_EQ(display_of(calibrate_conformal_intervals(actual, predicted, GeoStRows{{NAN}}, 0.1)),
            invalid("forecast median must be a finite non-empty horizon by node matrix"));
  // The NaN at origin 0 is reported before the wrong shape at origin 1.
  auto broken = actual;
  broken[0][0][0] = NAN;
  broken[1].push_back({1.0});
  EXPECT_EQ(display_of(calibrate_conformal_intervals(broken, predicted, median, 0.1)),
            invalid("calibration actual and median values must be finite"));
  // With the NaN replaced, the extra row at origin 1 is the one fault left, so its shape message
  // comes through.
  broken[0][0][0] = 1.0;
  EXPECT_EQ(display_of(calibrate_conformal_intervals(broken, predicted, median, 0.1)),
            invalid("calibration arrays must have shape [origins, forecast_horizon, nodes]"));
}

}  // namespace
}  // namespace velquarion
