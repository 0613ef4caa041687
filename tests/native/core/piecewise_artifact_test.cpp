// The piecewise-linear seasonal artifact: byte-stable round trips, optional keys, enumeration forms,
// horizon keys, refusals in order, and saves that refuse what loading would refuse.
#include <string>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/forecasting/piecewise/artifact_json.h"
#include "piecewise_support.h"

namespace velquarion {
namespace {

using namespace velquarion::testing;
// Saves and loads the piecewise-linear seasonal model and checks the JSON text itself, not just
// the values read back. Models come either from a checked configuration, with no fitted state, or
// from fitting a small generated frame. Most tests serialize such a model, edit the text or the
// copied model in one place, and look at what the loader or the saver answers. Text edits go
// through replaced, so they depend on the exact key order and number format that saving produces.
constexpr std::int64_t kDay = 86400;

// Fills the optional parts of the configuration so the round trip has more than defaults to carry.
// The horizons are listed as 10 before 2 to test the written order, the changepoint has a fraction
// of a second, and x has three future values, enough for the three-step forecast.
PiecewiseLinearSeasonalConfig rich_config() {
  PiecewiseLinearSeasonalConfig c;
  c.changepoints = 3;
  c.events = {{"sale", *piecewise_origin().plus_seconds(5 * kDay + 1), -1, 2}};
  c.custom_seasonalities = {{"month", 30.5, 2, PiecewiseComponentMode::Additive, std::nullopt, 0.2}};
  c.extra_regressors = {"x"};
  c.future_regressors = {{"x", {1.0, 2.0, 3.0}}};
  c.trend_adjustments = {{10, 1.1}, {2, 1.05}};
  c.trend_adjustments_by_series = {{"a", {{3, 1.2}}}};
  c.interval_levels = {0.8};
  c.changepoint_timestamps = {Timestamp::from_raw(piecewise_origin().raw_seconds() + 4 * kDay, 250'000'000).value()};
  c.cap = 100.0;
  return c;
}

// Twenty daily rows with a trend, a four-day pattern and the covariate x, which the configuration
// names as a regressor. The covariate cycles through 0, 0.5 and 1.
ForecastFrame rich_frame() {
  return piecewise_frame(piecewise_rows("a", 20, kDay, [](std::size_t i) { return 3.0 + 0.7 * double(i) + double(i % 4); },
                                        [](std::size_t i) { return CovariateMap{{"x", double(i % 3) * 0.5}}; }));
}

// Changes the first occurrence only. If the text is not found, the failure is recorded and the
// input comes back unchanged, so a renamed key cannot let an edited case pass unnoticed.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(PiecewiseArtifact, RoundTripsGiveIdenticalBytes) {
  const auto unfitted = ok(checked_piecewise_config(rich_config()));
  const std::string unfitted_text = ok(serialize_piecewise_artifact(unfitted));
  // Comparing the literal beginning and end fixes the key order and spacing, which a comparison of
  // parsed values would not notice.
  EXPECT_TRUE(unfitted_text.starts_with(
      R"({"kind":"velquarion_piecewise_linear_seasonal","schema_version":1,"model":{"config":{"growth":"Linear",)"));
  EXPECT_TRUE(unfitted_text.ends_with(R"("fitted":null}})"));
  // Horizon keys are strings in JSON but are written in numeric order; sorted as text, "10" would
  // come before "2".
  EXPECT_NE(unfitted_text.find(R"("trend_adjustments":{"2":1.05,"10":1.1})"), std::string::npos);
  // This value is above the signed 64-bit maximum and has more digits than a double keeps, so it
  // survives only as an unsigned 64-bit integer.
  EXPECT_NE(unfitted_text.find(R"("uncertainty_seed":14172296343723622691)"), std::string::npos);
  EXPECT_NE(unfitted_text.find(R"("changepoint_timestamps":["2024-01-05T00:00:00.250"])"), std::string::npos);
  const auto reread = ok(load_piecewise_artifact_json(unfitted_text));
  EXPECT_EQ(reread, unfitted);
  EXPECT_EQ(ok(serialize_piecewise_artifact(reread)), unfitted_text);

  const auto fitted = fitted_piecewise(rich_config(), rich_frame());
  const std::string fitted_text = ok(serialize_piecewise_artifact(fitted));
  const auto loaded = ok(load_piecewise_artifact_json(fitted_text));
  EXPECT_EQ(ok(serialize_piecewise_artifact(loaded)), fitted_text);
  // Equal text shows that the state was kept; equal forecasts show that the loaded model also
  // computes the same results from it.
  EXPECT_EQ(ok(loaded.predict(3)), ok(fitted.predict(3)));
}

TEST(PiecewiseArtifact, OptionalKeysAndEnumerationForms) {
  const std::string text = ok(serialize_piecewise_artifact(ok(checked_piecewise_config(PiecewiseLinearSeasonalConfig{}))));
  // A missing fitted key reads the same as null: a model without fitted state.
  const auto without_fitted = replaced(text, R"(,"fitted":null)", "");
  EXPECT_FALSE(ok(load_piecewise_artifact_json(without_fitted)).fitted.has_value());
  const auto without_optional = replaced(replaced(text, R"("cap":null,)", ""), R"("event_mode":null,)", "");
  const auto read = ok(load_piecewise_artifact_json(without_optional));
  EXPECT_FALSE(read.config.cap.has_value());
  EXPECT_FALSE(read.config.event_mode.has_value());
  // The floor has a default in the configuration, yet its key is required in the file. Keys that
  // may be null can be left out; this one cannot.
  const auto without_floor = replaced(text, R"("floor":0.0,)", "");
  EXPECT_NE(error_of(load_piecewise_artifact_json(without_floor)).find("missing field `floor`"), std::string::npos);
  EXPECT_TRUE(error_of(load_piecewise_artifact_json(without_floor)).starts_with("failed to parse piecewise linear seasonal artifact: "));
  // An enumeration value may be a plain string or an object with the name as its single key and
  // null as its value. Names are case-sensitive, so "flat" is refused below.
  const auto flat = replaced(text, R"("growth":"Linear")", R"("growth":{"Flat":null})");
  EXPECT_EQ(ok(load_piecewise_artifact_json(flat)).config.growth, PiecewiseGrowth::Flat);
  const auto lower = replaced(text, R"("growth":"Linear")", R"("growth":"flat")");
  EXPECT_TRUE(error_of(load_piecewise_artifact_json(lower)).starts_with("failed to parse piecewise linear seasonal artifact: "));
  // The key "3" is read back as the number 3; a negative horizon is refused as a key.
  const auto horizons = replaced(text, R"("trend_adjustments":{})", R"("trend_adjustments":{"3":1.05})");
  EXPECT_EQ(ok(load_piecewise_artifact_json(horizons)).config.trend_adjustments, (HorizonMultipliers{{3, 1.05}}));
  EXPECT_FALSE(load_piecewise_artifact_json(replaced(text, R"("trend_adjustments":{})", R"("trend_adjustments":{"-3":1.0})")).has_value());
}

TEST(PiecewiseArtifact, RefusalsInOrder) {
  const std::string text = ok(serialize_piecewise_artifact(ok(checked_piecewise_config(PiecewiseLinearSeasonalConfig{}))));
  // Anything but whitespace after the closing brace is refused, so a file with text appended is
  // not accepted by its valid first part.
  EXPECT_TRUE(error_of(load_piecewise_artifact_json(text + "x")).starts_with("failed to parse piecewise linear seasonal artifact: "));
  EXPECT_TRUE(load_piecewise_artifact_json(text + " \n").has_value());
  // The kind is looked at before the version, the version before the configuration.
  const auto other = replaced(replaced(text, "velquarion_piecewise_linear_seasonal", "velquarion_naive"),
                              R"("schema_version":1)", R"("schema_version":2)");
  EXPECT_EQ(error_of(load_piecewise_artifact_json(other)), "unsupported piecewise linear seasonal artifact kind \"velquarion_naive\"");
  // The version is wrong together with a configuration value that breaks its rule. The version
  // must answer first, since the rules apply to a schema the loader knows.
  const auto version = replaced(replaced(text, R"("schema_version":1)", R"("schema_version":2)"), R"("huber_delta":1.345)",
                                R"("huber_delta":0.0)");
  EXPECT_EQ(error_of(load_piecewise_artifact_json(version)), "unsupported piecewise linear seasonal artifact schema_version 2");
  const auto rule = replaced(text, R"("huber_delta":1.345)", R"("huber_delta":0.0)");
  EXPECT_EQ(error_of(load_piecewise_artifact_json(rule)), "huber_delta must be a finite positive value");
}

TEST(PiecewiseArtifact, FittedStateWithoutHistoryKeysAndHandWrittenGuards) {
  const auto fitted = fitted_piecewise(rich_config(), rich_frame());
  // Clearing both members makes them serialize as null and an empty object; cutting those keys
  // from the text then leaves fitted state that lacks them entirely. Loading must treat the absent
  // keys as the same empty values.
  auto stripped = fitted;
  stripped.fitted->history_frame.reset();
  stripped.fitted->anchor_timestamp_by_series.clear();
  std::string text = ok(serialize_piecewise_artifact(stripped));
  text = replaced(text, R"(,"history_frame":null,"anchor_timestamp_by_series":{})", "");
  const auto read = ok(load_piecewise_artifact_json(text));
  EXPECT_FALSE(read.fitted->history_frame.has_value());
  EXPECT_TRUE(read.fitted->anchor_timestamp_by_series.empty());

  // The fitted state is checked against the configuration and the series set: short
  // coefficients, a ragged covariance and rows of a series without state are refused.
  const std::size_t columns = fitted.fitted->series.at("a").coefficients.size();
  auto short_coefficients = fitted;
  // Only the list is cut to 3; feature_count keeps its old value, which is why the message shows
  // two different numbers.
  short_coefficients.fitted->series.at("a").coefficients.resize(3);
  EXPECT_EQ(error_of(load_piecewise_artifact_json(ok(serialize_piecewise_artifact(short_coefficients)))),
            fmt::format("piecewise linear seasonal artifact series \"a\" has 3 coefficients and feature_count {}, but "
                        "its design under the config and its changepoints has {} columns",
                        columns, columns));
  auto ragged = fitted;
  ragged.fitted->series.at("a").coefficient_covariance.resize(2);
  // The guard looks at the untouched model, since the copy has just been resized and is never
  // empty. Without a covariance in the fit there is nothing ragged to check.
  if (!fitted.fitted->series.at("a").coefficient_covariance.empty()) {
    EXPECT_EQ(error_of(load_piecewise_artifact_json(ok(serialize_piecewise_artifact(ragged)))),
              fmt::format("piecewise linear seasonal artifact series \"a\" has a coefficient_covariance that is not {} x {}",
                          columns, columns));
  }
  auto orphan_rows = fitted;
  // The history frame still holds the rows of "a", so the frame and the fitted series no longer
  // agree.
  orphan_rows.fitted->series.erase("a");
  EXPECT_EQ(error_of(load_piecewise_artifact_json(ok(serialize_piecewise_artifact(orphan_rows)))),
            "piecewise linear seasonal artifact frame has rows of series \"a\" without fitted state");
}

TEST(PiecewiseArtifact, SavesRefuseWhatLoadingRefuses) {
  auto c = PiecewiseLinearSeasonalConfig{};
  // The configuration check lets a NaN cap through, so saving has to catch it: JSON has no NaN,
  // and a null in its place would read back as no cap at all.
  c.cap = std::nan("");
  EXPECT_EQ(error_of(serialize_piecewise_artifact(ok(checked_piecewise_config(c)))),
            "failed to serialize piecewise linear seasonal artifact: config.cap must be finite");
  ForecastFrameMetadata metadata;
  metadata.allow_missing_targets = true;
  // Row 2 has no target, which the metadata permits, so the fit accepts the frame and keeps the
  // gap in its history.
  const auto frame = piecewise_frame(piecewise_rows("a", 6, kDay, [](std::size_t i) { return i == 2 ? std::nan("") : double(i); }),
                                     ForecastFrequency::Daily, metadata);
  // A missing period stays in the history frame, written as null and read back as missing; the
  // same value where the frame allows none could not be read back, and is refused.
  const auto fitted = fitted_piecewise(unpenalised_config(), frame);
  const std::string text = ok(serialize_piecewise_artifact(fitted));
  EXPECT_EQ(ok(serialize_piecewise_artifact(ok(load_piecewise_artifact_json(text)))), text);
  auto disallowed = fitted;
  // Turning off the permission after fitting leaves the NaN in row 2 without a readable form. The
  // message gives the full path to the value, counting rows from 0.
  disallowed.fitted->history_frame->metadata.allow_missing_targets = false;
  EXPECT_EQ(error_of(serialize_piecewise_artifact(disallowed)),
            "failed to serialize piecewise linear seasonal artifact: fitted.history_frame.rows[2].target must be finite");
  auto broken = ok(checked_piecewise_config(PiecewiseLinearSeasonalConfig{}));
  // Set after the configuration was checked, so the earlier check never saw it; saving applies the
  // rule again before writing.
  broken.config.huber_delta = -1.0;
  EXPECT_EQ(error_of(serialize_piecewise_artifact(broken)),
            "failed to serialize piecewise linear seasonal artifact: huber_delta must be a finite positive value");
}

}  // namespace
}  // namespace velquarion
