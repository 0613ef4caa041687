// `ForecastFrame`: rows and frequency converted with the lock held, the frame built and validated
// without it; its six read methods. `ForecastResult`: point predictions from tuples, their tuple
// and column forms, and the records document written and read without the lock.
#include "python/forecasting/frame_classes.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/memory.h"
#include "core/forecasting/frame_construction.h"
#include "core/forecasting/frequency.h"
#include "core/forecasting/result_document.h"
#include "core/forecasting/timestamp.h"
#include "python/function.h"

namespace velquarion::python {
namespace {

using RowTuple = std::tuple<std::string, std::string, double>;
using PredictionTuple = std::tuple<std::string, std::string, std::uint64_t, std::string, double>;
using Covariates = std::map<std::string, double>;

// Frame rows and predictions share this form. A date, a separator and a time to the second take 10
// + 1 + 8 = 19 bytes, the length `check_prediction_tuples_fit` counts on; a change of form must
// change that constant too.
std::string tuple_timestamp(const Timestamp& timestamp) {
  return format_timestamp(timestamp, TimestampForm::RecordWholeSeconds);
}

// `make(item)` of every item, in order: millions of rows take seconds to format and copy, so this
// runs without the lock and looks for a stop as it goes.
template <class Tuple, class Item, class Make>
Result<std::vector<Tuple>, CoreError> tuples_of(const std::vector<Item>& items, Make make) {
  // Since the lock is released for the whole loop, `make` must not touch Python objects. It may
  // read the items by reference, because the call ends before this function returns.
  return without_gil([&]() -> Result<std::vector<Tuple>, CoreError> {
    std::vector<Tuple> out;
    out.reserve(items.size());
    PacedLook look;
    for (const Item& item : items) {
      // A stop leaves the loop as an error, and the tuples made so far are dropped with it.
      VQ_TRY_VOID(look());
      out.push_back(make(item));
    }
    return out;
  });
}

// A prediction's tuple of five: its texts (the timestamp's 19 bytes beyond the inline ones) and
// numbers here, then as the caller's objects.
Result<void, CoreError> check_prediction_tuples_fit(const ForecastResult& result) {
  std::size_t text_bytes = 0;
  // One width, the longest series id or model name in the whole result, is charged for both texts
  // of each row, so the estimate errs on the high side. With a longest id of 40 bytes and a
  // longest model of 10, both count as 40.
  for (const auto& p : result.predictions) text_bytes = std::max({text_bytes, p.series_id.size(), p.model.size()});
  constexpr std::size_t kTimestampText = 19;
  // For a width of 40 the two texts take 2 * (40 + 1 + 16) = 114 bytes and the timestamp 19 + 1 +
  // 16 = 36, so 150 on top of the tuple itself.
  const std::size_t native = sizeof(PredictionTuple) + 2 * (text_bytes + 1 + 16) + kTimestampText + 1 + 16;
  // The horizon is charged at the size of a float object, like the mean. Native and Python sizes
  // are added together because the native list still exists while the Python objects are made from
  // it.
  const std::size_t python = python_tuple_bytes(5) + 2 * python_str_bytes(text_bytes) +
                             python_str_bytes(kTimestampText) + 2 * kPythonFloatBytes + 8;
  // No predictions add nothing to the estimate. A failure here is an ordinary error raised before
  // any tuple is allocated.
  if (ByteEstimate().add(result.predictions.size(), native + python).fits()) return {};
  return std::unexpected(core_invalid("forecast result of {} predictions is too large to return as tuples",
                                      result.predictions.size()));
}

// Takes the rows by value so that their texts are moved, not copied; the caller's list is used up.
std::vector<ForecastInputRow> input_rows(std::vector<RowTuple> rows) {
  std::vector<ForecastInputRow> out;
  out.reserve(rows.size());
  for (auto& [series_id, timestamp, target] : rows) {
    out.push_back(ForecastInputRow{std::move(series_id), std::move(timestamp), target});
  }
  return out;
}

// The weights check comes before the length check, so a call with both faults names the weights.
Result<ForecastFrame, CoreError> build_frame(std::vector<RowTuple> rows, ForecastFrequency frequency,
                                             ForecastFrameMetadata metadata,
                                             std::optional<std::vector<Covariates>> row_covariates,
                                             std::optional<std::vector<double>> sample_weights,
                                             const std::optional<std::string>& sample_weight_col) {
  if (!row_covariates && sample_weights) return std::unexpected(core_invalid("sample_weights require row_covariates"));
  // The plain path, without covariates. The name of the weight column is handed on only together
  // with weights, in the last call of this function.
  if (!row_covariates) return forecast_frame_from_rows(input_rows(std::move(rows)), frequency, std::move(metadata));
  // The loop below indexes both lists by the row number, so unequal lengths must stop here: 3 rows
  // with 2 covariate maps would read past the end. Two empty lists pass.
  if (row_covariates->size() != rows.size()) {
    return std::unexpected(core_invalid("row_covariates length must match rows length"));
  }
  std::vector<ForecastInputRowWithCovariates> paired;
  paired.reserve(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    auto& [series_id, timestamp, target] = rows[i];
    // Row i and covariate map i are joined by position alone. Both are moved from, so neither
    // input list may be read after the loop.
    paired.push_back({std::move(series_id), std::move(timestamp), target, std::move((*row_covariates)[i])});
  }
  if (!sample_weights) return forecast_frame_from_rows_and_covariates(std::move(paired), frequency, std::move(metadata));
  return forecast_frame_from_rows_with_sample_weights(std::move(paired), *sample_weights, sample_weight_col, frequency,
                                                      std::move(metadata));
}

Result<ForecastResult, CoreError> build_result(std::vector<PredictionTuple> tuples) {
  std::vector<ForecastPrediction> predictions;
  predictions.reserve(tuples.size());
  for (auto& [series_id, timestamp, horizon, model, mean] : tuples) {
    // The first timestamp that cannot be parsed ends the build, and the predictions collected
    // before it are discarded.
    const Timestamp at = VQ_TRY(parse_forecast_timestamp(timestamp));
    predictions.push_back(ForecastPrediction{std::move(series_id), at, horizon, std::move(model), mean});
  }
  // Predictions are handed over in the order of the tuples; nothing is sorted or merged before
  // this call.
  return forecast_result_from_predictions(std::move(predictions));
}

}  // namespace

const ClassDefinition& ForecastFrameClass::definition() {
  // Built on the first call and kept for the life of the process; later calls return the same
  // object, so references to it stay valid.
  static const ClassDefinition definition = define_class<ForecastFrameClass>(
      constructor<"(rows, frequency, timestamp_col=None, target_col=None, series_id_col=None, "
                  "static_covariates=None, known_future_covariates=None, historical_covariates=None, "
                  "row_covariates=None, sample_weights=None, sample_weight_col=None, allow_irregular=False, "
                  "allow_missing_targets=False, allow_missing_covariates=False)">(
          [](std::vector<RowTuple> rows, std::string frequency, std::optional<std::string> timestamp_col,
             std::optional<std::string> target_col, std::optional<std::string> series_id_col,
             std::optional<std::vector<std::string>> static_covariates,
             std::optional<std::vector<std::string>> known_future_covariates,
             std::optional<std::vector<std::string>> historical_covariates,
             std::optional<std::vector<Covariates>> row_covariates, std::optional<std::vector<double>> sample_weights,
             std::optional<std::string> sample_weight_col, bool allow_irregular, bool allow_missing_targets,
             bool allow_missing_covariates) -> Result<ForecastFrame, CoreError> {
            // Parsed before the frame is built, so a bad frequency is reported ahead of any fault
            // in the rows, covariates or weights.
            const ForecastFrequency parsed = VQ_TRY(parse_forecast_frequency(frequency));
            // Filled by position, so the order must follow the fields of `ForecastFrameMetadata`.
            // The three column names share one type, as do the three lists and the three flags, so
            // a swap within a group would compile without a word. None and an empty list of
            // covariate names come out the same.
            ForecastFrameMetadata metadata{std::move(timestamp_col),
                                           std::move(target_col),
                                           std::move(series_id_col),
                                           static_covariates.value_or(std::vector<std::string>{}),
                                           known_future_covariates.value_or(std::vector<std::string>{}),
                                           historical_covariates.value_or(std::vector<std::string>{}),
                                           allow_irregular,
                                           allow_missing_targets,
                                           allow_missing_covariates};
            // By now the arguments are plain C++ values, which is what allows the build to run
            // without the lock. The captures are references to this call's own parameters and are
            // moved from, so nothing after this may use them.
            return without_gil([&] {
              return build_frame(std::move(rows), parsed, std::move(metadata), std::move(row_covariates),
                                 std::move(sample_weights), sample_weight_col);
            });
          }),
      method<"row_count">([](const ForecastFrame& self) { return static_cast<std::uint64_t>(self.rows.size()); }),
      method<"frequency">([](const ForecastFrame& self) { return std::string(frequency_word(self.frequency)); }),
      method<"series_ids">([](const ForecastFrame& self) { return without_gil([&] { return series_ids_of_frame(self); }); }),
      method<"metadata_json">(
          [](const ForecastFrame& self) { return without_gil([&] { return forecast_frame_metadata_json(self); }); }),
      method<"rows">([](const ForecastFrame& self) {
        // Covariates are not part of these tuples. `row_covariates` walks the same rows in the
        // same order, so entry i of one belongs to entry i of the other.
        return tuples_of<RowTuple>(self.rows, [](const ForecastRow& row) {
          return RowTuple(row.series_id, tuple_timestamp(row.timestamp), row.target);
        });
      }),
      method<"row_covariates">([](const ForecastFrame& self) {
        return without_gil([&]() -> Result<std::vector<Covariates>, CoreError> {
          std::vector<Covariates> out;
          out.reserve(self.rows.size());
          for (const ForecastRow& row : self.rows) {
            // The size before the push serves as the row counter: 10,000 rows are checked at 0,
            // 4096 and 8192, three times in all. An empty frame makes no check.
            if (out.size() % 4096 == 0) VQ_TRY_VOID(check_interrupt());
            out.push_back(row.covariates);
          }
          return out;
        });
      }));
  return definition;
}

const ClassDefinition& ForecastResultClass::definition() {
  static const ClassDefinition definition = define_class<ForecastResultClass>(
      constructor<"(predictions)">([](std::vector<PredictionTuple> predictions) -> Result<ForecastResult, CoreError> {
        // Timestamps are parsed and the result is built in one stretch without the lock; the
        // tuples were converted before it.
        return without_gil([&] { return build_result(std::move(predictions)); });
      }),
      static_method<"from_json", "(value)">(
          [](std::string value) -> Result<ClassObject<ForecastResultClass>, CoreError> {
            // Only the parsing runs without the lock. It is held again when the result is wrapped
            // as an instance of the Python class on the next line.
            auto result = VQ_TRY(without_gil([&] { return forecast_result_from_json(value); }));
            return ClassObject<ForecastResultClass>{std::move(result)};
          }),
      method<"to_json">([](const ForecastResult& self) {
        return without_gil([&] { return forecast_result_to_json(self); });
      }),
      method<"columns">([](const ForecastResult& self) { return forecast_result_to_columns(self); }),
      method<"predictions">([](const ForecastResult& self) -> Result<std::vector<PredictionTuple>, CoreError> {
        // Must come before `tuples_of`, which reserves room for all tuples at once; a result that
        // is too large then gives a clear error instead of a failed allocation.
        VQ_TRY_VOID(check_prediction_tuples_fit(self));
        // The fields follow the same tuple type that the constructor takes, so the order here and
        // in `build_result` must change together.
        return tuples_of<PredictionTuple>(self.predictions, [](const ForecastPrediction& p) {
          return PredictionTuple(p.series_id, tuple_timestamp(p.timestamp), p.horizon, p.model, p.mean);
        });
      }));
  return definition;
}

}  // namespace velquarion::python
