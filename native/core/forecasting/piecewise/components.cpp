// The piecewise-linear seasonal component reports.
#include "core/forecasting/piecewise/components.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <fmt/format.h>

#include "common/interrupt.h"
#include "common/memory.h"
#include "common/pool.h"
#include "core/forecasting/frequency.h"
#include "json/json.h"

namespace velquarion {
namespace {

// These names go as they stand into the report's "columns", and nothing compares them with the
// records. A field renamed or added in piecewise_component_row has to be changed here by hand.
constexpr std::string_view kForecastColumns[] = {"series_id",
                                                 "timestamp",
                                                 "horizon",
                                                 "prediction",
                                                 "trend",
                                                 "adjusted_trend",
                                                 "trend_adjustment_multiplier",
                                                 "trend_adjustment",
                                                 "residual_shock",
                                                 "linear_predictor",
                                                 "components"};
// The same kind of list for the records built in piecewise_history_component_rows. It adds the
// observed and fitted values and the row-to-row movements, and has no "horizon", "prediction" or
// "residual_shock".
constexpr std::string_view kHistoryColumns[] = {"series_id",
                                                "timestamp",
                                                "index",
                                                "actual",
                                                "fitted",
                                                "residual",
                                                "trend",
                                                "adjusted_trend",
                                                "trend_adjustment_multiplier",
                                                "trend_adjustment",
                                                "trend_movement",
                                                "fitted_movement",
                                                "linear_predictor",
                                                "components"};

// Sums start at -0.0 so that a group without columns reads -0.0, as an empty sum does.
double contribution_sum(std::span<const double> beta, std::span<const double> x, std::size_t begin, std::size_t end) {
  // Adding to -0.0 leaves every term as it is, its sign included, while 0.0 + -0.0 would turn a
  // negative zero into 0.0.
  double sum = -0.0;
  for (std::size_t i = begin; i < end; ++i) sum += x[i] * beta[i];
  return sum;
}

// Sums an object's values in the object's own iteration order, which also fixes how the
// floating-point rounding falls. An object without members gives -0.0, matching contribution_sum.
double member_sum(const JsonValue& object) {
  double sum = -0.0;
  for (const auto& [key, value] : object.as_object()) sum += value.as_f64();
  return sum;
}

JsonValue text_array(std::span<const std::string_view> names) {
  JsonValue out = JsonValue::array();
  for (const auto name : names) out.push_back(JsonValue(name));
  return out;
}

// Joins the per-series lists into one flat "records" array, keeping the order of the series and of
// the rows within each. It takes the lists by value so that the records can be moved out rather
// than copied.
JsonValue report(std::span<const std::string_view> columns, std::vector<std::vector<JsonValue>> per_series) {
  JsonValue::Array records;
  std::size_t total = 0;
  for (const auto& rows : per_series) total += rows.size();
  // The total is counted first so that the array is allocated once and does not regrow while the
  // records are moved in.
  records.reserve(total);
  for (auto& rows : per_series)
    for (auto& record : rows) records.push_back(std::move(record));
  JsonValue out = JsonValue::object();
  out.set("mode", JsonValue(kPiecewiseModelName));
  out.set("columns", text_array(columns));
  // report_text cuts the text open at this array and asserts that it comes last. A new key that is
  // written after "records" would trip that assertion.
  out.set("records", JsonValue(std::move(records)));
  return out;
}

// The fields a forecast record and a history record share.
void set_linear_parts(JsonValue& record, double eta, std::span<const double> beta, double t,
                      const FittedPiecewiseLinearSeasonalSeries& series, const PiecewiseLinearSeasonalConfig& config,
                      JsonValue components) {
  record.set("linear_predictor", JsonValue(eta));
  // The trend part before any logistic transform, worked out again from the coefficients at time
  // t. It can differ from the record's "trend", which is in the units of the series.
  record.set("trend_linear", JsonValue(piecewise_trend_eta(beta, t, series.changepoints, config.growth)));
  // Tells the reader what the components add up to. Under logistic growth they are parts of the
  // linear predictor, before the sigmoid, so their sum is not the prediction; otherwise they are
  // in the prediction's own units.
  record.set("component_scale",
             JsonValue(config.growth == PiecewiseGrowth::Logistic ? "logistic_linear_predictor" : "prediction"));
  record.set("components", std::move(components));
}

JsonValue record_timestamp(const Timestamp& t) { return JsonValue(format_timestamp(t, TimestampForm::RecordWholeSeconds)); }

// Records written between two looks for a stop.
constexpr std::size_t kRecordsPerCheck = 1024;

// The text of report(columns, per_series), its records written one at a time (and freed once
// written) with a look for a stop between blocks of them: a report of millions of records takes
// seconds to write. The bytes are those of writing the whole tree.
std::expected<std::string, CoreError> report_text(std::span<const std::string_view> columns,
                                                  std::vector<std::vector<JsonValue>> per_series) {
  // A report without records supplies the opening text, so mode and columns are written by the
  // same code as in the tree form.
  std::string out = write_json(report(columns, {}), JsonStyle::Compact);
  // "records" is the last key, its empty array the text's last value: the records go between.
  constexpr std::string_view kEmptyTail = "[]}";
  VQ_ASSERT(out.ends_with(kEmptyTail), "report text without its records last");
  // Drops the last two characters and keeps the opening bracket: a text ending in "[]}" now ends
  // in "[", ready for the first record.
  out.resize(out.size() - kEmptyTail.size() + 1);
  std::size_t written = 0;
  for (auto& rows : per_series) {
    for (auto& record : rows) {
      // The count runs across series, so the look comes before records 0, 1024, 2048 and so on,
      // however short each series is. A stop returns the error and drops the partial text.
      if (written % kRecordsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
      // The old count is tested and then raised, so each record but the very first gets a comma
      // before it, including the first record of a later series.
      if (written++ > 0) out += ',';
      out += write_json(record, JsonStyle::Compact);
      // Frees this record's tree as soon as its text exists, so the trees shrink while the text
      // grows and the two are not held in full together.
      record = JsonValue();
    }
  }
  // Puts back the two closing characters removed above. With no records at all the text is again
  // the one that report gave.
  out += "]}";
  return out;
}

}  // namespace

// Sums one seasonality's block of columns and hands back where the next block starts, so callers
// chain the calls. An order of 0 covers no columns: it writes -0.0 and returns the clamped start.
std::size_t piecewise_seasonality_component(JsonValue& object, const std::string& name, std::span<const double> beta,
                                            std::span<const double> x, std::size_t first, std::uint64_t order) {
  const std::size_t p = std::min(beta.size(), x.size());
  // Without this clamp a start past the end would make the subtraction below wrap to a huge
  // unsigned number.
  first = std::min(first, p);
  const std::uint64_t room = p - first;
  // Comparing with half the room avoids doubling an order so large that 2 * order would overflow.
  // With 5 columns left, order 2 takes 4 of them, and order 3 (3 > 2) takes the 5 that remain.
  const std::size_t end = first + static_cast<std::size_t>(order > room / 2 ? room : 2 * order);
  object.set(name, JsonValue(contribution_sum(beta, x, first, end)));
  return end;
}

std::expected<JsonValue, CoreError> piecewise_component_decomposition(std::span<const double> beta,
                                                                      std::span<const double> x,
                                                                      const PiecewiseDesignLayout& layout,
                                                                      const PiecewiseLinearSeasonalConfig& config) {
  const std::size_t p = layout.columns;
  // Later steps index both spans by layout positions without further checks, so a wrong width has
  // to be refused here.
  if (beta.size() != p || x.size() != p)
    return std::unexpected(core_invalid("piecewise seasonal component decomposition received mismatched feature dimensions"));
  const std::size_t k = layout.changepoint_count;
  JsonValue out = JsonValue::object();
  // Covers the first two columns and the k changepoint columns after them. For k = 3 that is
  // columns 0 to 4.
  out.set("trend_linear", JsonValue(contribution_sum(beta, x, 0, std::min(p, k + 2))));
  // The changepoint columns alone, 2 to 4 for k = 3. They are already inside "trend_linear", so
  // adding the two fields together would count them twice.
  out.set("changepoint_delta", JsonValue(contribution_sum(beta, x, std::min<std::size_t>(2, p), 2 + std::min(k, p - 2))));
  // Seasonal blocks start right after the trend columns and must be walked in the order the design
  // row lays them out. With k = 3, yearly order 10 and weekly order 3, yearly takes columns 5 to
  // 24, weekly 25 to 30, and daily starts at 31.
  std::size_t column = k + 2;
  column = piecewise_seasonality_component(out, "yearly", beta, x, column, config.yearly_fourier_order);
  column = piecewise_seasonality_component(out, "weekly", beta, x, column, config.weekly_fourier_order);
  column = piecewise_seasonality_component(out, "daily", beta, x, column, config.daily_fourier_order);
  for (const auto& s : config.custom_seasonalities)
    column = piecewise_seasonality_component(out, s.name, beta, x, column, s.fourier_order);

  JsonValue events = JsonValue::object();
  JsonValue offsets = JsonValue::object();
  std::map<std::string, double, std::less<>> event_sums;
  // An event with a window has one column per day offset. Each column is reported on its own in
  // offsets and is also added to its event's sum.
  for (std::size_t i = 0; i < layout.event_columns.size(); ++i) {
    const auto& [name, offset] = layout.event_columns[i];
    const std::size_t at = layout.event_begin + i;
    const double c = x[at] * beta[at];
    // try_emplace inserts 0.0 the first time a name is met and leaves a running sum alone after
    // that. Offsets 0 and +1 of one event giving 2.0 and 0.5 end as 2.5 under its name.
    event_sums.try_emplace(name, 0.0).first->second += c;
    // The sign is always printed, so the keys read like "name[-1]", "name[+0]" and "name[+1]" and
    // stay distinct for one event.
    offsets.set(fmt::format("{}[{:+}]", name, offset), JsonValue(c));
  }
  for (const auto& [name, sum] : event_sums) events.set(name, JsonValue(sum));
  JsonValue regressors = JsonValue::object();
  // Regressor columns follow the order of config.extra_regressors, one column each, so the
  // position in that list picks the coefficient.
  for (std::size_t j = 0; j < config.extra_regressors.size(); ++j) {
    const std::size_t at = layout.regressor_begin + j;
    regressors.set(config.extra_regressors[j], JsonValue(x[at] * beta[at]));
  }

  // Reads the seasonal sums back from the object, skipping the two trend fields. This has to run
  // before the totals are set below: "event_total" and "regressor_total" are numbers too and would
  // be counted as seasonalities.
  double seasonal_total = -0.0;
  for (const auto& [key, value] : out.as_object()) {
    if (key != "trend_linear" && key != "changepoint_delta" && value.is_number()) seasonal_total += value.as_f64();
  }
  // Both sums are taken before the objects are moved into the result, since a moved-from object
  // can no longer be relied on for its members.
  const double event_total = member_sum(events);
  const double regressor_total = member_sum(regressors);
  out.set("events", std::move(events));
  out.set("event_window_offsets", std::move(offsets));
  out.set("regressors", std::move(regressors));
  out.set("seasonal_total", JsonValue(seasonal_total));
  out.set("event_total", JsonValue(event_total));
  out.set("regressor_total", JsonValue(regressor_total));
  // Everything outside the trend: seasonal 1.5, events 2.5 and regressors -0.5 give 3.5.
  out.set("non_trend_total", JsonValue(seasonal_total + event_total + regressor_total));
  return out;
}

// For callers that have only a changepoint count. It derives the layout from the config and passes
// on a layout error; loops over many rows should build the layout once and use the other overload.
std::expected<JsonValue, CoreError> piecewise_component_decomposition(std::span<const double> beta,
                                                                      std::span<const double> x,
                                                                      std::size_t changepoint_count,
                                                                      const PiecewiseLinearSeasonalConfig& config) {
  const auto layout = VQ_TRY(piecewise_design_layout(config, changepoint_count));
  return piecewise_component_decomposition(beta, x, layout, config);
}

std::expected<JsonValue, CoreError> piecewise_component_row(const FittedPiecewiseLinearSeasonalSeries& series,
                                                           std::string_view series_id, const Timestamp& timestamp,
                                                           std::uint64_t step, double elapsed,
                                                           const PiecewiseLinearSeasonalConfig& config,
                                                           const PiecewiseDesignLayout& layout, std::span<double> row) {
  const auto bounds = VQ_TRY(piecewise_row_cap_floor(PiecewiseValueSource::future(step), series_id, config));
  // This call also leaves the step's design row in the scratch span. The decomposition below reads
  // that span, so it must come after, and parallel callers need a row each.
  const auto point =
      VQ_TRY(piecewise_point_forecast(series, series_id, timestamp, step, elapsed, bounds, config, layout, row));
  auto components = VQ_TRY(piecewise_component_decomposition(series.coefficients, row, layout, config));
  // The adjusted trend is kept beside the raw one, and their difference is reported as the
  // adjustment: trend 100 with multiplier 1.25 gives 125 and an adjustment of 25.
  const double adjusted = point.multiplier * point.trend;
  JsonValue record = JsonValue::object();
  record.set("series_id", JsonValue(series_id));
  record.set("timestamp", record_timestamp(timestamp));
  record.set("horizon", JsonValue(step));
  record.set("prediction", JsonValue(point.mean));
  record.set("trend", JsonValue(point.trend));
  record.set("adjusted_trend", JsonValue(adjusted));
  record.set("trend_adjustment_multiplier", JsonValue(point.multiplier));
  record.set("trend_adjustment", JsonValue(adjusted - point.trend));
  record.set("residual_shock", JsonValue(point.shock));
  set_linear_parts(record, point.eta, series.coefficients, elapsed, series, config, std::move(components));
  return record;
}

// Builds one series' records in step order. The first error, or a stop seen between steps, ends
// the loop and discards the records made so far; a horizon of 0 gives an empty list.
std::expected<std::vector<JsonValue>, CoreError> piecewise_forecast_component_rows(
    std::string_view series_id, const FittedPiecewiseLinearSeasonalSeries& series, const Timestamp& anchor,
    std::uint64_t horizon, const PiecewiseLinearSeasonalConfig& config, ForecastFrequency frequency) {
  // The date itself is dropped; what matters is whether it can be reached. A horizon that runs off
  // the calendar fails here, before reserve asks for room for that many records.
  VQ_TRY(advance_timestamp(frequency, anchor, horizon));
  const auto layout = VQ_TRY(piecewise_design_layout(config, series.changepoints.size()));
  // One buffer serves all steps, each overwriting the last. That is sound because a record holds
  // computed sums, not a view of the row.
  std::vector<double> row(layout.columns, 0.0);
  std::vector<JsonValue> records;
  records.reserve(static_cast<std::size_t>(horizon));
  for (std::uint64_t h = 1; h <= horizon; ++h) {
    VQ_TRY_VOID(check_interrupt());
    // Each step is dated from the anchor and not from the step before it, so step h stands on its
    // own.
    const Timestamp timestamp = VQ_TRY(advance_timestamp(frequency, anchor, h));
    // Time is counted from the series' start, not from the anchor, which is the same origin the
    // history rows use for the fitted coefficients.
    const double t = piecewise_elapsed_days(series.start_timestamp, timestamp);
    records.push_back(VQ_TRY(piecewise_component_row(series, series_id, timestamp, h, t, config, layout, row)));
  }
  return records;
}

// Recomputes the fit for rows already observed. The rows are taken in the order given, without
// sorting, and the movements compare neighbours in that order, so the caller decides what
// "previous" means.
std::expected<std::vector<JsonValue>, CoreError> piecewise_history_component_rows(
    std::string_view series_id, std::span<const ForecastRow* const> rows, const FittedPiecewiseLinearSeasonalState& state,
    const PiecewiseLinearSeasonalConfig& config) {
  const auto entry = state.series.find(std::string(series_id));
  if (entry == state.series.end())
    return std::unexpected(core_invalid("missing fitted piecewise linear seasonal state for series {}", series_id));
  const auto& series = entry->second;
  const std::span<const double> beta = series.coefficients;
  const auto layout = VQ_TRY(piecewise_design_layout(config, series.changepoints.size()));
  std::vector<double> x(layout.columns, 0.0);
  std::vector<JsonValue> records;
  records.reserve(rows.size());
  // NaN stands for "no earlier value"; movement turns it into null.
  double previous_trend = std::numeric_limits<double>::quiet_NaN();
  double previous_fitted = previous_trend;
  const auto movement = [](double now, double before) {
    // Only the earlier value is tested. After a row whose trend or fit was not finite, the next
    // row's movement is null instead of a meaningless difference.
    return std::isfinite(before) ? JsonValue(now - before) : JsonValue(nullptr);
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A row's design and decomposition are as wide as the model: tens of microseconds each.
    VQ_TRY_VOID(check_interrupt());
    const ForecastRow& row = *rows[i];
    const double t = piecewise_elapsed_days(series.start_timestamp, row.timestamp);
    const auto source = PiecewiseValueSource::history(row.covariates);
    const auto bounds = VQ_TRY(piecewise_row_cap_floor(source, series_id, config));
    // The scale is an input of the design row, so it has to be worked out first, from the same
    // time and bounds.
    const double scale = piecewise_trend_scale(beta, t, series.changepoints, config, bounds);
    VQ_TRY_VOID(piecewise_design_row(t, piecewise_calendar_day(row.timestamp), series_id, source, series.changepoints,
                                     config, layout, series.regressor_stats, scale, x));
    double eta = 0.0;
    for (std::size_t j = 0; j < std::min(x.size(), beta.size()); ++j) eta += x[j] * beta[j];
    double fitted = eta;
    if (config.growth == PiecewiseGrowth::Logistic) {
      // A missing cap becomes NaN, which carries through to the fitted value and the residual
      // rather than passing for a real limit.
      const double cap = bounds.cap.value_or(std::numeric_limits<double>::quiet_NaN());
      // Maps the linear predictor into the range from floor to cap. With floor 10, cap 110 and eta
      // 0 the sigmoid is 0.5 and the fitted value is 60.
      fitted = bounds.floor + (cap - bounds.floor) * piecewise_sigmoid(eta);
    }
    const double trend = piecewise_trend_value(beta, t, series.changepoints, config, bounds);
    auto components = VQ_TRY(piecewise_component_decomposition(beta, x, layout, config));
    JsonValue record = JsonValue::object();
    record.set("series_id", JsonValue(series_id));
    record.set("timestamp", record_timestamp(row.timestamp));
    record.set("index", JsonValue(i));
    record.set("actual", JsonValue(row.target));
    record.set("fitted", JsonValue(fitted));
    // Actual minus fitted, so a positive residual means the row lay above the fit.
    record.set("residual", JsonValue(row.target - fitted));
    record.set("trend", JsonValue(trend));
    // History rows carry no trend adjustment. The fields are still written, with multiplier 1 and
    // adjustment 0, so that they can be read like forecast records.
    record.set("adjusted_trend", JsonValue(trend));
    record.set("trend_adjustment_multiplier", JsonValue(1.0));
    record.set("trend_adjustment", JsonValue(0.0));
    record.set("trend_movement", i == 0 ? JsonValue(nullptr) : movement(trend, previous_trend));
    record.set("fitted_movement", i == 0 ? JsonValue(nullptr) : movement(fitted, previous_fitted));
    set_linear_parts(record, eta, beta, t, series, config, std::move(components));
    records.push_back(std::move(record));
    // Updated after the record is built; moved any earlier, both movements would compare the row
    // with itself and come out as 0.
    previous_trend = trend;
    previous_fitted = fitted;
  }
  return records;
}

namespace {

// A forecast record is a value tree of about 32 members beside one per custom seasonality, two per
// event column and one per extra regressor (a map node each, with its key and value), then its
// text: a name and a number a member, held three times at the report's peak (the text with its
// room to grow beside the str the caller receives).
std::expected<void, CoreError> check_component_report_size(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                           std::uint64_t horizon) {
  // Dereferences the fitted state without a test, so the caller must have made sure that it is
  // there.
  const auto& state = *forecaster.fitted;
  const auto& config = forecaster.config;
  // The last step of every series first: a horizon past the calendar keeps its own refusal.
  for (const auto& [id, series] : state.series) {
    const auto anchor = state.anchor_timestamp_by_series.find(id);
    // The same choice of start as in forecast_component_records: the stored anchor if the series
    // has one, else its last timestamp. The two must stay alike, or the date checked here would
    // not be the one forecast.
    const Timestamp from = anchor != state.anchor_timestamp_by_series.end() ? anchor->second : series.last_timestamp;
    VQ_TRY(advance_timestamp(state.frame.frequency, from, horizon));
  }
  constexpr std::size_t kNodeBytes = sizeof(JsonValue::Object::value_type) + 32 + 16 + 32;
  constexpr std::size_t kMemberText = 20 + kJsonNumberBytes;
  // Two custom seasonalities, three event columns and one extra regressor give 32 + 2 + 6 + 1 = 41
  // members per record.
  const std::size_t members = 32 + config.custom_seasonalities.size() +
                              2 * piecewise_event_columns(config.events).size() + config.extra_regressors.size();
  // The product is taken in 128 bits because it could wrap in 64: 32 series times 2^60 steps is
  // 2^65, which would come out as 0 and pass as tiny.
  const unsigned __int128 records = static_cast<unsigned __int128>(state.series.size()) * horizon;
  if (ByteEstimate().add(records, sizeof(JsonValue) + members * (kNodeBytes + 3 * kMemberText)).fits()) return {};
  return std::unexpected(
      core_invalid("piecewise linear seasonal components report of {} series x {} steps is too large to build",
                   state.series.size(), horizon));
}

}  // namespace

namespace {

// Every series' forecast component records, in series order.
std::expected<std::vector<std::vector<JsonValue>>, CoreError> forecast_component_records(
    const PiecewiseLinearSeasonalForecaster& forecaster, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  // Must follow the fitted test above, and comes before the parallel work so that an oversized
  // report is refused before any record is built.
  VQ_TRY_VOID(check_component_report_size(forecaster, horizon));
  const auto& state = *forecaster.fitted;
  // The parallel map works by index, which a map's entries do not offer, so pointers to them are
  // listed first. They point into the fitted state, which is not changed here.
  std::vector<const std::pair<const std::string, FittedPiecewiseLinearSeasonalSeries>*> order;
  for (const auto& entry : state.series) order.push_back(&entry);
  auto per_series = VQ_TRY(try_parallel_map(order.size(), [&](std::size_t i) {
    const auto& [id, series] = *order[i];
    const auto anchor = state.anchor_timestamp_by_series.find(id);
    const Timestamp from = anchor != state.anchor_timestamp_by_series.end() ? anchor->second : series.last_timestamp;
    return piecewise_forecast_component_rows(id, series, from, horizon, forecaster.config, state.frame.frequency);
  }));
  return per_series;
}

// Every series' history component records, in series id order.
std::expected<std::vector<std::vector<JsonValue>>, CoreError> history_component_records(
    const PiecewiseLinearSeasonalForecaster& forecaster) {
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  const auto& state = *forecaster.fitted;
  const ForecastFrame& frame = state.history_frame ? *state.history_frame : state.frame;
  // The keys are views of the rows' own series_id strings and the values point at the rows, so the
  // frame must outlive the groups. Rows of series b, a, b become a: [1] and b: [0, 2], keeping
  // frame order within a series.
  std::map<std::string_view, std::vector<const ForecastRow*>> groups;
  for (const auto& row : frame.rows) groups[row.series_id].push_back(&row);
  std::vector<const std::pair<const std::string_view, std::vector<const ForecastRow*>>*> order;
  for (const auto& entry : groups) order.push_back(&entry);
  auto per_series = VQ_TRY(try_parallel_map(order.size(), [&](std::size_t i) {
    const auto& [id, rows] = *order[i];
    // A series in the frame that has no fitted state makes this call fail, and with it the whole
    // report.
    return piecewise_history_component_rows(id, rows, state, forecaster.config);
  }));
  return per_series;
}

}  // namespace

std::expected<JsonValue, CoreError> piecewise_components_json(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                              std::uint64_t horizon) {
  return report(kForecastColumns, VQ_TRY(forecast_component_records(forecaster, horizon)));
}

// The records are all built before any text is written; the saving over the tree form lies in
// releasing them one by one during writing.
std::expected<std::string, CoreError> piecewise_components_json_text(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                     std::uint64_t horizon) {
  return report_text(kForecastColumns, VQ_TRY(forecast_component_records(forecaster, horizon)));
}

std::expected<JsonValue, CoreError> piecewise_history_components_json(const PiecewiseLinearSeasonalForecaster& forecaster) {
  return report(kHistoryColumns, VQ_TRY(history_component_records(forecaster)));
}

// Takes no horizon, since the number of records is the number of rows in the chosen frame. An
// unfitted forecaster is refused before any text is started.
std::expected<std::string, CoreError> piecewise_history_components_json_text(
    const PiecewiseLinearSeasonalForecaster& forecaster) {
  return report_text(kHistoryColumns, VQ_TRY(history_component_records(forecaster)));
}

}  // namespace velquarion
