// The synthetic difference-in-differences estimate (a hand-computed panel, the weights, the
// failures in order), its placebo draw and runs, and the summary's lifecycle.
#include <set>

#include "common/pool.h"
#include "geo_causal/spillover.h"
#include "geo_causal/synthetic_did.h"
#include "support.h"

namespace velquarion::testing {
namespace {

const BackendSelection kCpu = selection_of("cpu");

// The nullopt leaves the choice of treated units to the flags in the panel, and the empty list
// adds no extra warnings.
GeoCausalResult<SyntheticDIDResult> estimate(const GeoCausalPanel& panel, const std::string& intervention = "t3") {
  return synthetic_did_estimate(panel, intervention, std::nullopt, {}, kCpu);
}

// Construction and fit are both checked here, so tests that use this helper start from an
// estimator that holds a result. The intervention time is fixed at t3, the post period of
// treated_and_controls.
SyntheticDIDEstimator fitted(const GeoCausalPanel& panel, std::optional<std::string_view> backend = std::nullopt,
                             std::uint64_t seed = 7) {
  auto estimator = synthetic_did_new({"t3", seed}, backend);
  EXPECT_TRUE(estimator.has_value());
  EXPECT_TRUE(synthetic_did_fit(*estimator, panel).has_value());
  return std::move(*estimator);
}

// Five controls around one treated unit, so placebos have a pool of five.
GeoCausalPanel five_controls() {
  // From pre to post the controls change by 1, 5, 1.5, -1 and 5.5. The changes all differ, so
  // placebos that draw different units can give different effects.
  return treated_and_controls(10.0, 15.0, {{"a", 8.0, 9.0}, {"b", 12.0, 17.0}, {"c", 9.5, 11.0}, {"d", 14.0, 13.0},
                                           {"e", 7.0, 12.5}});
}

TEST(SyntheticDIDEstimate, HandComputedPanel) {
  // Both controls sit 2 from the treated pre mean of 10, so each weighs 0.5: synthetic pre mean 10,
  // post mean 13, effect (15 - 10) - (13 - 10) = 2.
  auto r = estimate(treated_and_controls(10.0, 15.0, {{"a", 8.0, 9.0}, {"b", 12.0, 17.0}}));
  ASSERT_TRUE(r.has_value()) << r.error().message();
  // Exact comparison works for these means because two equal raw weights normalise to exactly 0.5
  // and every product and sum is representable: 8 * 0.5 + 12 * 0.5 = 10 and 9 * 0.5 + 17 * 0.5 =
  // 13.
  EXPECT_EQ(r->pre_treated_mean, 10.0);
  EXPECT_EQ(r->treated_post_mean, 15.0);
  EXPECT_EQ(r->pre_synthetic_mean, 10.0);
  EXPECT_EQ(r->synthetic_post_mean, 13.0);
  EXPECT_EQ(r->effect, 2.0);
  EXPECT_EQ(r->unit_weights, (std::map<std::string, double>{{"a", 0.5}, {"b", 0.5}}));
  // Only pre periods carry a time weight, so t3 has no entry and t1 and t2 share the total
  // equally.
  EXPECT_EQ(r->time_weights, (std::map<std::string, double>{{"t1", 0.5}, {"t2", 0.5}}));
  // An estimate runs no placebos itself; the list is filled by the separate placebo call on a
  // fitted estimator.
  EXPECT_TRUE(r->placebo_estimates.empty());
  EXPECT_EQ(r->assumptions, synthetic_did_assumptions());
  EXPECT_EQ(r->assumptions.size(), 4u);
  EXPECT_TRUE(r->warnings.empty());
}

TEST(SyntheticDIDEstimate, ClosedFormWeights) {
  // A control matching the treated pre mean has raw weight 1 / 1e-6 = 1000000.
  auto r = estimate(treated_and_controls(10.0, 15.0, {{"a", 10.0, 9.0}, {"b", 11.0, 17.0}}));
  ASSERT_TRUE(r.has_value());
  // The added 0.000001 keeps the divisor above zero when a control matches the treated mean.
  // Control b is 1 away from the mean of 10, so its raw weight is just under 1.
  const double exact = 1.0 / 0.000001, near = 1.0 / (1.0 + 0.000001);
  EXPECT_EQ(exact, 1000000.0);
  // The expected total is added in id order and starts from -0.0, the value that leaves any addend
  // unchanged, sign of zero included. EXPECT_EQ allows no rounding difference, so a sum in another
  // order could fail here.
  EXPECT_EQ(r->unit_weights.at("a"), exact / (-0.0 + exact + near));
  EXPECT_EQ(r->unit_weights.at("b"), near / (-0.0 + exact + near));
  // One control weighs 1; three pre periods weigh the normalised 1/3 each.
  GeoCausalPanel three = panel_of({row("T", "1", 1.0, true), row("T", "2", 2.0, true), row("T", "3", 3.0, true),
                                   row("T", "4", 4.0, true), row("c", "1", 1.0), row("c", "2", 5.0), row("c", "3", 1.0),
                                   row("c", "4", 2.0)});
  // The pre means are 2 for T and 7/3 for c, so the match is not perfect, yet a lone raw weight
  // divided by itself is exactly 1.
  auto one = estimate(three, "4");
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->unit_weights, (std::map<std::string, double>{{"c", 1.0}}));
  // The equal shares are divided by their own rounded sum, so the expected value takes the same
  // steps instead of assuming that the sum is exactly 1.
  const double third = 1.0 / 3.0, total = -0.0 + third + third + third;
  EXPECT_EQ(one->time_weights, (std::map<std::string, double>{{"1", third / total}, {"2", third / total}, {"3", third / total}}));
}

TEST(SyntheticDIDEstimate, FailsInOrder) {
  struct Case {
    const char* why;
    GeoCausalPanel panel;
    std::string intervention;
    std::string message;
  };
  // Each panel passes the validation in panel_of, so the message comes from the estimate. In the
  // last two cases another unit still has a t3 row: the post period exists, the period check
  // passes, and the failure comes from the mean that finds no rows.
  const std::vector<Case> cases{
      {"empty intervention time", treated_and_controls(1, 2, {{"a", 1, 2}}), "", "intervention_time must be provided"},
      {"no treated unit", panel_of({row("a", "t1", 1), row("a", "t3", 1)}), "t3", "at least one treated unit is required"},
      {"all treated", panel_of({row("a", "t1", 1, true), row("a", "t3", 1, true)}), "t3", "at least one control unit is required"},
      {"all periods before", treated_and_controls(1, 2, {{"a", 1, 2}}), "t9", "synthetic DID requires non-empty pre and post periods"},
      {"all periods at or after", treated_and_controls(1, 2, {{"a", 1, 2}}), "t1", "synthetic DID requires non-empty pre and post periods"},
      {"a control without pre rows",
       panel_of({row("T", "t1", 1, true), row("T", "t3", 1, true), row("a", "t1", 1), row("a", "t3", 1), row("b", "t3", 1)}),
       "t3", "panel is missing required unit/time observations"},
      {"treated without post rows", panel_of({row("T", "t1", 1, true), row("a", "t1", 1), row("a", "t3", 1)}), "t3",
       "panel is missing required unit/time observations"},
      {"controls without post rows", panel_of({row("T", "t1", 1, true), row("T", "t3", 1, true), row("a", "t1", 1)}), "t3",
       "weighted synthetic control has no observations"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(estimate(c.panel, c.intervention)), c.message) << c.why;
  // An equal period is a post period: t3 holds the post rows here.
  EXPECT_TRUE(estimate(treated_and_controls(1, 2, {{"a", 1, 2}}), "t3").has_value());
}

TEST(SyntheticDIDEstimate, MergesSpilloverAndExtraWarnings) {
  const GeoCausalPanel adjacent = treated_and_controls(10, 15, {{"a", 8, 9}, {"b", 12, 17}}, {weight("a", "T", 0.0)});
  const std::string spill(kSpilloverAdjacencyWarning);
  // The spillover text is passed in as an extra although the panel also links a to T. The result
  // has to hold it once, and the list comes back sorted, not in the order passed.
  auto r = synthetic_did_estimate(adjacent, "t3", std::nullopt, {"z extra", spill, "a extra"}, kCpu);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->warnings, (std::vector<std::string>{"a extra", spill, "z extra"}));
  // An override makes every other unit, the flagged one included, a control.
  auto placebo = synthetic_did_estimate(adjacent, "t3", std::vector<std::string>{"b"}, {}, kCpu);
  ASSERT_TRUE(placebo.has_value());
  // With b as the treated unit the controls are a and T, whatever T's own flag says. The only link
  // joins these two controls and does not touch b, so no spillover warning is due.
  EXPECT_EQ(placebo->unit_weights.size(), 2u);
  EXPECT_TRUE(placebo->unit_weights.contains("T"));
  EXPECT_TRUE(placebo->warnings.empty());
}

TEST(SyntheticDIDEstimate, TextFormsOfTheMeans) {
  const GeoCausalPanel panel = treated_and_controls(10, 15, {{"a", 8, 9}, {"b", 12, 17}});
  // The units are listed in another order than their rows, and t2 is left out, so the mean must
  // select by both unit and period: (10 + 15 + 8 + 9) / 4 = 10.5.
  const std::vector<std::string> units{"a", "T"}, periods{"t1", "t3"};
  auto mean = panel_mean_outcome(panel.rows, units, periods, kCpu);
  ASSERT_TRUE(mean.has_value());
  EXPECT_EQ(*mean, (10.0 + 15.0 + 8.0 + 9.0) / 4.0);
  EXPECT_EQ(error_of(panel_mean_outcome(panel.rows, units, std::vector<std::string>{"zz"}, kCpu)),
            "panel is missing required unit/time observations");
  auto weighted = synthetic_weighted_mean(panel.rows, {{"a", 0.25}, {"b", 0.75}}, periods, kCpu);
  ASSERT_TRUE(weighted.has_value());
  // The divisor 2 is the weight summed over the rows used, 0.25 + 0.25 + 0.75 + 0.75. The weighted
  // outcomes add up to 26, which gives 13.
  EXPECT_EQ(*weighted, (8.0 * 0.25 + 9.0 * 0.25 + 12.0 * 0.75 + 17.0 * 0.75) / 2.0);
  // Unit a has rows in both periods, but a total weight of zero leaves nothing to divide by and
  // fails just as an absence of rows does.
  EXPECT_EQ(error_of(synthetic_weighted_mean(panel.rows, {{"a", 0.0}}, periods, kCpu)),
            "weighted synthetic control has no observations");
}

// A second writing of the placebo key, kept apart from the code under test so that a change to the
// key order is noticed. The stream is mixed in first, then each byte of the id, then the final
// shifts and multiplications spread the bits. Unsigned arithmetic wraps, so overflow is well
// defined.
std::uint64_t reference_key(std::uint64_t stream, const std::string& id) {
  std::uint64_t h = stream ^ 0x9e3779b97f4a7c15ULL;
  // Reading the bytes as unsigned char makes 0xff count as 255 on every platform; a signed char
  // would give -1 and another key.
  for (const unsigned char b : id) h = h * 6364136223846793005ULL + 1442695040888963407ULL + b;
  h ^= h >> 30;
  h *= 0xbf58476d1ce4e5b9ULL;
  h ^= h >> 27;
  h *= 0x94d049bb133111ebULL;
  h ^= h >> 31;
  return h;
}

TEST(PlaceboDraw, FollowsTheKeyOrder) {
  // The pool includes an empty id, whose key depends on the stream alone, and an id with a byte
  // above 127, where the signedness of char would matter.
  const std::vector<std::string> pool{"alpha", "b", "gamma-ray", "", "\xff\x01"};
  for (const std::uint64_t stream : {0ULL, 1ULL, 0xffffffffffffffffULL, 12345ULL}) {
    std::vector<std::string> expected = pool;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const std::string& a, const std::string& b) { return reference_key(stream, a) < reference_key(stream, b); });
    EXPECT_EQ(draw_placebo_units(pool, pool.size(), stream), expected);
    // A smaller draw is the front of the full order, so the first two of five are the same units
    // that a draw of two returns.
    expected.resize(2);
    EXPECT_EQ(draw_placebo_units(pool, 2, stream), expected);
  }
  // Asking for nine from a pool of five returns the whole pool and does not repeat units.
  EXPECT_EQ(draw_placebo_units(pool, 9, 3).size(), pool.size());
  // Equal ids have equal keys and keep their pool order.
  const std::vector<std::string> twins{"x", "x", "x"};
  EXPECT_EQ(draw_placebo_units(twins, 3, 5), twins);
}

TEST(PlaceboDraw, VariesWithTheSeed) {
  // Ids that differ only in their last character: the seed must reach every position.
  std::vector<std::string> nine;
  for (int i = 1; i <= 9; ++i) nine.push_back(fmt::format("g{}", i));
  std::set<std::string> firsts;
  // With even draws, one given id would be missed by all 200 seeds with a chance of (8/9)^200,
  // about 6e-11. A missing id therefore points to a poorly mixed key, not to bad luck.
  for (std::uint64_t seed = 0; seed < 200; ++seed) firsts.insert(draw_placebo_units(nine, 1, seed).front());
  EXPECT_EQ(firsts.size(), 9u);

  std::vector<std::string> forty;
  for (int i = 10; i < 50; ++i) forty.push_back(fmt::format("u{}", i));
  std::set<std::vector<std::string>> sets;
  // There are 9880 ways to choose 3 of 40, so 1000 even draws should give about 950 different
  // sets. The bound of 900 leaves room for chance repeats but not for seeds that move together.
  for (std::uint64_t seed = 0; seed < 1000; ++seed) {
    auto drawn = draw_placebo_units(forty, 3, seed);
    // Sorting removes the draw order, so the same three units in another order count as one set.
    std::sort(drawn.begin(), drawn.end());
    sets.insert(drawn);
  }
  EXPECT_GT(sets.size(), 900u);
}

TEST(SyntheticDIDPlacebos, NeedAFitAndEnoughControls) {
  auto unfitted = synthetic_did_new({"t3", 1}, std::nullopt);
  ASSERT_TRUE(unfitted.has_value());
  EXPECT_EQ(error_of(synthetic_did_placebo_estimates(*unfitted, 1)), "SyntheticDIDEstimator must be fit first");
  EXPECT_EQ(error_of(synthetic_did_summary_json(*unfitted)), "SyntheticDIDEstimator must be fit first");
  SyntheticDIDEstimator pair = fitted(treated_and_controls(1, 2, {{"a", 1, 2}}));
  // One control is not more than one treated unit, and this is checked even when no placebos are
  // asked for.
  EXPECT_EQ(error_of(synthetic_did_placebo_estimates(pair, 0)),
            "placebo tests require treated units and more control units than treated units");
  SyntheticDIDEstimator big = fitted(five_controls());
  // The count is 2^64 - 1. It must come back as an error result, not as an exception from the
  // allocation.
  EXPECT_EQ(error_of(synthetic_did_placebo_estimates(big, ~std::uint64_t{0})),
            "placebo count 18446744073709551615 is too large: its results cannot be allocated");
}

TEST(SyntheticDIDPlacebos, EqualSequentiallyInParallelAndOnAnyThreadCount) {
  const GeoCausalPanel panel = five_controls();
  SyntheticDIDEstimator parallel = fitted(panel, "cpu", 42);
  SyntheticDIDEstimator sequential = fitted(panel, "metal", 42);  // small means: CPU values, placebos in turn
  auto a = synthetic_did_placebo_estimates(parallel, 600);
  auto b = synthetic_did_placebo_estimates(sequential, 600);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  ASSERT_EQ(a->size(), 600u);
  // One treated unit means one drawn unit, so five controls allow at most five different effects;
  // at least four of them must turn up.
  EXPECT_GT(std::set<double>(a->begin(), a->end()).size(), 3u);
  // Each run fits a new estimator with the same seed and works inside a pool of the given size, so
  // only the thread count differs between the runs.
  for (const std::size_t threads : {1u, 8u}) {
    ThreadPool pool(threads);
    SyntheticDIDEstimator again = fitted(panel, "cpu", 42);
    EXPECT_EQ(pool.install([&] { return synthetic_did_placebo_estimates(again, 600); }), a) << threads;
  }
  // Placebo i is the effect of an estimate with the draw of stream seed + i as treated units.
  std::vector<std::string> pool{"a", "b", "c", "d", "e"};
  // The index 3 is added to the seed 42, which gives stream 45 whichever thread does the work. T
  // is not in the draw pool, but the override makes it a control of the placebo.
  auto first = synthetic_did_estimate(panel, "t3", draw_placebo_units(pool, 1, 42 + 3), {}, kCpu);
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*a)[3], first->effect);
}

TEST(SyntheticDIDSummary, Lifecycle) {
  SyntheticDIDEstimator estimator = fitted(five_controls());
  auto json = synthetic_did_summary_json(estimator);
  ASSERT_TRUE(json.has_value());
  // rfind with position 0 can match only at the start, so this checks that the text begins with
  // the effect.
  EXPECT_EQ(json->rfind("{\n  \"effect\": ", 0), 0u) << *json;
  EXPECT_NE(json->find("\"placebo_estimates\": [],\n  \"assumptions\": [\n    \"causal interpretation"), std::string::npos);
  EXPECT_NE(json->find("\"unit_weights\": {\n    \"a\": "), std::string::npos);
  EXPECT_NE(json->find("\"warnings\": []\n}"), std::string::npos);

  auto placebos = synthetic_did_placebo_estimates(estimator, 3);
  ASSERT_TRUE(placebos.has_value());
  EXPECT_EQ(estimator.result->placebo_estimates, *placebos);
  // A count of 0 succeeds and replaces the three stored placebos with an empty list: each call
  // overwrites the list and does not append to it.
  ASSERT_TRUE(synthetic_did_placebo_estimates(estimator, 0).has_value());
  EXPECT_TRUE(estimator.result->placebo_estimates.empty());
  ASSERT_TRUE(synthetic_did_placebo_estimates(estimator, 2).has_value());
  // A failed fit keeps the earlier fit; a successful one clears the placebo list.
  EXPECT_FALSE(synthetic_did_fit(estimator, panel_of({row("a", "t1", 1.0)})).has_value());
  EXPECT_EQ(estimator.result->placebo_estimates.size(), 2u);
  ASSERT_TRUE(synthetic_did_fit(estimator, five_controls()).has_value());
  EXPECT_TRUE(estimator.result->placebo_estimates.empty());
}

}  // namespace
}  // namespace velquarion::testing
