// The posterior samples and predictive quantile reports. Each series' records are written straight
// to text in the series' own task (keys already in byte order, no value tree per record) and the
// texts are joined in series order.
#include "core/forecasting/piecewise/posterior_reports.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "common/memory.h"
#include "common/pool.h"
#include "core/forecasting/frequency.h"
#include "json/json.h"
#include "json/value_builders.h"

namespace velquarion {
namespace {

using SeriesEntry = std::pair<const std::string, FittedPiecewiseLinearSeasonalSeries>;

constexpr std::string_view kSampleColumns = R"(["series_id","timestamp","horizon","sample","prediction","mean","residual_draw","coefficient_draw","trend_draw"])";
constexpr std::string_view kQuantileColumns = R"(["series_id","timestamp","horizon","quantile","prediction","mean"])";

std::expected<void, CoreError> check_sample_count(std::uint64_t n) {
  if (n > kPiecewiseMaxUncertaintySamples)
    return std::unexpected(core_invalid("uncertainty_samples must be at most {}", kPiecewiseMaxUncertaintySamples));
  return {};
}

// One series' steps from its last training timestamp: the point forecast and uncertainty context
// of each, handed to `emit` in step order.
class SeriesSteps {
 public:
  SeriesSteps(const PiecewiseLinearSeasonalForecaster& forecaster, const SeriesEntry& entry)
      : config_(forecaster.config), frequency_(forecaster.fitted->frame.frequency), id_(entry.first),
        series_(entry.second) {}

  template <class Emit>
  std::expected<void, CoreError> run(std::uint64_t horizon, Emit&& emit) {
    // The last step first: a horizon past the calendar fails before anything is sized by it.
    VQ_TRY(advance_timestamp(frequency_, series_.last_timestamp, horizon));
    const auto layout = VQ_TRY(piecewise_design_layout(config_, series_.changepoints.size()));
    std::vector<double> row(layout.columns, 0.0);
    for (std::uint64_t h = 1; h <= horizon; ++h) {
      const Timestamp timestamp = VQ_TRY(advance_timestamp(frequency_, series_.last_timestamp, h));
      const double t = piecewise_elapsed_days(series_.start_timestamp, timestamp);
      const auto bounds = VQ_TRY(piecewise_row_cap_floor(PiecewiseValueSource::future(h), id_, config_));
      const auto point = VQ_TRY(piecewise_point_forecast(series_, id_, timestamp, h, t, bounds, config_, layout, row));
      const ForecastPrediction prediction{id_, timestamp, h, std::string(kPiecewiseModelName), point.mean};
      const PiecewiseStepContext context{&config_, &series_, id_, h, t, point.eta, bounds};
      VQ_TRY_VOID(emit(prediction, context, point.deviation));
    }
    return {};
  }

 private:
  const PiecewiseLinearSeasonalConfig& config_;
  ForecastFrequency frequency_;
  const std::string& id_;
  const FittedPiecewiseLinearSeasonalSeries& series_;
};

// The comma-separated records of every series, in series order; `write(entry, writer)` writes one
// series' records as elements of an open array.
template <class Write>
std::expected<std::string, CoreError> joined_records(const PiecewiseLinearSeasonalForecaster& forecaster, Write&& write) {
  std::vector<const SeriesEntry*> order;
  for (const auto& entry : forecaster.fitted->series) order.push_back(&entry);
  auto texts = VQ_TRY(try_parallel_map(order.size(), [&](std::size_t i) -> std::expected<std::string, CoreError> {
    VQ_TRY_VOID(check_interrupt());
    std::string text;
    JsonWriter writer(text, JsonStyle::Compact);
    writer.begin_array();
    VQ_TRY_VOID(write(*order[i], writer));
    writer.end_array();
    return text.substr(1, text.size() - 2);
  }));
  std::size_t size = 0;
  for (const auto& text : texts) size += text.size() + 1;
  std::string out;
  out.reserve(size);
  for (auto& text : texts) {
    if (text.empty()) continue;
    if (!out.empty()) out += ',';
    out += text;
    std::string().swap(text);
  }
  return out;
}

// The text of one record: its keys and punctuation, `numbers` numbers, the series id and the
// timestamp. A report holds it three times at its peak (a series' text with its room to grow and
// its copy, then the joined text beside the str the caller receives).
struct RecordText {
  std::size_t fixed = 0;
  std::size_t numbers = 0;
};
constexpr RecordText kSampleRecord{126, 7};
constexpr RecordText kQuantileRecord{77, 4};
constexpr std::size_t kTimestampText = 19;
constexpr std::size_t kReportCopies = 3;

// Every series' last step is dated first (the first failing series in id order), then a report of
// series × horizon × `per_step` records that could not fit in memory is refused before any text is
// built: the sample count and the horizon are each bounded, their product is not.
std::expected<void, CoreError> check_report_size(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                 std::uint64_t horizon, std::uint64_t per_step, RecordText record,
                                                 std::string_view report) {
  const auto& state = *forecaster.fitted;
  std::size_t id_bytes = 0;
  for (const auto& [id, series] : state.series) {
    VQ_TRY(advance_timestamp(state.frame.frequency, series.last_timestamp, horizon));
    id_bytes = std::max(id_bytes, id.size());
  }
  const unsigned __int128 steps = static_cast<unsigned __int128>(state.series.size()) * horizon;
  unsigned __int128 records = 0;
  const bool overflows = __builtin_mul_overflow(steps, static_cast<unsigned __int128>(per_step), &records);
  const std::size_t record_bytes = record.fixed + record.numbers * kJsonNumberBytes + id_bytes + kTimestampText;
  if (overflows || !ByteEstimate().add(records, kReportCopies * record_bytes).fits())
    return std::unexpected(core_invalid(
        "piecewise linear seasonal {} report of {} series x {} steps x {} records per step is too large to build",
        report, state.series.size(), horizon, per_step));
  return {};
}

// Every series' records, step by step: `write(w, prediction, step, deviation, rms, timestamp)` writes
// the step's records, with the series' residual RMS and the step's record timestamp.
template <class Write>
std::expected<std::string, CoreError> step_records(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                   std::uint64_t horizon, std::uint64_t per_step, RecordText record,
                                                   std::string_view report, Write&& write) {
  VQ_TRY_VOID(check_report_size(forecaster, horizon, per_step, record, report));
  return joined_records(forecaster, [&](const SeriesEntry& entry, JsonWriter& w) {
    const double rms = piecewise_residual_rms(entry.second.residuals);
    std::string timestamp;
    return SeriesSteps(forecaster, entry)
        .run(horizon, [&](const ForecastPrediction& p, const PiecewiseStepContext& step,
                          PiecewiseCoefficientDeviation deviation) -> std::expected<void, CoreError> {
          timestamp = format_timestamp(p.timestamp, TimestampForm::RecordWholeSeconds);
          return write(w, p, step, deviation, rms, timestamp);
        });
  });
}

// {"columns": ..., "model": ...<fields>, "records": [<records>]<tail>}; `fields` and `tail` start
// with their comma.
std::string report_text(std::string_view columns, std::string_view fields, const std::string& records,
                        std::string_view tail) {
  std::string out = R"({"columns":)";
  out += columns;
  out += R"(,"model":")";
  out += kPiecewiseModelName;
  out += '"';
  out += fields;
  out += R"(,"records":[)";
  out += records;
  out += ']';
  out += tail;
  out += '}';
  return out;
}

void write_step_keys(JsonWriter& w, const ForecastPrediction& p, std::string_view timestamp) {
  w.key("series_id");
  w.string_value(p.series_id);
  w.key("timestamp");
  w.string_value(timestamp);
}

}  // namespace

std::expected<std::string, CoreError> piecewise_samples_json_text(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                  std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  const std::uint64_t n = forecaster.config.uncertainty_samples;
  VQ_TRY_VOID(check_sample_count(n));
  std::string records;
  if (n > 0) {
    records = VQ_TRY(step_records(
        forecaster, horizon, n, kSampleRecord, "samples",
        [&](JsonWriter& w, const ForecastPrediction& p, const PiecewiseStepContext& step,
            PiecewiseCoefficientDeviation deviation, double rms,
            std::string_view timestamp) -> std::expected<void, CoreError> {
          VQ_TRY_VOID(check_interrupt());
          const auto data_scale = VQ_TRY(piecewise_data_scale_trend_draws(step));
          const auto raw = VQ_TRY(piecewise_trend_draws(step));
          for (std::uint64_t k = 0; k < n; ++k) {
            const auto sample = piecewise_posterior_sample(k, p, step, rms, deviation, data_scale, raw);
            w.begin_object();
            w.key("coefficient_draw");
            w.f64_value(sample.coefficient_draw);
            w.key("horizon");
            w.unsigned_value(p.horizon);
            w.key("mean");
            w.f64_value(p.mean);
            w.key("prediction");
            w.f64_value(sample.prediction);
            w.key("residual_draw");
            w.f64_value(sample.residual_draw);
            w.key("sample");
            w.unsigned_value(k);
            write_step_keys(w, p, timestamp);
            w.key("trend_draw");
            w.f64_value(sample.trend_draw);
            w.end_object();
          }
          return {};
        }));
  }
  return report_text(kSampleColumns, "", records, fmt::format(R"(,"sample_count":{})", n));
}

std::expected<std::string, CoreError> piecewise_quantiles_json_text(const PiecewiseLinearSeasonalForecaster& forecaster,
                                                                    std::uint64_t horizon,
                                                                    const std::optional<std::vector<double>>& given) {
  if (horizon == 0) return std::unexpected(core_invalid("forecast horizon must be positive"));
  const std::vector<double>& levels = given ? *given : forecaster.config.quantile_levels;
  VQ_TRY_VOID(check_quantile_levels(levels));
  if (!forecaster.fitted) return std::unexpected(core_invalid("forecaster must be fitted before predict"));
  VQ_TRY_VOID(check_sample_count(forecaster.config.uncertainty_samples));
  std::string records;
  if (!levels.empty()) {
    records = VQ_TRY(step_records(
        forecaster, horizon, levels.size(), kQuantileRecord, "quantiles",
        [&](JsonWriter& w, const ForecastPrediction& p, const PiecewiseStepContext& step,
            PiecewiseCoefficientDeviation deviation, double rms,
            std::string_view timestamp) -> std::expected<void, CoreError> {
          VQ_TRY_VOID(check_interrupt());
          const auto spread = VQ_TRY(piecewise_step_spread(step, deviation, rms));
          for (const double q : levels) {
            w.begin_object();
            w.key("horizon");
            w.unsigned_value(p.horizon);
            w.key("mean");
            w.f64_value(p.mean);
            w.key("prediction");
            w.f64_value(piecewise_predictive_quantile(q, p, step, spread));
            w.key("quantile");
            w.f64_value(q);
            write_step_keys(w, p, timestamp);
            w.end_object();
          }
          return {};
        }));
  }
  const std::string fields = R"(,"quantile_levels":)" + write_json(json_value_from_f64_slice(levels), JsonStyle::Compact);
  return report_text(kQuantileColumns, fields, records, "");
}

}  // namespace velquarion
