// The kriging forecaster: leave-one-series-out predictions, construction and fit checks in their
// order, and the metadata.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/forecasting/local/kriging_forecaster.h"
#include "core/utilities/kriging.h"
#include "forecasting_local_support.h"

namespace velquarion {
namespace {

using testing::error_of;
using testing::means_of;
using testing::ok;
using testing::panel_frame;

// Three points with equal spacing, b halfway between a and c. The symmetry check below depends on
// this layout.
const KrigingCoordinates kLine{{"a", {0, 0}}, {"b", {1, 0}}, {"c", {2, 0}}};

TEST(KrigingForecaster, LeavesEachSeriesOut) {
  KrigingForecaster model = ok(kriging_forecaster_new(kLine, default_kriging_forecaster_config(), "cpu"));
  EXPECT_EQ(error_of(kriging_forecaster_predict(model, 0)), "forecast horizon must be positive");
  EXPECT_EQ(error_of(kriging_forecaster_predict(model, 1)), "forecaster must be fitted before predict");
  // The first row is 5 in each series and only the last one differs, so a forecast that used
  // earlier rows would miss the expected values.
  ASSERT_TRUE(kriging_forecaster_fit(model, panel_frame({{"a", {5, 1}}, {"b", {5, 2}}, {"c", {5, 3}}})));
  const ForecastResult result = ok(kriging_forecaster_predict(model, 2));

  // Each entry is x, y and value: the last targets of b and c at their coordinates. The 1 of
  // series a is left out, since a is the target.
  const std::vector<KrigingObservation> others{{1, 0, 2}, {2, 0, 3}};
  const std::vector<KrigingTarget> target{{0, 0}};
  // The expected value comes from the kriging routine itself with the same configuration, which
  // allows an exact comparison below.
  const double expected_a =
      ok(ordinary_kriging_predict_many(others, target, default_kriging_forecaster_config(), "cpu"))[0].prediction;
  // Kriging works across space and not time, so both horizons repeat one value.
  EXPECT_EQ(means_of(result, "a"), (std::vector<double>{expected_a, expected_a}));
  // Points a and c lie equally far from b and get equal weights: (1 + 3) / 2 = 2. The tolerance
  // allows for rounding in the solver.
  EXPECT_NEAR(means_of(result, "b")[0], 2.0, 1e-9);  // from a and c alone, by symmetry
  // Index 1 is the second step of series a, whose history ends on January 2.
  EXPECT_EQ(result.predictions[1].timestamp, *Timestamp::from_date(2024, 1, 4));
  EXPECT_EQ(result.predictions[1].model, "kriging");
}

TEST(KrigingForecaster, ChecksInOrder) {
  OrdinaryKrigingConfig bad = default_kriging_forecaster_config();
  bad.range = 0.0;
  // The coordinates are empty as well, so this shows that the configuration is checked before
  // them.
  EXPECT_EQ(error_of(kriging_forecaster_new({}, bad, "cpu")), "range must be positive and finite");
  EXPECT_EQ(error_of(kriging_forecaster_new({}, default_kriging_forecaster_config(), "cpu")),
            "kriging coordinates must not be empty");
  EXPECT_EQ(error_of(kriging_forecaster_new({{"a", {0, 0}}, {"n", {std::nan(""), 0}}}, default_kriging_forecaster_config(), "cpu")),
            "kriging coordinate for series n must be finite");
  EXPECT_NE(error_of(kriging_forecaster_new(kLine, default_kriging_forecaster_config(), "nope")).find("unknown compute backend"),
            std::string::npos);

  KrigingForecaster model = ok(kriging_forecaster_new(kLine, default_kriging_forecaster_config(), "cpu"));
  // Series a comes first and sets the expected cutoff of January 2; b ends a day earlier and is
  // the one named.
  EXPECT_EQ(error_of(kriging_forecaster_fit(model, panel_frame({{"a", {1, 2}}, {"b", {1}}}))),
            "kriging requires a common panel cutoff timestamp; series b ends at 2024-01-01 00:00:00, expected "
            "2024-01-02 00:00:00");
  // Both series end on the same day, so the cutoff check passes and the missing coordinate is
  // reached.
  EXPECT_EQ(error_of(kriging_forecaster_fit(model, panel_frame({{"a", {1}}, {"z", {1}}}))),
            "missing kriging coordinate for series z");
  // A single series can be fitted. The refusal comes at predict, where leaving it out leaves no
  // observations.
  ASSERT_TRUE(kriging_forecaster_fit(model, panel_frame({{"a", {1}}})));
  EXPECT_EQ(error_of(kriging_forecaster_predict(model, 1)), "kriging leave-one-out requires at least two observations");
}

TEST(KrigingForecaster, Metadata) {
  const KrigingForecaster model = ok(kriging_forecaster_new(kLine, default_kriging_forecaster_config(), "cpu"));
  const JsonValue metadata = kriging_forecaster_metadata(model);
  EXPECT_EQ(metadata.find("variogram_model")->as_string(), "Exponential");
  EXPECT_EQ(metadata.find("drift")->as_string(), "Ordinary");
  // find is dereferenced, so an unset limit has to be present as a JSON null and not dropped.
  EXPECT_TRUE(metadata.find("max_neighbors")->is_null());
  EXPECT_TRUE(metadata.find("max_distance")->is_null());
  // The model is still unfitted, so the 3 counts the coordinates and not the series of a panel.
  EXPECT_EQ(metadata.find("series_count")->as_unsigned(), 3u);
  EXPECT_EQ(metadata.find("target_policy")->as_string(), "leave_one_series_out");
  EXPECT_EQ(metadata.find("backend")->find("requested")->as_string(), "cpu");
  EXPECT_EQ(metadata.find("nugget")->as_float(), 1e-9);
}

}  // namespace
}  // namespace velquarion
