// Validation gating, the candidate choice rules and the simple candidates: the worked examples of
// each rule and every refused setting with its message.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/interrupt.h"
#include "core/forecasting/gating/candidate_choice.h"
#include "core/forecasting/gating/gating.h"
#include "core/forecasting/gating/simple_candidates.h"

namespace velquarion {
namespace {

// NaN and infinity serve both as refused settings and as scores, where they must still be ranked
// or turned into null.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Gives the message of a failed result. On an unexpected success it records a test failure and
// returns an empty string, because error() may not be called when a value is present.
template <class T>
std::string message_of(const std::expected<T, CoreError>& result) {
  EXPECT_FALSE(result.has_value());
  return result.has_value() ? std::string() : result.error().message();
}

// Starts from default options and lets the caller change some fields, so each case spells out only
// the settings it is about.
template <class F>
GatingOptions options_with(F set) {
  GatingOptions options;
  set(options);
  return options;
}

// Builds a configuration for the metric "rmse", which the score rows must also name to be found.
// EXPECT is used since ASSERT works only in functions returning void.
GatingConfig config_of(std::vector<ValidationScore> scores, GatingOptions options = {}) {
  auto config = new_gating_config("rmse", std::move(scores), std::move(options));
  EXPECT_TRUE(config.has_value()) << config.error().display();
  return *config;
}

// With both scope arguments left out, no particular series or horizon is asked for. A failed call
// is recorded and yields an empty selection, so the comparison that follows still runs.
GatingSelection select(const GatingConfig& config, std::optional<std::string_view> series = std::nullopt,
                       std::optional<std::uint64_t> horizon = std::nullopt) {
  auto selection = select_gating_candidate(config, series, horizon);
  EXPECT_TRUE(selection.has_value()) << selection.error().display();
  return selection.value_or(GatingSelection{});
}

TEST(GatingSettings, RefusedSettingsInCheckOrder) {
  struct Case {
    const char* why;
    std::string metric;
    GatingOptions options;
    const char* message;
  };
  // Every case passes an empty score list, so the messages come from the settings alone. Bounds of
  // (0, 0) are refused although they fit the inequality in the message: with a maximum of 0, no
  // weights could add up to 1. The bad displacement gain also sets a baseline, so its range is the
  // only thing wrong with it.
  const std::vector<Case> cases = {
      {"blank metric", " \t", {}, "gating metric must be non-empty"},
      {"zero floor", "rmse", options_with([](GatingOptions& o) { o.error_floor = 0.0; }), "gating error_floor must be finite and positive"},
      {"nan floor", "rmse", options_with([](GatingOptions& o) { o.error_floor = kNan; }), "gating error_floor must be finite and positive"},
      {"top_k 0", "rmse", options_with([](GatingOptions& o) { o.top_k = 0; }), "gating top_k must be positive when provided"},
      {"gain above 1", "rmse", options_with([](GatingOptions& o) { o.hard_winner_relative_gain = 1.5; }),
       "gating hard_winner_relative_gain must be finite and between 0 and 1"},
      {"bounds (0, 0)", "rmse", options_with([](GatingOptions& o) { o.weight_bounds = std::pair{0.0, 0.0}; }),
       "gating weight bounds must satisfy 0 <= min <= max <= 1"},
      {"min above max", "rmse", options_with([](GatingOptions& o) { o.weight_bounds = std::pair{0.6, 0.5}; }),
       "gating weight bounds must satisfy 0 <= min <= max <= 1"},
      {"blank baseline", "rmse", options_with([](GatingOptions& o) { o.baseline = " "; }), "gating baseline must be non-empty"},
      {"bad displacement gain", "rmse", options_with([](GatingOptions& o) { o.baseline_displacement_gain = -0.1; o.baseline = "a"; }),
       "gating baseline_displacement_gain must be finite and between 0 and 1"},
      {"gain without baseline", "rmse", options_with([](GatingOptions& o) { o.baseline_displacement_gain = 0.1; }),
       "baseline_displacement_gain requires a baseline"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(new_gating_config(c.metric, {}, c.options)), c.message) << c.why;
  }
  // An empty score list is no obstacle to building a configuration; missing scores are reported at
  // selection.
  EXPECT_TRUE(new_gating_config("rmse", {}, options_with([](GatingOptions& o) { o.error_floor = 5e-324; })).has_value()) << "a subnormal floor passes";
}

TEST(GatingSelection, UntrimmedMetricMatchesOnlyItsOwnRows) {
  // The leading space is neither trimmed nor refused, since the name is not blank. Scores are
  // matched on the exact text, so " rmse" does not find the "rmse" row.
  auto config = new_gating_config(" rmse", {validation_score_overall("a", "rmse", 1.0)}, {});
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(message_of(select_gating_candidate(*config, std::nullopt, std::nullopt)),
            "no validation scores found for gating metric ' rmse'");
}

TEST(GatingSelection, ScopesFallBackInOrder) {
  // With these options one candidate gets the whole weight, so the single name in the result tells
  // which scope was used.
  const GatingOptions hard = options_with([](GatingOptions& o) { o.hard_winner_relative_gain = 0.0; });
  // All scores are 1.0, so the values cannot decide. Neither list has a row for series "a" and
  // horizon 3 together, so the search goes on to the horizon alone, then the series alone, then
  // the overall rows. The later lists drop the preferred scope one at a time.
  const auto horizon_rows = config_of({validation_score_for_horizon("h", 3, "rmse", 1.0),
                                       validation_score_for_series("s", "a", "rmse", 1.0),
                                       validation_score_overall("o", "rmse", 1.0)},
                                      hard);
  EXPECT_EQ(select(horizon_rows, "a", 3), (GatingSelection{{"h", 1.0}})) << "(absent, h) comes before (s, absent)";
  const auto series_rows =
      config_of({validation_score_for_series("s", "a", "rmse", 1.0), validation_score_overall("o", "rmse", 1.0)}, hard);
  EXPECT_EQ(select(series_rows, "a", 3), (GatingSelection{{"s", 1.0}}));
  const auto overall = config_of({validation_score_overall("o", "rmse", 1.0)}, hard);
  EXPECT_EQ(select(overall, "a", 3), (GatingSelection{{"o", 1.0}}));
}

TEST(GatingSelection, BaselineDisplacement) {
  // The relative gain is (10 - best) / 10 against the baseline's score of 10. The challenger takes
  // over when that reaches the required gain: 9.75 gives 0.025 and stays out, 9.5 gives 0.05 and
  // gets in.
  const auto with_best = [](double best, double gain) {
    return config_of({validation_score_overall("velquarion_lag", "rmse", 10.0),
                      validation_score_overall("challenger", "rmse", best)},
                     options_with([gain](GatingOptions& o) { o.hard_winner_relative_gain = 0.0; o.baseline_displacement_gain = gain; o.baseline = "velquarion_lag"; }));
  };
  EXPECT_EQ(select(with_best(9.75, 0.03)), (GatingSelection{{"velquarion_lag", 1.0}})) << "gain 0.025 < 0.03";
  EXPECT_EQ(select(with_best(9.5, 0.03)), (GatingSelection{{"challenger", 1.0}})) << "gain 0.05 displaces";

  // A baseline score of 0 cannot serve as a divisor. The tie counts as a gain of 0, which meets a
  // required gain of 0 but not 0.01. "shared_drift" is the challenger because equal scores rank by
  // name.
  const auto zero_scores = [](double gain) {
    return config_of({validation_score_overall("velquarion_lag", "rmse", 0.0),
                      validation_score_overall("shared_drift", "rmse", 0.0)},
                     options_with([gain](GatingOptions& o) { o.hard_winner_relative_gain = 0.0; o.baseline_displacement_gain = gain; o.baseline = "velquarion_lag"; }));
  };
  EXPECT_EQ(select(zero_scores(0.0)), (GatingSelection{{"shared_drift", 1.0}}));
  EXPECT_EQ(select(zero_scores(0.01)), (GatingSelection{{"velquarion_lag", 1.0}}));

  // A baseline without a score row is accepted when the configuration is built and becomes an
  // error only at selection.
  const auto missing = config_of({validation_score_overall("a", "rmse", 1.0)},
                                 options_with([](GatingOptions& o) { o.baseline_displacement_gain = 0.1; o.baseline = "base"; }));
  EXPECT_EQ(message_of(select_gating_candidate(missing, std::nullopt, std::nullopt)),
            "gating baseline 'base' has no validation score for metric 'rmse'");
}

TEST(GatingSelection, BlendsAndBounds) {
  const auto equal = config_of({validation_score_overall("b", "rmse", 1.0), validation_score_overall("a", "rmse", 1.0)},
                               options_with([](GatingOptions& o) { o.hard_winner_relative_gain = 0.0; }));
  EXPECT_EQ(select(equal), (GatingSelection{{"a", 1.0}})) << "equal values rank by name";

  const std::vector<ValidationScore> one_two = {validation_score_overall("first", "rmse", 1.0),
                                                validation_score_overall("second", "rmse", 2.0)};
  // Weights are the inverses of the scores: 1/1 and 1/2 add up to 1.5, which gives 2/3 and 1/3.
  const auto plain = select(config_of(one_two, options_with([](GatingOptions& o) { o.top_k = 2; })));
  EXPECT_DOUBLE_EQ(plain.at("first"), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(plain.at("second"), 1.0 / 3.0);
  // Both weights already lie between 0.15 and 0.85, so the bounds must leave them as they were.
  const auto bounded = select(config_of(one_two, options_with([](GatingOptions& o) { o.top_k = 2; o.weight_bounds = std::pair{0.15, 0.85}; })));
  EXPECT_NEAR(bounded.at("first"), 2.0 / 3.0, 1e-12);
  EXPECT_NEAR(bounded.at("second"), 1.0 / 3.0, 1e-12);

  // The inverses 1 and 0.01 would give about 0.99 and 0.01. Both fall outside the bounds and move
  // to 0.85 and 0.15, which still add up to 1.
  const auto far = select(config_of({validation_score_overall("a", "rmse", 1.0), validation_score_overall("b", "rmse", 100.0)},
                                    options_with([](GatingOptions& o) { o.top_k = 2; o.weight_bounds = std::pair{0.15, 0.85}; })));
  EXPECT_NEAR(far.at("a"), 0.85, 1e-12);
  EXPECT_NEAR(far.at("b"), 0.15, 1e-12);

  // An inverse makes no sense for scores of 0 or below, so both get 1 / 0.5 = 2. A score of -3
  // therefore earns no more weight than a score of 0.
  const auto nonpositive = select(config_of(
      {validation_score_overall("a", "rmse", 0.0), validation_score_overall("b", "rmse", -3.0),
       validation_score_overall("c", "rmse", 1.0)},
      options_with([](GatingOptions& o) { o.error_floor = 0.5; })));
  EXPECT_DOUBLE_EQ(nonpositive.at("a"), nonpositive.at("b")) << "scores at or below 0 get 1 / error_floor";

  // One selected expert has to carry the full weight of 1, which a maximum of 0.9 cannot give.
  // This depends on how many experts are chosen, so it is refused at selection and not when the
  // configuration is built.
  const auto lone = config_of({validation_score_overall("a", "rmse", 1.0)}, options_with([](GatingOptions& o) { o.weight_bounds = std::pair{0.0, 0.9}; }));
  EXPECT_EQ(message_of(select_gating_candidate(lone, std::nullopt, std::nullopt)),
            "gating weight bounds cannot satisfy the number of selected experts");
}

TEST(GatingWeights, RefusalsAndNormalisation) {
  // An empty map and one whose weights are all zero end in the same error, since neither has a
  // positive total to divide by.
  EXPECT_EQ(message_of(gating_weights({})), "gating produced no positive expert weights");
  EXPECT_EQ(message_of(gating_weights({{"a", 0.0}})), "gating produced no positive expert weights");
  EXPECT_EQ(message_of(gating_weights({{" ", 1.0}})),
            "gating weights must have non-empty expert names and finite non-negative values");
  EXPECT_EQ(message_of(gating_weights({{"a", kInf}})),
            "gating weights must have non-empty expert names and finite non-negative values");
  // Each weight is divided by the total of 4. An expert with weight 0 keeps its entry instead of
  // being dropped.
  EXPECT_EQ(*gating_weights({{"a", 3.0}, {"b", 1.0}, {"c", 0.0}}), (GatingSelection{{"a", 0.75}, {"b", 0.25}, {"c", 0.0}}));
}

TEST(GatingJson, ScoreRowKeysAndNulls) {
  // The score is NaN and the row has no series, so two keys have nothing to show. Both must still
  // be present and hold null, which is why find() can be dereferenced directly.
  const auto json = validation_score_to_json(validation_score_for_horizon("lag", 2, "rmse", kNan));
  EXPECT_EQ(json.find("value")->kind(), JsonValue::Kind::Null);
  EXPECT_EQ(json.find("series_id")->kind(), JsonValue::Kind::Null);
  EXPECT_EQ(json.find("horizon")->as_unsigned(), 2u);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.as_object()) keys.push_back(key);
  // The key set is fixed and sorted by name, whatever the row leaves unset.
  EXPECT_EQ(keys, (std::vector<std::string>{"expert", "horizon", "metric", "series_id", "value"}));
}

// Uses a robust tolerance of 0.05 and a minimum relative gain of 0.03, the numbers behind the
// choices expected in the rule cases. The source must not be blank, or there would be no settings
// to dereference.
CandidateChoiceSettings settings_of(std::string source, std::optional<std::uint64_t> origins = std::nullopt) {
  return *new_candidate_choice_settings(origins, std::move(source), 0.05, 0.03);
}

TEST(CandidateChoice, SettingsChecks) {
  EXPECT_EQ(message_of(new_candidate_choice_settings(std::nullopt, "  ", 0.05, 0.03)),
            "candidate selection source must be non-empty");
  // A tolerance and a gain are both fractions, so each must be finite and between 0 and 1; the
  // blank source above is refused as well.
  EXPECT_EQ(message_of(new_candidate_choice_settings(std::nullopt, "x", 1.5, 0.03)),
            "gating robust_relative_tolerance must be finite and between 0 and 1");
  EXPECT_EQ(message_of(new_candidate_choice_settings(std::nullopt, "x", 0.05, kNan)),
            "gating min_relative_gain must be finite and between 0 and 1");
}

// The source name decides which rule applies: "rank_portfolio" takes the lowest score,
// "hierarchical_reconciliation" has its own sequence of rules, and "other" falls to the robust
// rule, which prefers a simpler candidate whose score is close to the lowest.
TEST(CandidateChoice, Rules) {
  struct Case {
    const char* why;
    std::string source;
    std::optional<std::uint64_t> origins;
    CandidateScores scores;
    const char* chosen;
  };
  // With a lowest score of 1.0 the robust limit is 1.0 × 1.05 = 1.05, so the simpler lag wins at
  // 1.04 and loses at 1.06. For a lowest score of -1.0 the same product, -1.05, would lie below
  // every score, so the lowest is simply kept. When no score is finite, a total order still ranks
  // them: minus infinity, infinity, then NaN.
  const std::vector<Case> cases = {
      {"robust: simpler lag within tolerance", "other", {}, {{"shared_drift", 1.0}, {"velquarion_lag", 1.04}},
       "velquarion_lag"},
      {"robust: lag outside tolerance", "other", {}, {{"shared_drift", 1.0}, {"velquarion_lag", 1.06}}, "shared_drift"},
      {"robust: unlisted names tie by name", "other", {}, {{"zeta", 1.0}, {"alpha", 1.0}}, "alpha"},
      {"robust: negative lowest score keeps the lowest", "other", {}, {{"velquarion_lag", -0.5}, {"zeta", -1.0}}, "zeta"},
      {"only non-finite: total order", "other", {}, {{"a", kNan}, {"b", -kInf}, {"c", kInf}}, "b"},
      {"ranked profile: lowest", "rank_portfolio", {}, {{"shared_drift", 1.0}, {"velquarion_lag", 1.04}}, "shared_drift"},
      {"hierarchical: reconciled blend", "hierarchical_reconciliation", {},
       {{"shared_drift", 1.0}, {"shared_reconciled_autostats_blend", 1.0005}, {"velquarion_lag", 1.2}},
       "shared_reconciled_autostats_blend"},
      {"hierarchical: several origins skip rule 1", "hierarchical_reconciliation", 3,
       {{"shared_drift", 1.0}, {"shared_reconciled_autostats_blend", 1.0005}, {"velquarion_lag", 1.2}}, "shared_drift"},
      {"hierarchical: highest reconciled rank", "hierarchical_reconciliation", {},
       {{"shared_elapsed_phase_total_reconciled_020", 1.0}, {"shared_elapsed_phase_total_reconciled_050", 1.01}},
       "shared_elapsed_phase_total_reconciled_050"},
      {"hierarchical: small gain keeps lag", "hierarchical_reconciliation", {},
       {{"shared_drift", 0.99}, {"velquarion_lag", 1.0}}, "velquarion_lag"},
  };
  // In the hierarchical cases the reconciled blend wins at 1.0005 although 1.0 is lower, but with
  // three origins that rule is skipped and the lowest score wins. Between two reconciled
  // candidates the higher-ranked 050 wins at 1.01 over 1.0. A gain over the lag of (1.0 - 0.99) /
  // 1.0 = 0.01 is below the required 0.03, so the lag stays.
  for (const auto& c : cases) {
    auto chosen = candidate_choice(settings_of(c.source, c.origins), c.scores);
    ASSERT_TRUE(chosen.has_value()) << c.why;
    EXPECT_EQ(*chosen, c.chosen) << c.why;
  }
  EXPECT_EQ(message_of(candidate_choice(settings_of("x"), {})), "candidate selection requires at least one score");
}

TEST(CandidateChoice, Vocabulary) {
  EXPECT_EQ(candidate_complexity_rank("velquarion_lag"), 0u);
  EXPECT_EQ(candidate_complexity_rank("shared_reconciled_autostats_blend"), 19u);
  EXPECT_EQ(candidate_complexity_rank("velquarion_point_auto"), 24u);
  // The empty name gets rank 20, which is not the highest: "velquarion_point_auto" still counts as
  // more complex.
  EXPECT_EQ(candidate_complexity_rank(""), 20u);
  EXPECT_EQ(shared_candidate_names().size(), 8u);
  // The candidates on offer depend on both the model name and the profile. This model gets the
  // eight shared names alone, while "velquarion_auto_forecast" gets ten or seventeen, depending on
  // the profile.
  EXPECT_EQ(selectable_candidate_names("other", "rank_portfolio"), shared_candidate_names());
  const auto auto_names = selectable_candidate_names("velquarion_auto_forecast", "classical_competition");
  ASSERT_EQ(auto_names.size(), 10u);
  EXPECT_EQ(auto_names.front(), "velquarion_lag");
  EXPECT_EQ(auto_names.back(), "velquarion_autostats_bank");
  EXPECT_EQ(selectable_candidate_names("velquarion_auto_forecast", "hierarchical_reconciliation").size(), 17u);

  // Without validation scores the choice rests on names alone. "velquarion_lag" wins here although
  // it is listed second.
  EXPECT_EQ(*validation_unavailable_candidate_choice("velquarion_auto_forecast", "classical_competition",
                                                     {"shared_drift", "velquarion_lag"}),
            "velquarion_lag");
  // When the model's own name is among the available candidates, it wins over the shared ones.
  EXPECT_EQ(*validation_unavailable_candidate_choice("m", "p", {"shared_drift", "m"}), "m");
  // Neither the model's own name nor the lag is available here. The half drift is taken although
  // it is listed last, so the order of the list does not decide.
  EXPECT_EQ(*validation_unavailable_candidate_choice("m", "p", {"zeta", "shared_drift", "shared_half_drift"}),
            "shared_half_drift");
  EXPECT_EQ(message_of(validation_unavailable_candidate_choice(" ", "p", {"a"})), "model name must not be empty");
  EXPECT_EQ(message_of(validation_unavailable_candidate_choice("m", "", {"a"})), "validation profile must not be empty");
  EXPECT_EQ(message_of(validation_unavailable_candidate_choice("m", "p", {})),
            "validation fallback requires at least one available candidate");
}

TEST(CandidateChoice, CutoffsAndGuards) {
  // The cutoffs step back from the end by one horizon each: 60 - 7 = 53, then 46, then 39,
  // returned in ascending order. Each leaves a full horizon of 7 values after it. The hierarchical
  // profile keeps only the last two.
  EXPECT_EQ(candidate_validation_cutoff_indices(60, 7, std::nullopt)->cutoffs, (std::vector<std::uint64_t>{39, 46, 53}));
  EXPECT_EQ(candidate_validation_cutoff_indices(60, 7, "hierarchical_reconciliation")->cutoffs,
            (std::vector<std::uint64_t>{46, 53}));
  // A history too short for the horizon gives an empty list, not an error; only a horizon of 0 is
  // refused.
  EXPECT_TRUE(candidate_validation_cutoff_indices(20, 7, std::nullopt)->cutoffs.empty());
  // Twice this horizon is 2^64, which wraps to 0 in 64 bits. A wrapped product would look as if
  // there were room for cutoffs, so the result must still be empty.
  EXPECT_TRUE(candidate_validation_cutoff_indices(10, std::uint64_t{1} << 63, std::nullopt)->cutoffs.empty());
  EXPECT_EQ(message_of(candidate_validation_cutoff_indices(60, 0, std::nullopt)),
            "candidate validation horizon must be positive");

  // The forecast magnitude comes first, the training magnitude second. 1000 passes even against a
  // training magnitude of 0, so the limit is not a mere multiple of the training magnitude.
  EXPECT_TRUE(*magnitude_guard_allows(1000.0, 0.0));
  EXPECT_FALSE(*magnitude_guard_allows(1000.5, 5.0));
  EXPECT_TRUE(*magnitude_guard_allows(500.0, 5.0));
  // Negative zero is not less than zero, so it passes the non-negative check on both sides.
  EXPECT_TRUE(*magnitude_guard_allows(-0.0, -0.0));
  EXPECT_EQ(message_of(magnitude_guard_allows(-1.0, 1.0)), "forecast magnitude must be finite and non-negative");
  EXPECT_EQ(message_of(magnitude_guard_allows(1.0, kNan)), "training magnitude must be finite and non-negative");

  // A baseline loss of 0 leaves no ratio to form, yet a candidate loss of -1 is still let through
  // at a required gain of 0.5.
  EXPECT_TRUE(*relative_loss_displacement_allowed(0.0, -1.0, 0.5));
  EXPECT_EQ(message_of(relative_loss_displacement_allowed(kInf, 1.0, 0.5)), "baseline loss must be finite");
  EXPECT_EQ(message_of(relative_loss_displacement_allowed(1.0, kNan, 0.5)), "candidate loss must be finite");
  EXPECT_EQ(message_of(relative_loss_displacement_allowed(1.0, 1.0, 2.0)),
            "displacement relative gain must be finite and between 0 and 1");

  // The outer result says whether the inputs were accepted, and the optional inside it whether
  // there is a report. The leading * removes only the outer layer, so EXPECT_FALSE here means "no
  // report", not "failed".
  EXPECT_FALSE(*lag_origin_consistency_guard("shared_drift", "other", {1.0}, {2.0})) << "a single usable pair";
  EXPECT_FALSE(*lag_origin_consistency_guard("shared_drift", "rank_portfolio", {1.0, 1.0}, {2.0, 2.0}));
  EXPECT_FALSE(*lag_origin_consistency_guard("shared_drift", "other", {1.0, 1.0}, {0.5, 0.9})) << "never lost";
  // The first list holds the lag's losses and the second the candidate's. The gains are (1 - 1.5)
  // / 1 = -0.5 and (2 - 1) / 2 = 0.5. The third pair is left out because its lag loss is 0, so two
  // origins count, one of them lost, and the mean gain is 0.
  const auto report = *lag_origin_consistency_guard("shared_drift", "other", {1.0, 2.0, 0.0}, {1.5, 1.0, 0.1});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->find("origin_count")->as_unsigned(), 2u);
  EXPECT_EQ(report->find("losing_origin_count")->as_unsigned(), 1u);
  EXPECT_DOUBLE_EQ(report->find("min_relative_gain_vs_lag")->as_float(), -0.5);
  EXPECT_DOUBLE_EQ(report->find("mean_relative_gain_vs_lag")->as_float(), 0.0);

  const CandidateScores scores = {{"shared_drift", 1.0}, {"shared_half_drift", 1.2}};
  // "shared_drift" has the lower score, but its magnitude of 5000 against a training magnitude of
  // 1 fails the guard, so the next candidate takes its place.
  EXPECT_EQ(*stable_magnitude_candidate_choice("shared_drift", scores, {{"shared_drift", 5000.0}, {"shared_half_drift", 1.0}},
                                               1.0, std::nullopt),
            "shared_half_drift")
      << "an exploding forecast is dropped";
  // With no magnitudes given, the choice falls back to the lag, although the lag is not among the
  // scores.
  EXPECT_EQ(*stable_magnitude_candidate_choice("x", scores, {}, 1.0, std::nullopt), "velquarion_lag");
}

TEST(SimpleCandidates, TrendModes) {
  const std::vector<double> h = {1, 2, 3, 4};
  // The arguments are history, step, season length and mode. The drift is the mean change (4 - 1)
  // / 3 = 1, so two steps past 4 give 6; the half drift adds only half of that and gives 5.
  EXPECT_DOUBLE_EQ(*trend_candidate(h, 2, 2, "drift"), 6.0);
  EXPECT_DOUBLE_EQ(*trend_candidate(h, 2, 2, "half_drift"), 5.0);
  EXPECT_DOUBLE_EQ(*trend_candidate(h, 2, 2, "seasonal_drift"), 5.0);
  EXPECT_DOUBLE_EQ(*trend_candidate(h, 2, 2, "seasonal_cycle_drift_050"), 4.0);
  // A history of one value returns that value before the mode is looked at, so even an unknown
  // mode passes.
  EXPECT_DOUBLE_EQ(*trend_candidate(std::vector<double>{7}, 1, 1, "nonsense"), 7.0);
  EXPECT_DOUBLE_EQ(*trend_candidate(h, 1, 1, "seasonal_cycle_drift_abc"), 4.0) << "season 1 never reads the suffix";
  // With a season length of 2 the suffix is read, and one that is not a number, or is empty, makes
  // the whole mode unsupported.
  EXPECT_EQ(message_of(trend_candidate(h, 1, 2, "seasonal_cycle_drift_abc")), "unsupported trend candidate mode 'seasonal_cycle_drift_abc'");
  EXPECT_EQ(message_of(trend_candidate(h, 1, 2, "seasonal_cycle_drift_")), "unsupported trend candidate mode 'seasonal_cycle_drift_'");
  EXPECT_EQ(message_of(trend_candidate({}, 1, 1, "drift")), "trend candidate requires non-empty history");
  EXPECT_EQ(message_of(trend_candidate(h, 0, 1, "drift")), "trend candidate step must be positive");
  EXPECT_EQ(message_of(trend_candidate(h, 1, 0, "drift")), "trend candidate season_length must be positive");
  EXPECT_EQ(message_of(trend_candidate(std::vector<double>{1, kNan}, 1, 1, "drift")),
            "trend candidate history values must be finite");
  // Both values are finite, but their difference of 2e308 is not, so the result has to be checked
  // as well as the history.
  EXPECT_EQ(message_of(trend_candidate(std::vector<double>{-1e308, 1e308}, 2, 1, "drift")),
            "trend candidate forecast must be finite");
}

TEST(SimpleCandidates, SeasonalAndCalendar) {
  // Three values do not fill a season of 7, so the last value is used. With a season of 2 the
  // answer is the value two places from the end.
  EXPECT_DOUBLE_EQ(*seasonal_naive_candidate(std::vector<double>{1, 2, 3}, 7), 3.0);
  EXPECT_DOUBLE_EQ(*seasonal_naive_candidate(std::vector<double>{1, 2, 3}, 2), 2.0);
  // Only the value the forecast uses is judged: a season of 2 picks the NaN at index 0, and the
  // finite 2.0 does not help.
  EXPECT_EQ(message_of(seasonal_naive_candidate(std::vector<double>{kNan, 2.0}, 2)),
            "seasonal naive candidate forecast must be finite");

  const std::vector<double> ten = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  const std::vector<std::uint32_t> days = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  // No past day is 31, so the profile falls back to the value seven places from the end, x[3] = 3.
  // Day 2 in the next check does occur, at index 1, and gives 1.
  EXPECT_DOUBLE_EQ(*calendar_profile_candidate(ten, days, 31, "day_of_month", std::nullopt), 3.0) << "fallback x[n-7]";
  EXPECT_DOUBLE_EQ(*calendar_profile_candidate(ten, days, 2, "day_of_month", std::nullopt), 1.0);
  const std::vector<double> seven = {0, 10, 20, 30, 40, 50, 60};
  const std::vector<std::uint32_t> seven_days(7, 1);
  // The forecast position is index 7, and 7 mod 3 = 1, so indexes 1 and 4 share its phase: (10 +
  // 40) / 2 = 25. The day numbers, all 1, play no part in this mode.
  EXPECT_DOUBLE_EQ(*calendar_profile_candidate(seven, seven_days, 1, "elapsed_phase", 3), 25.0) << "x[1] and x[4]";
  EXPECT_EQ(message_of(calendar_profile_candidate(seven, seven_days, 1, "elapsed_phase", std::nullopt)),
            "elapsed phase calendar profile requires a phase period");
  EXPECT_EQ(message_of(calendar_profile_candidate(seven, seven_days, 1, "elapsed_phase", 1)),
            "elapsed phase calendar profile period must be at least 2");
  // Seven values are paired with ten day numbers; the two lists must match one to one.
  EXPECT_EQ(message_of(calendar_profile_candidate(seven, days, 1, "day_of_month", std::nullopt)),
            "calendar profile candidate history values and day indexes must align");
  EXPECT_EQ(message_of(calendar_profile_candidate(seven, seven_days, 1, "week", std::nullopt)),
            "unsupported calendar profile candidate mode 'week'");
}

TEST(SimpleCandidates, BlendsAndEnsembleWeights) {
  const std::vector<double> primary = {1, 2};
  const std::vector<double> secondary = {10, 20};
  // The weight belongs to the first input, so 0 gives the second list and 1 the first. The
  // comparison is exact, with no rounding allowed at either end.
  EXPECT_EQ(*weighted_blend_candidate(primary, secondary, 0.0), secondary);
  EXPECT_EQ(*weighted_blend_candidate(primary, secondary, 1.0), primary);
  EXPECT_EQ(message_of(weighted_blend_candidate(primary, std::vector<double>{1}, 0.5)),
            "weighted blend forecast inputs must have equal length");
  EXPECT_EQ(message_of(weighted_blend_candidate(primary, secondary, 1.5)),
            "weighted blend forecast weight must be finite and between 0 and 1");
  EXPECT_EQ(message_of(weighted_blend_candidate(primary, std::vector<double>{1, kInf}, 0.5)),
            "weighted blend forecast values must be finite");

  // Weights here follow the inverse square of the score: 1 and 1/4 give 0.8 and 0.2, unlike the
  // gating weights, where the same scores give 2/3 and 1/3.
  const auto two = *validation_weighted_ensemble({{"a", 1.0}, {"b", 2.0}});
  EXPECT_DOUBLE_EQ(two.at("a"), 0.8);
  EXPECT_DOUBLE_EQ(two.at("b"), 0.2);
  // Scores of 0 have no inverse, so the candidates at 0 share the whole weight equally and "c" is
  // left out.
  EXPECT_EQ(*validation_weighted_ensemble({{"a", 0.0}, {"b", 0.0}, {"c", 1.0}}), (GatingSelection{{"a", 0.5}, {"b", 0.5}}));
  const auto six = *validation_weighted_ensemble({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"e", 5}, {"f", 6}});
  // Only the four lowest scores are kept, so "e" and "f" get no entry at all, not a weight of 0.
  EXPECT_EQ(six.size(), 4u);
  EXPECT_FALSE(six.contains("e"));
  EXPECT_EQ(message_of(validation_weighted_ensemble({})), "validation ensemble requires at least one candidate score");
  EXPECT_EQ(message_of(validation_weighted_ensemble({{" ", 1.0}})), "validation ensemble candidate names must be non-empty");
  EXPECT_EQ(message_of(validation_weighted_ensemble({{"a", -1.0}})),
            "validation ensemble score for 'a' must be finite and non-negative");
}


// Each rule walks every candidate or origin it is given, so each fails once the call is stopped:
// the first look comes at the first entry.
TEST(CandidateChoice, AStoppedCallChoosesNothing) {
  const CandidateScores scores = {{"shared_drift", 1.0}, {"velquarion_lag", 1.04}};
  // The callback always asks to stop. The poll on the next line makes sure the request has been
  // seen before any rule runs, so the failures below come from the stop and not from the inputs.
  InterruptScope scope([] { return true; });
  ASSERT_TRUE(scope.poll_now());
  for (const char* source : {"daily", "classical_competition", "hierarchical_reconciliation"}) {
    const auto chosen = candidate_choice(settings_of(source), scores);
    ASSERT_FALSE(chosen.has_value()) << source;
    EXPECT_TRUE(chosen.error().interrupted()) << source;
  }
  // Takes any result type, since the functions below return different ones. Checking interrupted()
  // keeps a stopped call apart from an ordinary refusal of bad input, which would also have no
  // value.
  const auto interrupted = [](const auto& result) { return !result.has_value() && result.error().interrupted(); };
  EXPECT_TRUE(interrupted(validation_unavailable_candidate_choice("mine", "daily", {"shared_drift"})));
  EXPECT_TRUE(interrupted(validation_weighted_ensemble(scores)));
  EXPECT_TRUE(interrupted(stable_magnitude_candidate_choice("x", scores, scores, 10.0, std::nullopt)));
  EXPECT_TRUE(interrupted(lag_origin_consistency_guard("shared_drift", "daily", {1.0, 1.0}, {2.0, 2.0})));
}

}  // namespace
}  // namespace velquarion
