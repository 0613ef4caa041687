// The spatial piecewise kriging forecaster: validation in its order, fit failures in order, kriged
// covariates per timestamp, residual corrections with their decay, fallback and logistic clamp,
// widened intervals, detail rows and the metadata.
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/spatial_piecewise/prediction.h"
#include "core/utilities/kriging.h"
#include "forecasting_local_support.h"
#include "piecewise_support.h"

namespace velquarion {
namespace {

using namespace velquarion::testing;
// Takes a forecaster through its life: settings are validated into a forecaster, a fit stores the
// base model, the training frame and the last residuals in `fitted`, and a prediction combines
// them. Many expectations are rebuilt independently, by running the base model or the kriging
// function directly and redoing the remaining arithmetic. The helpers supply the common ground:
// three fixed sites, a config with a single 0.8 interval, and daily panels whose series are laid
// end to end. Prediction needs a prior fit, and a failed fit must leave the earlier state in
// place.
constexpr std::int64_t kDay = 86400;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// a is 1 from both b and c, which are √2 apart. Tests move or erase these sites to control who is
// a neighbor of whom.
const KrigingCoordinates kPoints{{"a", {0, 0}}, {"b", {1, 0}}, {"c", {0, 1}}};

// One interval level keeps a single interval per series and step, which interval_of relies on
// because it does not compare levels. Residual kriging works without spatial regressors; the two
// other modes are rejected without one, so temp is filled in for them.
SpatialPiecewiseKrigingSettings settings(SpatialPiecewiseKrigingMode mode = SpatialPiecewiseKrigingMode::ResidualKriging) {
  auto s = default_spatial_piecewise_kriging_settings();
  s.piecewise = unpenalised_config();
  s.piecewise.interval_levels = {0.8};
  s.coordinates = kPoints;
  s.mode = mode;
  if (mode != SpatialPiecewiseKrigingMode::ResidualKriging) s.spatial_regressors = {"temp"};
  return s;
}

// Goes through validation, so a test that edits settings still starts from a forecaster the
// library accepts. Settings are taken by value, so later edits to the caller's copy do not reach
// it.
SpatialPiecewiseKrigingForecaster make(SpatialPiecewiseKrigingSettings s) {
  return ok(validate_spatial_piecewise_kriging_config(std::move(s), "cpu"));
}

// A noisy trend per series; `temp` (when asked) on some rows only.
ForecastFrame panel(const std::vector<std::string>& ids, std::size_t n = 20, bool with_temp = false) {
  std::vector<ForecastRow> rows;
  for (std::size_t s = 0; s < ids.size(); ++s) {
    // The last term of the target repeats with period 3 and is shifted by the series index. A
    // plain line does not absorb it, so residuals are left for kriging to work on.
    auto series = piecewise_rows(
        ids[s], n, kDay, [&](std::size_t i) { return 2.0 + double(s) + 0.3 * double(i) + 0.4 * double((i * 5 + s) % 3); },
        [&](std::size_t i) {
          // The gap depends on the place in ids, not on the name: the second series has temp on
          // even rows alone, the others on all rows.
          CovariateMap c;
          if (with_temp && (s != 1 || i % 2 == 0)) c["temp"] = 10.0 + double(s) + 0.5 * double((i * i + s) % 5);
          return c;
        });
    // Series s ends up in rows s * n to s * n + n - 1, and tests index rows directly on the
    // strength of this.
    rows.insert(rows.end(), series.begin(), series.end());
  }
  ForecastFrameMetadata metadata;
  if (with_temp) metadata.known_future_covariates = {"other"};
  return piecewise_frame(std::move(rows), ForecastFrequency::Daily, metadata);
}

// Returns a reference into the result, so the result must outlive it. A missing row throws, which
// fails the test instead of comparing against a made-up value.
const ForecastPredictionDetail& detail_of(const ForecastResult& r, const std::string& id, std::uint64_t h) {
  for (const auto& d : r.details)
    if (d.series_id == id && d.horizon == h) return d;
  throw std::runtime_error("no detail");
}

const ForecastIntervalPrediction& interval_of(const ForecastResult& r, const std::string& id, std::uint64_t h) {
  for (const auto& i : r.intervals)
    if (i.series_id == id && i.horizon == h) return i;
  throw std::runtime_error("no interval");
}

TEST(SpatialPiecewiseConfig, ChecksRunInOrder) {
  using Edit = std::function<void(SpatialPiecewiseKrigingSettings&)>;
  const auto kriged = SpatialPiecewiseKrigingMode::KrigedRegressors;
  // Cases with two faults fix the precedence: a shrinkage of 2 loses to an infinite coordinate,
  // and a repeated name is reported before an empty one. The last entry takes its expected text
  // from the piecewise validator, because that message is passed through unchanged.
  const struct {
    Edit edit;
    std::string message;
  } cases[] = {
      // The kriging settings come before the coordinates.
      {[](auto& s) { s.kriging.range = 0.0; s.coordinates.clear(); }, "range must be positive and finite"},
      {[](auto& s) { s.coordinates.clear(); }, "spatial piecewise kriging coordinates must not be empty"},
      {[](auto& s) { s.coordinates[""] = {0, 0}; s.coordinates["a"] = {kNaN, 0}; },
       "spatial piecewise kriging series ids must not be empty"},
      {[](auto& s) { s.coordinates["b"] = {0, INFINITY}; s.residual_shrinkage = 2.0; },
       "spatial piecewise kriging coordinate for series b must be finite"},
      {[](auto& s) { s.residual_shrinkage = 1.0000001; }, "residual_shrinkage must be finite and in [0, 1]"},
      {[](auto& s) { s.residual_shrinkage = -0.1; }, "residual_shrinkage must be finite and in [0, 1]"},
      {[](auto& s) { s.residual_shrinkage = kNaN; }, "residual_shrinkage must be finite and in [0, 1]"},
      {[&](auto& s) { s.mode = kriged; s.spatial_regressors = {"x", "", "x"}; }, "spatial_regressors must not contain duplicates"},
      {[&](auto& s) { s.mode = SpatialPiecewiseKrigingMode::Hybrid; },
       "kriged_regressors and hybrid modes require at least one spatial_regressor"},
      {[](auto& s) { s.spatial_regressors = {"x", ""}; }, "spatial_regressors must not contain empty names"},
      {[](auto& s) { s.spatial_regressors = {"x"}; s.piecewise.future_regressors["x"] = {1.0}; },
       "future spatial regressor x would leak future observations"},
      {[](auto& s) { s.spatial_regressors = {"y", "x"}; s.piecewise.future_regressors_by_series["b"]["x"] = {1.0}; },
       "future spatial regressor x would leak future observations"},
      {[](auto& s) { s.piecewise.changepoint_range = 2.0; },
       error_of(piecewise_config_validate([] { auto c = unpenalised_config(); c.changepoint_range = 2.0; return c; }()))},
  };
  for (const auto& c : cases) {
    auto s = settings();
    c.edit(s);
    EXPECT_EQ(error_of(validate_spatial_piecewise_kriging_config(std::move(s), "cpu")), c.message);
  }
  EXPECT_NE(error_of(validate_spatial_piecewise_kriging_config(settings(), "nope")).find("unknown compute backend"),
            std::string::npos);
  for (const double shrinkage : {0.0, 1.0, -0.0}) {
    auto s = settings();
    s.residual_shrinkage = shrinkage;
    EXPECT_TRUE(validate_spatial_piecewise_kriging_config(std::move(s), "cpu").has_value()) << shrinkage;
  }
}

TEST(SpatialPiecewiseConfig, DefaultsAndBaseConfiguration) {
  const auto d = default_spatial_piecewise_kriging_settings();
  EXPECT_EQ(d.piecewise.uncertainty_seed, 14172834030107287843ULL);
  EXPECT_EQ(d.kriging.nugget, 1.0e-6);
  EXPECT_EQ(d.mode, SpatialPiecewiseKrigingMode::ResidualKriging);
  EXPECT_EQ(d.residual_shrinkage, 1.0);

  // Residual kriging may carry spatial regressors without adding them to the base model.
  auto residual = settings();
  residual.spatial_regressors = {"temp"};
  EXPECT_TRUE(build_spatial_piecewise_base_config(make(residual)).extra_regressors.empty());
  auto kriged = settings(SpatialPiecewiseKrigingMode::KrigedRegressors);
  kriged.spatial_regressors = {"temp", "wind"};
  // wind is in both lists and must appear once. The model's own regressors keep their order, then
  // the spatial ones not yet present follow, which gives wind, price, temp.
  kriged.piecewise.extra_regressors = {"wind", "price"};
  const auto forecaster = make(kriged);
  EXPECT_EQ(build_spatial_piecewise_base_config(forecaster).extra_regressors,
            (std::vector<std::string>{"wind", "price", "temp"}));
  EXPECT_EQ(forecaster.settings.piecewise.extra_regressors, (std::vector<std::string>{"wind", "price"}));
}

TEST(SpatialPiecewiseFit, FailuresInOrderKeepThePreviousState) {
  auto forecaster = make(settings());
  ok(fit_spatial_piecewise_kriging(forecaster, panel({"a", "b"})));
  const auto before = forecaster.fitted->last_residual_by_series;

  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;
  // z has no coordinate, so this frame and the next break two rules each. The coordinate message
  // does not appear for either, which shows that missing targets and cutoffs are checked earlier.
  auto rows = panel({"a", "z"}).rows;
  rows[3].target = kNaN;
  const auto with_missing = piecewise_frame(rows, ForecastFrequency::Daily, missing);
  EXPECT_EQ(error_of(fit_spatial_piecewise_kriging(forecaster, with_missing)),
            "spatial_piecewise_kriging requires observed finite targets; drop missing target rows or use a model that "
            "supports allow_missing_targets");
  rows = panel({"a", "z"}).rows;
  // z was appended last, so this removes its final day and leaves it ending on January 19 while a
  // ends on the 20th.
  rows.pop_back();
  EXPECT_EQ(error_of(fit_spatial_piecewise_kriging(forecaster, piecewise_frame(rows))),
            "spatial_piecewise_kriging requires a common panel cutoff timestamp; series z ends at 2024-01-19 00:00:00, "
            "expected 2024-01-20 00:00:00");
  // Both z and y lack coordinates and z comes first in the frame; y is named because ids are gone
  // through in sorted order.
  EXPECT_EQ(error_of(fit_spatial_piecewise_kriging(forecaster, panel({"z", "a", "y"}))),
            "missing spatial piecewise kriging coordinate for series y");
  EXPECT_EQ(forecaster.fitted->last_residual_by_series, before);
}

TEST(SpatialPiecewiseFit, StateDiagnosticsAndMetadata) {
  auto forecaster = make(settings());
  const JsonValue unfitted = spatial_piecewise_kriging_metadata(forecaster);
  std::vector<std::string> keys;
  for (const auto& [key, value] : unfitted.as_object()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"allow_neighbor_fallback", "backend", "mode", "model", "piecewise",
                                            "residual_shrinkage", "series_count", "spatial_regressors", "variogram"}));
  const JsonValue& variogram = *unfitted.find("variogram");
  EXPECT_EQ(variogram.find("variogram_model")->as_string(), "Exponential");
  EXPECT_EQ(variogram.find("drift")->as_string(), "Ordinary");
  EXPECT_EQ(variogram.find("nugget")->as_float(), 1e-6);
  EXPECT_TRUE(variogram.find("max_neighbors")->is_null());
  EXPECT_EQ(unfitted.find("piecewise")->find("growth")->as_string(), "linear");
  // Before a fit the count comes from the three configured coordinates.
  EXPECT_EQ(unfitted.find("series_count")->as_unsigned(), 3u);
  EXPECT_EQ(unfitted.find("mode")->as_string(), "residual_kriging");

  ok(fit_spatial_piecewise_kriging(forecaster, panel({"c", "a", "b"})));
  const auto& state = *forecaster.fitted;
  EXPECT_EQ(state.series_ids, (std::vector<std::string>{"a", "b", "c"}));
  // The expected value pools squared residuals over all series before taking the root, which is
  // not the same as averaging per-series errors.
  double squares = 0.0;
  std::size_t count = 0;
  for (const auto& [id, series] : state.base.fitted->series) {
    EXPECT_EQ(state.last_residual_by_series.at(id), series.residuals.back());
    for (const double r : series.residuals) squares += r * r;
    count += series.residuals.size();
  }
  const JsonValue fitted = spatial_piecewise_kriging_metadata(forecaster);
  EXPECT_DOUBLE_EQ(fitted.find("residual_rmse")->as_f64(), std::sqrt(squares / double(count)));
  EXPECT_GE(fitted.find("runtime_seconds")->as_f64(), 0.0);
  EXPECT_EQ(fitted.find("cutoffs")->find("b")->as_string(), "2024-01-20T00:00:00");
  EXPECT_EQ(fitted.as_object().size(), keys.size() + 3);
}

TEST(SpatialPiecewiseFit, KrigesEachTimestampFromItsOwnRows) {
  auto forecaster = make(settings(SpatialPiecewiseKrigingMode::KrigedRegressors));
  const ForecastFrame frame = panel({"a", "b", "c"}, 6, true);
  ok(fit_spatial_piecewise_kriging(forecaster, frame));
  const auto& training = forecaster.fitted->training_frame;
  // temp joins the known future covariates because the base model will need its values over the
  // forecast horizon.
  EXPECT_EQ(training.metadata.known_future_covariates, (std::vector<std::string>{"other", "temp"}));
  EXPECT_EQ(forecaster.fitted->base.config.extra_regressors, (std::vector<std::string>{"temp"}));
  for (std::size_t day = 0; day < 6; ++day) {
    // Rows of other days are kept out, since using them would mix values across time. On even days
    // b's own reading is among the observations, and the training frame still holds the kriged
    // value rather than that reading.
    std::vector<KrigingObservation> observed;
    for (const auto& row : frame.rows)
      if (row.timestamp == frame.rows[day].timestamp && row.covariates.contains("temp"))
        observed.push_back({kPoints.at(row.series_id).first, kPoints.at(row.series_id).second, row.covariates.at("temp")});
    const std::vector<KrigingTarget> b{{1, 0}};
    const double expected = ok(ordinary_kriging_predict_many(observed, b, forecaster.settings.kriging, "cpu"))[0].prediction;
    // Series b carries temp on even days only; odd days are filled from a and c of that day.
    EXPECT_EQ(training.rows[6 + day].covariates.at("temp"), expected) << day;
  }

  // A timestamp at which no row carries the covariate fails the fit.
  auto rows = frame.rows;
  // temp stays on the other five days. One empty day is enough to fail, since values are not
  // borrowed from the days around it.
  for (auto& row : rows)
    if (row.timestamp == rows[2].timestamp) row.covariates.clear();
  EXPECT_EQ(error_of(fit_spatial_piecewise_kriging(forecaster, piecewise_frame(rows))),
            "spatial regressor temp has no observed cutoff-safe values");
}

TEST(SpatialPiecewisePredict, HorizonAndFitChecksComeFirst) {
  auto forecaster = make(settings(SpatialPiecewiseKrigingMode::KrigedRegressors));
  // The forecaster is not fitted yet, so this message shows that the horizon is tested first.
  EXPECT_EQ(error_of(predict_spatial_piecewise_kriging(forecaster, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(predict_spatial_piecewise_kriging(forecaster, 1)), "forecaster must be fitted before predict");
  ok(fit_spatial_piecewise_kriging(forecaster, panel({"a", "b"}, 6, true)));
  // The last step is dated before any list of horizon values is built.
  EXPECT_EQ(error_of(predict_spatial_piecewise_kriging(forecaster, 2147483648ULL)), "forecast horizon is too large");
  // 2^31 steps exceed the step limit, while 2^31 - 1 gets past it and fails on the date of its
  // last step, millions of years ahead.
  EXPECT_EQ(error_of(predict_spatial_piecewise_kriging(forecaster, 2147483647ULL)), "forecast timestamp overflow");
  EXPECT_EQ(error_of(future_spatial_regressor_values(forecaster.fitted->training_frame, {"temp"}, 1ULL << 62)),
            "future spatial regressor values of 4611686018427387904 steps for 2 series are too large to hold in memory");
}

TEST(SpatialPiecewisePredict, TwoSeriesCorrectEachOtherWithDecay) {
  for (const double shrinkage : {0.0, 0.5, 1.0}) {
    auto s = settings();
    s.coordinates.erase("c");
    s.residual_shrinkage = shrinkage;
    auto forecaster = make(s);
    ok(fit_spatial_piecewise_kriging(forecaster, panel({"a", "b"})));
    const auto result = ok(predict_spatial_piecewise_kriging(forecaster, 3));
    const auto base = ok(local_forecaster_predict_piecewise_linear_seasonal(forecaster.fitted->base, 3));
    // One observation krigs to itself: a's correction is b's last residual.
    const double other = forecaster.fitted->last_residual_by_series.at("b");
    for (std::uint64_t h = 1; h <= 3; ++h) {
      const auto& d = detail_of(result, "a", h);
      // std::pow(0, 0) is 1, so a shrinkage of 0 still corrects the first step and nothing after
      // it. With 0.5 the factors are 1, 0.5 and 0.25.
      const double factor = std::pow(shrinkage, double(h - 1));
      EXPECT_NEAR(*d.spatial_correction, factor * other, 1e-12) << shrinkage << " " << h;
      EXPECT_EQ(result.predictions[h - 1].mean, *d.base_mean + *d.spatial_correction);
      EXPECT_EQ(*d.base_mean, base.predictions[h - 1].mean);
      EXPECT_EQ(d.selected_neighbors, (std::vector<std::string>{"b"}));
      EXPECT_EQ(d.metadata->find("neighbor_count")->as_unsigned(), 1u);
      EXPECT_EQ(d.metadata->find("cutoff")->as_string(), "2024-01-20T00:00:00");
      EXPECT_EQ(d.model, "spatial_piecewise_kriging");
      // The base model's component record of the same step explains the base mean.
      ASSERT_TRUE(d.component_decomposition.has_value());
      EXPECT_EQ(d.component_decomposition->find("prediction")->as_f64(), *d.base_mean);
      EXPECT_EQ(d.component_decomposition->find("horizon")->as_unsigned(), h);
      // The base spread combined with the kriging spread on each side.
      const auto& wide = interval_of(result, "a", h);
      const auto& narrow = base.intervals[h - 1];
      // A central 0.8 interval leaves 0.1 in each tail, so the multiplier is the 0.9 quantile,
      // about 1.28. The decay factor scales the kriging spread in the same way as the correction.
      const double g = factor * std::sqrt(*d.kriging_variance) * inverse_normal_cdf(0.9);
      // Spreads combine as the root of summed squares: sides of 3 and 4 give 5, not 7. The widened
      // side is measured from the corrected mean and the narrow one from the base mean, since the
      // interval moves with the mean.
      EXPECT_NEAR(wide.upper - result.predictions[h - 1].mean, std::hypot(narrow.upper - *d.base_mean, g), 1e-12);
      if (factor == 0.0) { EXPECT_NEAR(wide.upper - wide.lower, narrow.upper - narrow.lower, 1e-12); }
    }
  }
  auto single = settings();
  auto forecaster = make(single);
  // Three coordinates are configured but one series is fitted, so the count that matters is that
  // of fitted series: holding out a leaves nothing to krige from.
  ok(fit_spatial_piecewise_kriging(forecaster, panel({"a"})));
  EXPECT_EQ(error_of(predict_spatial_piecewise_kriging(forecaster, 1)),
            "residual kriging requires at least two spatial series so each target can be held out");
}

TEST(SpatialPiecewisePredict, NeighborFallback) {
  auto s = settings();
  // c is about 70 away from the others, far beyond the limit of 2, while a and b remain 1 apart.
  // One series without neighbors fails the whole prediction.
  s.coordinates["c"] = {50, 50};
  s.kriging.max_distance = 2.0;
  auto strict = make(s);
  ok(fit_spatial_piecewise_kriging(strict, panel({"a", "b", "c"})));
  EXPECT_EQ(error_of(predict_spatial_piecewise_kriging(strict, 2)), "kriging found 0 neighbors, but min_neighbors is 1");

  s.allow_neighbor_fallback = true;
  auto lenient = make(s);
  ok(fit_spatial_piecewise_kriging(lenient, panel({"a", "b", "c"})));
  const auto result = ok(predict_spatial_piecewise_kriging(lenient, 2));
  // The expected fallback variance is the mean squared deviation of all three last residuals, c's
  // own included, divided by 3 and not 2.
  double mean = 0.0, squares = 0.0;
  for (const auto& [id, r] : lenient.fitted->last_residual_by_series) mean += r / 3.0;
  for (const auto& [id, r] : lenient.fitted->last_residual_by_series) squares += (r - mean) * (r - mean);
  const auto& d = detail_of(result, "c", 2);
  EXPECT_EQ(*d.spatial_correction, 0.0);
  EXPECT_DOUBLE_EQ(*d.kriging_variance, squares / 3.0);
  EXPECT_TRUE(d.selected_neighbors.empty());
  EXPECT_TRUE(d.metadata->find("neighbor_fallback")->as_bool());
  EXPECT_EQ(d.metadata->find("neighbor_count")->as_unsigned(), 0u);
  EXPECT_EQ(d.metadata->find("correction_magnitude")->as_f64(), 0.0);
  EXPECT_FALSE(detail_of(result, "a", 1).metadata->find("neighbor_fallback")->as_bool());
  const auto base = ok(local_forecaster_predict_piecewise_linear_seasonal(lenient.fitted->base, 2));
  const auto& widened = interval_of(result, "c", 2);
  const auto& narrow = interval_of(base, "c", 2);
  // The correction is 0 but its variance is not, so a series without neighbors gets a wider
  // interval than the base model's.
  EXPECT_GT(widened.upper - widened.lower, narrow.upper - narrow.lower);

  // Failures of other kinds are not covered by the fallback.
  s.coordinates["c"] = {0, 0};  // on top of a: a singular system
  // With b held out, a and c share one site. Without a nugget their rows in the kriging matrix are
  // identical, so the system has no unique solution. The distance limit is lifted so that a lack
  // of neighbors cannot be the cause.
  s.kriging.nugget = 0.0;
  s.kriging.max_distance.reset();
  auto singular = make(s);
  ok(fit_spatial_piecewise_kriging(singular, panel({"a", "b", "c"})));
  EXPECT_EQ(error_of(predict_spatial_piecewise_kriging(singular, 1)).find("neighbors"), std::string::npos);
  EXPECT_FALSE(predict_spatial_piecewise_kriging(singular, 1).has_value());
}

TEST(SpatialPiecewisePredict, LogisticGrowthClampsAtTheCap) {
  auto s = settings();
  s.coordinates.erase("c");
  s.piecewise.growth = PiecewiseGrowth::Logistic;
  s.piecewise.cap = 10.0;
  auto forecaster = make(s);
  // a sits just under the cap; b ends far above its trend, so a's correction overshoots.
  std::vector<ForecastRow> rows = piecewise_rows("a", 20, kDay, [](std::size_t i) { return 9.6 + 0.02 * double(i % 3); });
  // b stays near 3 and jumps to 9 on its last day, which leaves a large positive last residual for
  // a to receive.
  const auto b = piecewise_rows("b", 20, kDay, [](std::size_t i) { return i == 19 ? 9.0 : 3.0 + 0.1 * double(i % 2); });
  rows.insert(rows.end(), b.begin(), b.end());
  ok(fit_spatial_piecewise_kriging(forecaster, piecewise_frame(rows)));
  const auto base = ok(local_forecaster_predict_piecewise_linear_seasonal(forecaster.fitted->base, 1));
  // If the uncorrected sum did not pass 10, the clamp would not act and the checks below would
  // prove nothing, so the test stops here in that case.
  ASSERT_GT(base.predictions[0].mean + forecaster.fitted->last_residual_by_series.at("b"), 10.0);
  const auto result = ok(predict_spatial_piecewise_kriging(forecaster, 1));
  EXPECT_EQ(result.predictions[0].mean, 10.0);
  const auto& d = detail_of(result, "a", 1);
  // The reported correction is what remains after clamping, so base mean plus correction still
  // equals the forecast.
  EXPECT_EQ(*d.spatial_correction, 10.0 - base.predictions[0].mean);
  EXPECT_LE(interval_of(result, "a", 1).upper, 10.0);
}

TEST(SpatialPiecewisePredict, KrigedRegressorsCarryTheLastKrigedValue) {
  auto forecaster = make(settings(SpatialPiecewiseKrigingMode::KrigedRegressors));
  // Row 11, the last of 12, is odd, so b has no reading of its own there and the value carried
  // forward for b is a kriged one.
  ok(fit_spatial_piecewise_kriging(forecaster, panel({"a", "b", "c"}, 12, true)));
  const auto result = ok(predict_spatial_piecewise_kriging(forecaster, 3));
  for (const auto& d : result.details) {
    EXPECT_FALSE(d.spatial_correction.has_value());
    EXPECT_FALSE(d.kriging_variance.has_value());
    // This mode makes no residual correction, so the magnitude is null; the neighbor fallback, by
    // contrast, reports a magnitude of 0.
    EXPECT_TRUE(d.metadata->find("correction_magnitude")->is_null());
    // The carried-forward values reach the component report too.
    ASSERT_TRUE(d.component_decomposition.has_value());
    EXPECT_EQ(d.component_decomposition->find("prediction")->as_f64(), *d.base_mean);
  }
  // The same base model given the last training value of each series by hand.
  const auto& training = forecaster.fitted->training_frame;
  auto by_hand = forecaster.fitted->base;
  for (const std::string id : {"a", "b", "c"})
    by_hand.config.future_regressors_by_series[id]["temp"] =
        std::vector<double>(3, series_rows(training, id).back()->covariates.at("temp"));
  const auto expected = ok(local_forecaster_predict_piecewise_linear_seasonal(by_hand, 3));
  for (std::size_t i = 0; i < expected.predictions.size(); ++i)
    EXPECT_EQ(result.predictions[i].mean, expected.predictions[i].mean);

  // Hybrid adds the residual corrections on top.
  auto hybrid = make(settings(SpatialPiecewiseKrigingMode::Hybrid));
  ok(fit_spatial_piecewise_kriging(hybrid, panel({"a", "b", "c"}, 12, true)));
  const auto corrected = ok(predict_spatial_piecewise_kriging(hybrid, 3));
  EXPECT_TRUE(detail_of(corrected, "b", 2).spatial_correction.has_value());
  // Three steps per series in the order a, b, c put b's second step at index 3 + 1 = 4. Hybrid
  // uses the same kriged regressors and base model, so the base means agree exactly.
  EXPECT_EQ(*detail_of(corrected, "b", 2).base_mean, expected.predictions[4].mean);
}

TEST(SpatialPiecewisePredict, IntervalMustContainItsBaseMean) {
  auto forecaster = make(settings());
  ok(fit_spatial_piecewise_kriging(forecaster, panel({"a", "b"})));
  // The interval 5 to 6 is paired with a base mean of 7. Its upper side would be -1, and squaring
  // in the combination would hide that sign, so the case has to be an error.
  const ForecastIntervalPrediction outside{"a", *piecewise_origin().plus_seconds(20 * kDay), 1, "x", 0.8, 5.0, 6.0};
  const std::string key = prediction_key("a", outside.timestamp, 1);
  EXPECT_EQ(error_of(adjust_spatial_interval(outside, {{key, 7.0}}, {}, forecaster, forecaster.fitted->base)),
            fmt::format("base interval for {} does not contain its prediction mean", key));
  EXPECT_EQ(error_of(adjust_spatial_interval(outside, {}, {}, forecaster, forecaster.fitted->base)),
            fmt::format("missing base prediction for spatial interval {}", key));
}

TEST(SpatialPiecewisePredict, SameResultOnAnyPool) {
  auto s = settings(SpatialPiecewiseKrigingMode::Hybrid);
  s.coordinates.clear();
  const auto frame = [] {
    std::vector<ForecastRow> rows;
    for (std::size_t k = 0; k < 12; ++k) {
      const std::string id = std::string("s").append(std::to_string(10 + k));
      const auto series = piecewise_rows(id, 15, kDay, [&](std::size_t i) { return double(k) + 0.2 * double(i) + 0.3 * double((i + k) % 4); },
                                         [&](std::size_t i) { return CovariateMap{{"temp", double((i * k) % 7)}}; });
      rows.insert(rows.end(), series.begin(), series.end());
    }
    return piecewise_frame(std::move(rows));
  }();
  // Integer division gives rows of four, and the 0.1 * k shift breaks the symmetry of the grid, so
  // sites are distinct and fewer distances tie.
  for (std::size_t k = 0; k < 12; ++k)
    s.coordinates[std::string("s").append(std::to_string(10 + k))] = {double(k % 4), double(k / 4) + 0.1 * double(k)};
  auto forecaster = make(s);
  ok(fit_spatial_piecewise_kriging(forecaster, frame));
  expect_same_on_any_pool([&] { return ok(predict_spatial_piecewise_kriging(forecaster, 4)); });
  // Refitting works on a copy, so runs start from the same state. The error pools the residuals of
  // all twelve series, so it depends on all of their fits.
  expect_same_on_any_pool([&] {
    auto refit = forecaster;
    ok(fit_spatial_piecewise_kriging(refit, frame));
    return refit.fitted->fit_diagnostics.find("residual_rmse")->as_f64();
  });
}

}  // namespace
}  // namespace velquarion
