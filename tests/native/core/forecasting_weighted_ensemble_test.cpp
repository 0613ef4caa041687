// The weighted ensemble: construction checks in order and the normalised weights, the combined
// means and intervals, the index and interval mismatch checks, member contributions, members of
// weight 0, the accelerated 32-bit sum off the CPU, and the metadata text.
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/ensemble/weighted_ensemble.h"
#include "forecasting_local_support.h"
#include "json/json.h"
#include "test_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::ok;

// Day 0 is 1 January 2024. The product is formed in 64 bits because the largest test goes up to
// day 99,999, about 8.6 billion seconds, which does not fit in 32 bits.
Timestamp day(int d) { return *Timestamp::from_date(2024, 1, 1)->plus_seconds(std::int64_t{86400} * d); }

// A fitted member that answers every horizon with a fixed result (rows as given, in that order),
// or with a fixed error.
struct FixedForecaster final : Forecaster {
  ForecastResult result;
  std::optional<std::string> failure;

  Result<void, CoreError> fit(const ForecastFrame&) override { return {}; }
  Result<ForecastResult, CoreError> predict(std::uint64_t) const override {
    // A set failure wins over the result. Its text goes in as an argument, not as the format
    // string, so braces in it would be printed as they are.
    if (failure) return std::unexpected(core_invalid("{}", *failure));
    return result;
  }
  std::string_view name() const override { return "fixed"; }
  JsonValue metadata() const override { return JsonValue::object(); }
};

// Predictions (series, day, horizon, mean) in the order given.
using Rows = std::vector<std::tuple<std::string, int, std::uint64_t, double>>;

// Row order is kept exactly, which matters because the ensemble compares members row by row and
// does not sort them.
ForecastResult result_of(const Rows& rows) {
  ForecastResult result;
  for (const auto& [series, d, h, mean] : rows) result.predictions.push_back({series, day(d), h, "fixed", mean});
  return result;
}

// Adds one interval for each prediction present at the time of the call, so the predictions must
// be filled in first. A second call appends its whole level after the first: a and b at 0.8, then
// a and b at 0.9.
void add_interval(ForecastResult& result, double level, double lower, double upper) {
  for (const ForecastPrediction& p : result.predictions) {
    result.intervals.push_back({p.series_id, p.timestamp, p.horizon, p.model, level, lower, upper});
  }
}

// The default result is a single row, enough for the construction tests, which do not predict. The
// forecaster is never fitted, as its fit does nothing.
WeightedEnsembleMember member(std::string name, double weight, ForecastResult result = result_of({{"a", 1, 1, 1.0}}),
                              std::optional<std::string> failure = std::nullopt) {
  auto forecaster = std::make_unique<FixedForecaster>();
  forecaster->result = std::move(result);
  forecaster->failure = std::move(failure);
  return {std::move(name), std::move(forecaster), weight};
}

// Members are moved in one after another, from left to right. Building the vector from a braced
// list would copy them instead.
template <class... M>
std::vector<WeightedEnsembleMember> members(M... m) {
  std::vector<WeightedEnsembleMember> out;
  (out.push_back(std::move(m)), ...);
  return out;
}

TEST(WeightedEnsembleNew, ChecksInOrderAndNormalises) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Rows that break two rules fix the order of the checks. An unknown backend is reported before
  // an empty member list, and a repeated name before the negative weight of the same member.
  const struct {
    std::vector<std::pair<std::string, double>> members;
    const char* backend;
    const char* message;
  } cases[] = {
      {{}, "gpu", "unknown compute backend \"gpu\"; expected auto, cpu, cuda, directml, rocm (or hip), metal, or webgpu"},
      {{}, "cpu", "weighted ensemble requires at least one member"},
      {{{"a", 1.0}, {" \t", 1.0}}, "cpu", "weighted ensemble member names must be non-empty"},
      {{{"a", 1.0}, {"a", -1.0}}, "cpu", "duplicate weighted ensemble member name 'a'"},
      {{{"a", 1.0}, {"b", -1.0}}, "cpu", "weighted ensemble weights must be finite and non-negative"},
      {{{"a", nan}}, "cpu", "weighted ensemble weights must be finite and non-negative"},
      {{{"a", 0.0}, {"b", 0.0}}, "cpu", "weighted ensemble requires at least one positive weight"},
  };
  for (const auto& c : cases) {
    std::vector<WeightedEnsembleMember> given;
    for (const auto& [name, weight] : c.members) given.push_back(member(name, weight));
    EXPECT_EQ(error_of(new_weighted_ensemble(std::move(given), c.backend)), c.message);
  }
  // Names compare untrimmed; −0.0 is a valid weight; 2 and 6 become 0.25 and 0.75.
  const WeightedEnsemble ensemble =
      ok(new_weighted_ensemble(members(member("b", 2.0), member(" b", -0.0), member("a", 6.0)), "cpu"));
  // The given weights add up to 8, so 2 becomes 0.25 and 6 becomes 0.75. Members keep the order in
  // which they were passed.
  EXPECT_EQ(ensemble.members[0].weight, 0.25);
  EXPECT_EQ(ensemble.members[2].weight, 0.75);
  EXPECT_EQ(ensemble.backend.selected, "cpu");
  // The weights are written in key order and not in member order, so the name with a leading space
  // comes first. The negative zero keeps its sign through the normalisation.
  EXPECT_EQ(write_json(weighted_ensemble_metadata(ensemble)),
            R"({"backend":)" + write_json(serialize_backend_selection(ensemble.backend)) +
                R"(,"model":"weighted_ensemble","weights":{" b":-0.0,"a":0.75,"b":0.25}})");
  // Weights near the top of the range still normalise.
  const WeightedEnsemble huge = ok(new_weighted_ensemble(members(member("a", 1.5e308), member("b", 1.5e308)), "cpu"));
  EXPECT_EQ(huge.members[0].weight, 0.5);
}

TEST(WeightedEnsemblePredict, WeightedMeansAndIntervals) {
  ForecastResult low = result_of({{"a", 1, 1, 1.0}, {"a", 2, 2, 2.0}, {"b", 1, 1, 10.0}});
  ForecastResult high = result_of({{"a", 1, 1, 3.0}, {"a", 2, 2, 6.0}, {"b", 1, 1, -10.0}});
  add_interval(low, 0.8, 0.0, 4.0);
  add_interval(high, 0.8, 2.0, 8.0);
  const WeightedEnsemble ensemble =
      ok(new_weighted_ensemble(members(member("low", 1.0, low), member("high", 3.0, high)), "cpu"));
  // Horizon 0 is refused by the ensemble itself; these members would have answered it.
  EXPECT_EQ(error_of(weighted_ensemble_predict(ensemble, 0)), "forecast horizon must be positive");
  const ForecastResult result = ok(weighted_ensemble_predict(ensemble, 2));
  // With weights 0.25 and 0.75 the first row is 1 * 0.25 + 3 * 0.75 = 2.5, and the last is 10 *
  // 0.25 - 10 * 0.75 = -5.
  EXPECT_EQ(testing::means(result), (std::vector<double>{2.5, 5.0, -5.0}));
  ASSERT_EQ(result.intervals.size(), 3u);
  for (const ForecastIntervalPrediction& row : result.intervals) {
    EXPECT_EQ(row.model, "weighted_ensemble");
    // The two ends are averaged separately with the same weights: 0 * 0.25 + 2 * 0.75 = 1.5 below
    // and 4 * 0.25 + 8 * 0.75 = 7 above.
    EXPECT_EQ(row.lower, 1.5);
    EXPECT_EQ(row.upper, 7.0);
  }
  for (const ForecastPrediction& p : result.predictions) EXPECT_EQ(p.model, "weighted_ensemble");
  // No member explains its forecasts: no detail rows.
  EXPECT_TRUE(result.details.empty());
}

TEST(WeightedEnsemblePredict, MembersMustForecastTheSameIndex) {
  const ForecastResult ab = result_of({{"a", 1, 1, 1.0}, {"b", 1, 1, 1.0}});
  // These are the rows of ab in the opposite order. They are refused, not matched up by key, so
  // members must agree on the order as well as on the content.
  const ForecastResult ba = result_of({{"b", 1, 1, 1.0}, {"a", 1, 1, 1.0}});
  ForecastResult levels_89 = ab;
  add_interval(levels_89, 0.8, 0.0, 1.0);
  add_interval(levels_89, 0.9, 0.0, 1.0);
  // Holds the same two levels as levels_89 but added the other way round, which counts as a
  // mismatch too.
  ForecastResult levels_98 = ab;
  add_interval(levels_98, 0.9, 0.0, 1.0);
  add_interval(levels_98, 0.8, 0.0, 1.0);
  // Both members of its case get this same result, yet it fails: NaN is not equal to itself, so
  // the levels never match.
  ForecastResult nan_level = ab;
  add_interval(nan_level, std::numeric_limits<double>::quiet_NaN(), 0.0, 1.0);
  // Both members agree on this index, so the comparison between them has nothing to report. The
  // repeated key is found in the first member, and the message names that one.
  const ForecastResult twice = result_of({{"a", 1, 1, 1.0}, {"a", 1, 1, 2.0}});

  const struct {
    ForecastResult first;
    ForecastResult second;
    const char* message;
  } cases[] = {
      {ab, ba, "ensemble member 'second' produced a mismatched forecast index"},
      {ab, result_of({{"a", 1, 1, 1.0}}), "ensemble member 'second' produced a mismatched forecast index"},
      {ab, result_of({{"a", 1, 1, 1.0}, {"b", 1, 2, 1.0}}), "ensemble member 'second' produced a mismatched forecast index"},
      {twice, twice, "ensemble member 'first' produced duplicate forecast index values"},
      {levels_89, levels_98, "ensemble member 'second' produced mismatched interval levels or indices"},
      {levels_89, ab, "ensemble member 'second' produced mismatched interval levels or indices"},
      {nan_level, nan_level, "ensemble member 'second' produced mismatched interval levels or indices"},
  };
  for (const auto& c : cases) {
    const WeightedEnsemble ensemble =
        ok(new_weighted_ensemble(members(member("first", 1.0, c.first), member("second", 1.0, c.second)), "cpu"));
    EXPECT_EQ(error_of(weighted_ensemble_predict(ensemble, 1)), c.message);
  }
}

TEST(WeightedEnsemblePredict, ZeroWeightMembersAreNotAskedAndFailuresComeInMemberOrder) {
  // The broken member fails whenever it is asked, so a successful forecast proves that a weight of
  // 0 skips it. Its empty result would not match the other member's index either.
  const WeightedEnsemble skipping = ok(new_weighted_ensemble(
      members(member("broken", 0.0, {}, "cannot forecast"), member("ok", 1.0, result_of({{"a", 1, 1, 4.0}}))), "cpu"));
  EXPECT_EQ(testing::means(ok(weighted_ensemble_predict(skipping, 1))), (std::vector<double>{4.0}));

  std::vector<WeightedEnsembleMember> many;
  // Members 5 and 11 both fail. The error must come from the earlier one in member order, even if
  // member 11 finishes first when members run in parallel.
  for (int i = 0; i < 16; ++i) {
    many.push_back(member("m" + std::to_string(i), 1.0, result_of({{"a", 1, 1, 1.0}}),
                          i == 5 || i == 11 ? std::optional<std::string>("member " + std::to_string(i) + " failed")
                                            : std::nullopt));
  }
  const WeightedEnsemble failing = ok(new_weighted_ensemble(std::move(many), "cpu"));
  testing::expect_same_on_any_pool([&] { return error_of(weighted_ensemble_predict(failing, 1)); });
  EXPECT_EQ(error_of(weighted_ensemble_predict(failing, 1)), "member 5 failed");
}

TEST(WeightedEnsemblePredict, ContributionsWhenSomeMemberHasDetails) {
  ForecastResult explained = result_of({{"a", 1, 1, 2.0}});
  ForecastPredictionDetail detail;
  detail.series_id = "a";
  detail.timestamp = day(1);
  detail.horizon = 1;
  detail.model = "fixed";
  detail.base_mean = 1.5;
  // One detail row from one member is enough to give the ensemble a detail row; the other member
  // has none.
  explained.details.push_back(detail);
  const WeightedEnsemble ensemble = ok(new_weighted_ensemble(
      members(member("plain", 1.0, result_of({{"a", 1, 1, 4.0}})), member("explained", 1.0, explained)), "cpu"));
  const ForecastResult result = ok(weighted_ensemble_predict(ensemble, 1));
  ASSERT_EQ(result.details.size(), 1u);
  const ForecastPredictionDetail& row = result.details[0];
  EXPECT_EQ(row.model, "weighted_ensemble");
  // The base mean of 1.5 belongs to one member and has no meaning for the sum, so the combined row
  // leaves the field empty. The value stays in that member's entry of the decomposition.
  EXPECT_FALSE(row.base_mean);
  EXPECT_TRUE(row.selected_neighbors.empty());
  EXPECT_EQ(write_json(*row.metadata), R"({"interval_aggregation":"weighted_quantile_average"})");
  const std::string text = write_json(*row.component_decomposition);
  // Cuts the text at the first detail that is an object. The plain member comes first and has null
  // there, so the cut falls in the second member and the compared part covers the whole first one.
  EXPECT_EQ(text.substr(0, text.find("\"detail\":{")),
            R"({"aggregation":"weighted_member_contributions","members":[{"detail":null,"mean":4.0,"member":"plain",)"
            R"("weight":0.5,"weighted_mean":2.0},{)");
  EXPECT_NE(text.find(R"("base_mean":1.5)"), std::string::npos);
  // Each weighted mean is the weight times the member's own mean, 0.5 * 4 = 2 and 0.5 * 2 = 1, so
  // the entries add up to the combined mean of 3.
  EXPECT_NE(text.find(R"(},"mean":2.0,"member":"explained","weight":0.5,"weighted_mean":1.0}]})"), std::string::npos);
}

TEST(WeightedEnsemblePredict, AcceleratedSumOnlyOffTheCpuFromTheThreshold) {
  // 0.1 and 0.3 have no exact 32-bit form, so the two paths differ in the last bits.
  const auto build = [](std::size_t rows, const char* backend) {
    Rows first;
    Rows second;
    for (std::size_t i = 0; i < rows; ++i) {
      // The factor i % 7 changes the first member's mean from row to row, so values that land in
      // the wrong row would mostly be noticed.
      first.emplace_back("s", static_cast<int>(i), 1, 0.1 * static_cast<double>(i % 7));
      second.emplace_back("s", static_cast<int>(i), 1, 0.3);
    }
    return ok(new_weighted_ensemble(members(member("x", 1.0, result_of(first)), member("y", 3.0, result_of(second))),
                                    backend));
  };
  // Weights 1 and 3 normalise to 0.25 and 0.75. The products and their order follow the 64-bit
  // sum, because the comparison below allows no difference.
  const auto exact = [](std::size_t i) { return 0.25 * (0.1 * static_cast<double>(i % 7)) + 0.75 * 0.3; };
  // The same sum in 32 bits: means and weights are narrowed first, then added up from 0 in member
  // order, and the total is widened at the end.
  const auto in_32_bits = [](std::size_t i) {
    return static_cast<double>(0.0f + static_cast<float>(0.1 * static_cast<double>(i % 7)) * 0.25f + 0.3f * 0.75f);
  };
  // 8192 rows is the first size that takes the 32-bit path on metal, and 8191 stays on the 64-bit
  // one. The cpu backend keeps to 64 bits even at 100,000 rows.
  for (const auto& [rows, backend, accelerated] : std::vector<std::tuple<std::size_t, const char*, bool>>{
           {8192, "metal", true}, {8191, "metal", false}, {100000, "cpu", false}}) {
    const ForecastResult result = ok(weighted_ensemble_predict(build(rows, backend), 1));
    ASSERT_EQ(result.predictions.size(), rows);
    for (std::size_t i : {std::size_t{1}, std::size_t{3}, rows - 1}) {
      const double expected = accelerated ? in_32_bits(i) : exact(i);
      // The accelerated path gets a small tolerance, as its last bits may depend on how the device
      // rounds.
      EXPECT_NEAR(result.predictions[i].mean, expected, accelerated ? 1e-7 : 0.0) << rows << backend;
      if (!accelerated) { EXPECT_EQ(result.predictions[i].mean, expected); }
      // The tolerance alone could also accept a 64-bit sum. A value that survives narrowing to 32
      // bits and back must have had 32-bit precision; the 64-bit result of about 0.3 at row 3
      // would not.
      if (accelerated) { EXPECT_EQ(result.predictions[i].mean, static_cast<double>(static_cast<float>(result.predictions[i].mean))); }
    }
  }
}

}  // namespace
}  // namespace velquarion
