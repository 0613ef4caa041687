// The fuzz driver's entries for the forecasting core: the frame JSON a forecaster keeps of its
// training data, the forecast result documents (records document and struct form), and the
// timestamp and frequency texts callers give, and the piecewise-linear seasonal artifact. Seeds are written by the library's own writers; a
// loaded frame is queried, validated and, when valid and small, forecast from; a loaded result is
// written in both forms and must read back; a timestamp must read back from each of its texts; a
// loaded piecewise artifact, or naive or seasonal naive state, predicts finitely (the naive states
// every series of their frame) or is refused, and must save and load back the same.
#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/forecasting/frame.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/frame_json.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/lag/feature_config.h"
#include "core/forecasting/lag/forecaster.h"
#include "core/forecasting/local/local_state_json.h"
#include "core/forecasting/local/naive.h"
#include "core/forecasting/piecewise/artifact_json.h"
#include "core/forecasting/piecewise/components.h"
#include "core/forecasting/piecewise/design.h"
#include "core/forecasting/piecewise/forecaster.h"
#include "core/forecasting/piecewise/posterior_reports.h"
#include "core/forecasting/result.h"
#include "core/forecasting/result_document.h"
#include "core/forecasting/result_json.h"
#include "core/forecasting/timestamp.h"
#include "fuzz/loaders.h"
#include "json/json.h"

namespace velquarion::fuzz {
namespace {

// Larger valid frames are still queried and validated; fitting on them would only slow the run.
constexpr std::size_t kMaxForecastRows = 160;
constexpr std::uint64_t kHorizon = 3;

Timestamp at(const DateTimeFields& fields) {
  const std::optional<Timestamp> timestamp = Timestamp::from_fields(fields);
  if (!timestamp) fault("fuzz seed timestamp is not representable");
  return *timestamp;
}

std::vector<ForecastRow> steps(const std::string& id, Timestamp start, ForecastFrequency frequency, std::size_t n,
                               bool covariates) {
  std::vector<ForecastRow> rows;
  for (std::size_t k = 0; k < n; ++k) {
    const auto t = start.plus_seconds(frequency_step_seconds(frequency) * static_cast<std::int64_t>(k));
    if (!t) fault("fuzz seed timestamp is not representable");
    CovariateMap values;
    if (covariates) values = {{"price", 1.5 + static_cast<double>(k % 3)}, {"promo", static_cast<double>(k % 2)}};
    rows.push_back({id, *t, 10.0 + static_cast<double>(k % 7) - 0.25 * static_cast<double>(k), std::move(values)});
  }
  return rows;
}

std::vector<ForecastFrame> seed_frames() {
  std::vector<ForecastRow> panel = steps("north", at({2024, 1, 1}), ForecastFrequency::Daily, 14, true);
  for (ForecastRow& row : steps("south", at({2024, 1, 3}), ForecastFrequency::Daily, 12, true)) panel.push_back(row);
  ForecastFrameMetadata metadata;
  metadata.timestamp_col = "ds";
  metadata.target_col = std::string("y");
  metadata.series_id_col = "store";
  metadata.known_future_covariates = {"promo"};
  metadata.historical_covariates = {"price"};

  // One series with a fractional start second. (A missing target is written as null, which the
  // reader refuses, so no seed holds one.)
  std::vector<ForecastRow> hourly = steps("", at({2023, 12, 31, 20, 0, 0, 250'000'000}), ForecastFrequency::Hourly, 10,
                                          false);
  for (ForecastRow& row : hourly) row.series_id = std::string(kSingleSeriesId);
  ForecastFrameMetadata missing;
  missing.allow_missing_targets = true;

  std::vector<ForecastRow> weekly = steps("w", at({-1, 2, 3}), ForecastFrequency::Weekly, 8, false);
  weekly.erase(weekly.begin() + 3);
  ForecastFrameMetadata irregular;
  irregular.allow_irregular = true;

  return {seed_value(validate_forecast_frame(std::move(panel), ForecastFrequency::Daily, metadata), "panel frame"),
          seed_value(validate_forecast_frame(std::move(hourly), ForecastFrequency::Hourly, missing), "hourly frame"),
          seed_value(validate_forecast_frame(std::move(weekly), ForecastFrequency::Weekly, irregular), "weekly frame")};
}

std::vector<std::string> frame_seeds() {
  std::vector<std::string> seeds;
  for (const ForecastFrame& frame : seed_frames()) {
    std::string text;
    write_forecast_frame_json(text, frame);
    seeds.push_back(std::move(text));
  }
  return seeds;
}

// The read-only queries, which stay in bounds on any frame.
void query_frame(const ForecastFrame& frame) {
  for (const std::string& id : series_ids_of_frame(frame)) (void)series_rows(frame, id);
  (void)has_named_series(frame);
  (void)group_rows_by_series(frame.rows);
  (void)forecast_frame_metadata_json(frame);
}

GlobalLagForecaster lag_forecaster() {
  LagFeatureConfig features = default_lag_feature_config();
  features.lags = {1, 2};
  features.rolling_mean_windows = {3};
  features.calendar_features = {CalendarFeature::of(CalendarFeature::Kind::DayOfWeek),
                                CalendarFeature::of(CalendarFeature::Kind::ElapsedIndex)};
  TrainingConfig booster = default_training_config();
  booster.n_estimators = 3;
  booster.min_samples_leaf = 1;
  booster.max_depth = 2;
  return seed_value(build_lag_model_config(std::move(features), std::move(booster), LagTargetMode::level(), 4, "cpu"),
                    "lag forecaster");
}

// A forecast result's records document, when written, reads back the same predictions; the
// intervals may move to the levels their suffixes hold, after which a second trip changes nothing.
Outcome documents_read_back(const ForecastResult& result) {
  auto document = forecast_result_to_json(result);
  if (!document) return Verdict::Refused;
  auto back = forecast_result_from_json(*document);
  if (!back) return broken("a written result document does not read back: {}", back.error().display());
  if (back->predictions != result.predictions) return broken("a written result document reads back other predictions");
  auto again = forecast_result_to_json(*back);
  if (!again) return broken("a result read from a document does not write one: {}", again.error().display());
  auto twice = forecast_result_from_json(*again);
  if (!twice || !(*twice == *back)) return broken("a result document read back twice changes");
  return Verdict::Loaded;
}

// As a forecaster that keeps its training frame: the frame is queried, validated again and, when
// valid, fitted on and forecast from. Refusals of the validation or the fit are ordinary.
Outcome use_frame(const ForecastFrame& frame) {
  query_frame(frame);
  if (auto valid = validate_forecast_frame(frame.rows, frame.frequency, frame.metadata)) {
    query_frame(*valid);
    if (valid->rows.size() <= kMaxForecastRows) {
      GlobalLagForecaster forecaster = lag_forecaster();
      if (lag_forecaster_fit(forecaster, *valid)) {
        (void)write_json(lag_forecaster_metadata(forecaster));
        if (auto forecast = lag_forecaster_predict(forecaster, kHorizon)) VQ_TRY_VOID(documents_read_back(*forecast));
      }
    }
  }
  return rewrites_equal(frame, "frame");
}

Outcome load_frame(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto frame = read_json<ForecastFrame>(text);
  if (!frame) return Verdict::Refused;
  return use_frame(*frame);
}

std::vector<ForecastResult> seed_results() {
  const Timestamp noon = at({2024, 3, 1, 12});
  const Timestamp fraction = at({2024, 3, 1, 13, 0, 0, 250'000'000});
  const std::vector<ForecastPrediction> predictions = {
      {"a", noon, 1, "lag", 1.0 / 3.0}, {"a", fraction, 2, "lag", 1e300}, {"b", noon, 1, "lag", -0.0}};
  std::vector<ForecastIntervalPrediction> intervals;
  for (const ForecastPrediction& p : predictions) {
    for (const double level : {0.05, 0.5, 0.975}) {
      intervals.push_back({p.series_id, p.timestamp, p.horizon, p.model, level, p.mean - level, p.mean + level});
    }
  }
  ForecastPredictionDetail detail{"a", noon, 1, "lag", 0.25, -0.5, 2.0, {"b", "c"}, std::nullopt, std::nullopt};
  detail.component_decomposition = seed_value(parse_json(R"({"trend":1.5,"season":[-1,2e-9]})"), "component value");
  detail.metadata = seed_value(parse_json(R"({"note":"\u00e9","n":18446744073709551615,"ok":true,"x":null})"),
                               "metadata value");
  ForecastPredictionDetail sparse{"b", noon, 1, "lag", std::nullopt, 1.0, std::nullopt, {}, std::nullopt, std::nullopt};
  return {seed_value(forecast_result_from_predictions(predictions), "predictions"),
          seed_value(forecast_result_attach_intervals(predictions, intervals), "intervals"),
          seed_value(forecast_result_details(predictions, intervals, {detail, sparse}), "details")};
}

std::vector<std::string> result_seeds() {
  std::vector<std::string> seeds;
  for (const ForecastResult& result : seed_results()) {
    seeds.push_back(seed_value(forecast_result_to_json(result), "result document"));
    seeds.push_back(write_json(result));
  }
  return seeds;
}

// As the result class: its columns, its records document, and the struct form, which keeps
// everything and must read back equal.
Outcome load_result(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto result = forecast_result_from_json(text);
  if (!result) return Verdict::Refused;
  (void)forecast_result_to_columns(*result);
  // A document refused for its levels is no broken contract; the struct form still holds them.
  VQ_TRY_VOID(documents_read_back(*result));
  auto again = forecast_result_from_json(write_json(*result));
  if (!again) return broken("a written result does not read back: {}", again.error().display());
  if (!(*again == *result)) return broken("a written result reads back different");
  return Verdict::Loaded;
}

std::vector<std::string> time_text_seeds() {
  std::vector<std::string> seeds;
  for (const DateTimeFields& fields : std::array<DateTimeFields, 4>{{{2024, 3, 1, 13, 0, 0, 0},
                                                                     {2024, 2, 29, 23, 59, 60, 500'000'000},
                                                                     {-44, 3, 15, 12, 30, 5, 123'456},
                                                                     {10000, 1, 1, 0, 0, 0, 7}}}) {
    seeds.push_back(format_record_timestamp(at(fields)));
    seeds.push_back(format_display_timestamp(at(fields)));
  }
  for (const char* text : {"2024-01-05 07:30", "2024-1-5", " 2024-01-05t07:30:00.5+05:30 ", "2024-01-05T07:30:00Z"}) {
    seeds.emplace_back(text);
  }
  for (const ForecastFrequency frequency : {ForecastFrequency::Hourly, ForecastFrequency::Daily}) {
    seeds.emplace_back(frequency_word(frequency));
  }
  return seeds;
}

// A timestamp read from either parser reads back from its record and display texts, and from
// its fields; a frequency word read back from its own word.
Outcome load_time_text(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  std::vector<Timestamp> read;
  if (auto caller = parse_forecast_timestamp(text)) read.push_back(*caller);
  if (auto record = read_record_timestamp(text)) read.push_back(*record);
  for (const Timestamp& t : read) {
    const std::string record = format_record_timestamp(t);
    const auto strict = read_record_timestamp(record);
    if (!strict || *strict != t) return broken("the record text {} does not read back", record);
    for (const std::string& form : {record, format_display_timestamp(t)}) {
      const auto caller = parse_forecast_timestamp(form);
      if (!caller || *caller != t) return broken("the caller parser does not read back {}", form);
    }
    const std::optional<Timestamp> from_fields = Timestamp::from_fields(t.fields());
    if (!from_fields || *from_fields != t) return broken("the fields of {} do not rebuild it", record);
  }
  const auto frequency = parse_forecast_frequency(text);
  if (frequency) {
    const auto again = parse_forecast_frequency(frequency_word(*frequency));
    if (!again || *again != *frequency) return broken("the frequency word {} does not read back", frequency_word(*frequency));
  }
  return read.empty() && !frequency ? Verdict::Refused : Verdict::Loaded;
}

// A loaded state's forecast holds finite numbers only (means and interval bounds).
Outcome forecast_is_finite(const ForecastResult& forecast, std::string_view what) {
  for (const ForecastPrediction& p : forecast.predictions) {
    if (!std::isfinite(p.mean)) return broken("a loaded {} forecasts a non-finite mean", what);
  }
  for (const ForecastIntervalPrediction& i : forecast.intervals) {
    if (!std::isfinite(i.lower) || !std::isfinite(i.upper)) return broken("a loaded {} forecasts a non-finite interval", what);
  }
  return Verdict::Loaded;
}

std::vector<std::string> piecewise_seeds() {
  PiecewiseLinearSeasonalConfig rich;
  rich.changepoints = 3;
  rich.events = {{"sale", at({2024, 1, 6, 0, 0, 1}), -1, 2}};
  rich.custom_seasonalities = {{"month", 30.5, 2, PiecewiseComponentMode::Additive, std::nullopt, 0.2}};
  rich.trend_adjustments = {{10, 1.1}, {2, 1.05}};
  rich.trend_adjustments_by_series = {{"a", {{3, 1.2}}}};
  rich.interval_levels = {0.8};
  rich.changepoint_timestamps = {at({2024, 1, 5, 0, 0, 0, 250'000'000})};
  rich.cap = 100.0;
  PiecewiseLinearSeasonalConfig quantiles;
  quantiles.changepoints = 2;
  quantiles.quantile_levels = {0.1, 0.9};
  quantiles.uncertainty_samples = 20;

  std::vector<ForecastRow> rows = steps("a", at({2024, 1, 1}), ForecastFrequency::Daily, 20, false);
  for (ForecastRow& row : steps("b", at({2024, 1, 4}), ForecastFrequency::Daily, 16, false)) rows.push_back(row);
  const ForecastFrame frame =
      seed_value(validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}), "piecewise frame");

  std::vector<std::string> seeds;
  seeds.push_back(seed_value(serialize_piecewise_artifact(seed_value(checked_piecewise_config(rich), "piecewise config")),
                             "unfitted piecewise artifact"));
  for (const PiecewiseLinearSeasonalConfig& config : {PiecewiseLinearSeasonalConfig{}, rich, quantiles}) {
    PiecewiseLinearSeasonalForecaster forecaster = seed_value(checked_piecewise_config(config), "piecewise config");
    seed_value(local_forecaster_fit_piecewise_linear_seasonal(forecaster, frame), "piecewise fit");
    seeds.push_back(seed_value(serialize_piecewise_artifact(forecaster), "fitted piecewise artifact"));
    if (&config == &rich) {
      // The state in its array form, ending after the series map.
      const std::string& text = seeds.back();
      const auto& state = *forecaster.fitted;
      seeds.push_back(text.substr(0, text.find(R"("fitted":)")) + R"("fitted":[)" +
                      write_json(state.frame, JsonStyle::Compact) + "," + write_json(state.series, JsonStyle::Compact) +
                      "]}}");
    }
  }
  return seeds;
}

// As the forecaster class after a load: a forecast (which may refuse a state it cannot forecast
// from), then a save, which must not refuse what the load accepted and must load back the same.
// The most samples a fuzzed artifact may ask the samples report for (its text grows with them).
constexpr std::uint64_t kReportSamples = 64;

Outcome load_piecewise(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto forecaster = load_piecewise_artifact_json(text);
  if (!forecaster) return Verdict::Refused;
  if (forecaster->fitted) {
    // Predict takes one product over the design columns and reads the history of fitted series only.
    for (const auto& [id, series] : forecaster->fitted->series) {
      auto layout = piecewise_design_layout(forecaster->config, series.changepoints.size());
      if (!layout || layout->columns != series.coefficients.size())
        return broken("series {} was loaded with coefficients that do not match its design", id);
    }
    if (forecaster->fitted->history_frame)
      for (const ForecastRow& row : forecaster->fitted->history_frame->rows)
        if (!forecaster->fitted->series.contains(row.series_id))
          return broken("history rows of series {} without fitted state were loaded", row.series_id);
  }
  if (forecaster->fitted) {
    if (auto forecast = local_forecaster_predict_piecewise_linear_seasonal(*forecaster, kHorizon)) {
      VQ_TRY_VOID(forecast_is_finite(*forecast, "piecewise artifact"));
      (void)forecast_result_to_columns(*forecast);
    }
    // The reports read the same state; each may refuse it, none may break.
    (void)piecewise_components_json_text(*forecaster, kHorizon);
    (void)piecewise_history_components_json_text(*forecaster);
    (void)piecewise_quantiles_json_text(*forecaster, kHorizon, std::nullopt);
    if (forecaster->config.uncertainty_samples <= kReportSamples) (void)piecewise_samples_json_text(*forecaster, kHorizon);
  }
  (void)write_json(forecaster->metadata(), JsonStyle::Compact);
  auto saved = serialize_piecewise_artifact(*forecaster);
  if (!saved) return broken("a loaded piecewise artifact does not save: {}", saved.error().display());
  auto again = load_piecewise_artifact_json(*saved);
  if (!again) return broken("a saved piecewise artifact does not load: {}", again.error().display());
  auto resaved = serialize_piecewise_artifact(*again);
  if (!resaved || *resaved != *saved) return broken("a saved piecewise artifact loads back different");
  return Verdict::Loaded;
}

// A daily two-series frame long enough for the seasonal seeds.
ForecastFrame local_frame() {
  std::vector<ForecastRow> rows = steps("a", at({2024, 1, 1}), ForecastFrequency::Daily, 15, false);
  for (ForecastRow& row : steps("b", at({2024, 1, 4}), ForecastFrequency::Daily, 9, false)) rows.push_back(row);
  return seed_value(validate_forecast_frame(std::move(rows), ForecastFrequency::Daily, {}), "local frame");
}

std::vector<std::string> naive_seeds() {
  NaiveForecaster fitted;
  seed_value(fitted.fit(local_frame()), "naive fit");
  return {naive_forecaster_to_json(NaiveForecaster{}), naive_forecaster_to_json(fitted)};
}

std::vector<std::string> seasonal_naive_seeds() {
  std::vector<std::string> seeds;
  for (const std::uint64_t season : {1, 7}) {
    SeasonalNaiveForecaster model = seed_value(new_seasonal_naive_settings(season), "seasonal naive settings");
    seeds.push_back(seasonal_naive_forecaster_to_json(model));
    seed_value(model.fit(local_frame()), "seasonal naive fit");
    seeds.push_back(seasonal_naive_forecaster_to_json(model));
  }
  return seeds;
}

// As the Python classes after a load: a fitted state forecasts (the reader refuses what predict
// could not use), and a save loads back equal. A state with no series at all is read, and its
// forecast refused as empty: a clean refusal, so not held against the reader.
template <class Model>
Outcome use_local(const Model& model, std::string (*write)(const Model&), Result<Model, CoreError> (*read)(std::string_view)) {
  if (model.fitted && !model.fitted->history_by_series.empty()) {
    auto forecast = model.predict(kHorizon);
    if (!forecast) return broken("a loaded local state does not forecast: {}", forecast.error().display());
    VQ_TRY_VOID(forecast_is_finite(*forecast, "local state"));
    // Every series of the frame is forecast: none is dropped in silence.
    std::set<std::string_view> series;
    for (const ForecastRow& row : model.fitted->frame.rows) series.insert(row.series_id);
    if (forecast->predictions.size() != series.size() * kHorizon) {
      return broken("a loaded local state forecasts {} values for {} series of its frame", forecast->predictions.size(),
                    series.size());
    }
  }
  const std::string text = write(model);
  auto again = read(text);
  if (!again) return broken("a written local state does not read back: {}", again.error().display());
  if (write(*again) != text) return broken("a written local state reads back different");
  return Verdict::Loaded;
}

Outcome load_naive(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto model = naive_forecaster_from_json(text);
  if (!model) return Verdict::Refused;
  return use_local(*model, naive_forecaster_to_json, naive_forecaster_from_json);
}

Outcome load_seasonal_naive(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto model = seasonal_naive_forecaster_from_json(text);
  if (!model) return Verdict::Refused;
  return use_local(*model, seasonal_naive_forecaster_to_json, seasonal_naive_forecaster_from_json);
}

}  // namespace

std::vector<FuzzLoader> forecasting_loaders() {
  return {
      {"forecast_frame", frame_seeds, load_frame},
      {"forecast_result", result_seeds, load_result},
      {"forecast_time_text", time_text_seeds, load_time_text},
      {"piecewise_artifact", piecewise_seeds, load_piecewise},
      {"naive_state", naive_seeds, load_naive},
      {"seasonal_naive_state", seasonal_naive_seeds, load_seasonal_naive},
  };
}

}  // namespace velquarion::fuzz
