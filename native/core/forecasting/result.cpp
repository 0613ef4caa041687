// Forecast result assembly (see result.h). Each constructor is one pass of checks in input order,
// one sort and one pass over sorted neighbours. Predictions are sorted and compared on compact
// keys (texts as ranks, the input position last so the order is stable); interval and detail
// owners are found by hashing those keys, and their rows are bucketed by owner.
#include "core/forecasting/result.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <tuple>
#include <utility>

#include "common/interrupt.h"
#include "common/numbers.h"
#include "core/forecasting/row_sort.h"
#include "core/forecasting/text_ids.h"

namespace velquarion {

namespace {

// Rows between two checks for Ctrl-C while a large result is assembled.
constexpr std::size_t kRowsPerCheck = std::size_t{1} << 16;

// A row's identity with its texts as byte-order ranks among the predictions' texts; compared in
// the canonical order (series id, timestamp, horizon, model).
struct RowKey {
  std::uint32_t series = 0;
  std::uint32_t model = 0;
  std::int64_t seconds = 0;
  std::uint32_t nanoseconds = 0;
  std::uint64_t horizon = 0;

  auto ordered() const { return std::tie(series, seconds, nanoseconds, horizon, model); }
  friend bool operator<(const RowKey& a, const RowKey& b) { return a.ordered() < b.ordered(); }
  friend bool operator==(const RowKey& a, const RowKey& b) { return a.ordered() == b.ordered(); }
};

struct RowKeyHash {
  std::uint64_t operator()(const RowKey& key) const {
    std::uint64_t h = mix_hash((static_cast<std::uint64_t>(key.series) << 32 | key.model) ^ key.nanoseconds);
    h = mix_hash(h ^ static_cast<std::uint64_t>(key.seconds));
    return mix_hash(h ^ key.horizon);
  }
};

// A row's key and its input position (the last sort key, for a stable order).
struct KeyedRow {
  RowKey key;
  std::size_t index = 0;
};

// The texts of the predictions, numbered and ranked; rows whose texts no prediction carries have
// no key (and so no owner).
class PredictionTexts {
 public:
  explicit PredictionTexts(const std::vector<ForecastPrediction>& predictions) {
    for (const ForecastPrediction& p : predictions) {
      series_.id_of(p.series_id);
      models_.id_of(p.model);
    }
    series_rank_ = series_.byte_order_ranks();
    model_rank_ = models_.byte_order_ranks();
  }
  template <class Row>
  std::optional<RowKey> key_of(const Row& row) const {
    const auto series = series_.find(row.series_id);
    const auto model = models_.find(row.model);
    if (!series || !model) return std::nullopt;
    return RowKey{series_rank_[*series], model_rank_[*model], row.timestamp.raw_seconds(),
                  row.timestamp.raw_nanoseconds(), row.horizon};
  }

 private:
  TextIds series_;
  TextIds models_;
  std::vector<std::uint32_t> series_rank_;
  std::vector<std::uint32_t> model_rank_;
};

// Predictions checked, ordered and free of duplicates, with what finds the position of a row's
// owner among them.
struct AssembledPredictions {
  ForecastResult result;
  PredictionTexts texts;
  FlatIndexTable<RowKey, RowKeyHash> positions;

  template <class Row>
  std::optional<std::size_t> owner_of(const Row& row) const {
    const std::optional<RowKey> key = texts.key_of(row);
    return key ? positions.find(*key) : std::nullopt;
  }
};

// "series {}, timestamp {}, horizon {}, model {}" of a row, as the messages end.
template <class Row>
std::string row_place(const Row& row) {
  return fmt::format("series {}, timestamp {}, horizon {}, model {}", row.series_id, row.timestamp, row.horizon,
                     row.model);
}

// The checks of one interval or detail that need no owner, in their order.
std::expected<void, CoreError> check_interval_values(const ForecastIntervalPrediction& interval) {
  if (interval.horizon == 0) return std::unexpected(core_invalid("forecast interval horizon values must be positive"));
  if (!std::isfinite(interval.level) || !(interval.level > 0.0) || !(interval.level < 1.0)) {
    return std::unexpected(core_invalid("forecast interval levels must be finite and in (0, 1)"));
  }
  if (!std::isfinite(interval.lower) || !std::isfinite(interval.upper)) {
    return std::unexpected(core_invalid("forecast interval bounds must be finite"));
  }
  if (interval.lower > interval.upper) {
    return std::unexpected(core_invalid("forecast interval lower bounds must not exceed upper bounds"));
  }
  return {};
}

std::expected<void, CoreError> check_detail_values(const ForecastPredictionDetail& detail) {
  if (detail.horizon == 0) return std::unexpected(core_invalid("forecast detail horizon values must be positive"));
  const std::pair<std::string_view, const std::optional<double>*> numbers[] = {
      {"base_mean", &detail.base_mean},
      {"spatial_correction", &detail.spatial_correction},
      {"kriging_variance", &detail.kriging_variance},
  };
  for (const auto& [name, value] : numbers) {
    if (value->has_value() && !std::isfinite(**value)) {
      return std::unexpected(core_invalid("forecast detail {} values must be finite", name));
    }
  }
  if (detail.kriging_variance && *detail.kriging_variance < 0.0) {
    return std::unexpected(core_invalid("forecast detail kriging_variance values must be nonnegative"));
  }
  return {};
}

std::expected<AssembledPredictions, CoreError> assemble_predictions(std::vector<ForecastPrediction> predictions) {
  if (predictions.empty()) return std::unexpected(core_invalid("forecast result must contain at least one prediction"));
  for (const ForecastPrediction& p : predictions) {
    if (p.horizon == 0) return std::unexpected(core_invalid("forecast horizon values must be positive"));
    if (!std::isfinite(p.mean)) return std::unexpected(core_invalid("forecast means must be finite"));
  }
  VQ_TRY_VOID(check_interrupt());
  PredictionTexts texts(predictions);
  VQ_TRY_VOID(check_interrupt());
  std::vector<KeyedRow> keyed(predictions.size());
  for (std::size_t i = 0; i < predictions.size(); ++i) {
    if (i % kRowsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    keyed[i] = {*texts.key_of(predictions[i]), i};
  }
  const auto less = [](const KeyedRow& a, const KeyedRow& b) {
    return a.key == b.key ? a.index < b.index : a.key < b.key;
  };
  if (!std::is_sorted(keyed.begin(), keyed.end(), less)) {
    parallel_sort_keys(keyed, less);
    std::vector<std::size_t> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].index;
    permute_rows(predictions, order);
  }
  FlatIndexTable<RowKey, RowKeyHash> positions(keyed.size());
  for (std::size_t i = 0; i < keyed.size(); ++i) {
    if (i % kRowsPerCheck == 0) VQ_TRY_VOID(check_interrupt());
    if (!positions.insert(keyed[i].key, i)) {
      return std::unexpected(core_invalid("duplicate forecast prediction for {}", row_place(predictions[i])));
    }
  }
  return AssembledPredictions{ForecastResult{std::move(predictions), {}, {}}, std::move(texts), std::move(positions)};
}

// Checks each row in input order (`check_values`, then its owner), then sorts the rows by owner
// position (a counting sort, so rows of one owner keep their input order), intervals of one owner
// then by level. Returns each sorted row's owner position.
template <class Row, class CheckValues>
std::expected<std::vector<std::size_t>, CoreError> check_and_sort_owned(std::vector<Row>& rows,
                                                                       const AssembledPredictions& owners,
                                                                       CheckValues check_values,
                                                                       std::string_view kind) {
  // The checks are pure, so they run in parallel chunks; the lowest failing row is checked again
  // to report its failure.
  const std::size_t n = rows.size();
  std::vector<std::size_t> owner(n);
  const std::size_t failed = first_failing_row(n, 8192, [&](std::size_t i) {
    const std::optional<std::size_t> position =
        check_values(rows[i]).has_value() ? owners.owner_of(rows[i]) : std::nullopt;
    if (position) owner[i] = *position;
    return !position;
  });
  if (failed < n) {
    VQ_TRY_VOID(check_values(rows[failed]));
    return std::unexpected(core_invalid("forecast {} has no matching prediction for {}", kind, row_place(rows[failed])));
  }
  std::vector<std::size_t> bucket_start(owners.result.predictions.size() + 1, 0);
  for (const std::size_t o : owner) ++bucket_start[o + 1];
  for (std::size_t b = 1; b < bucket_start.size(); ++b) bucket_start[b] += bucket_start[b - 1];
  std::vector<std::size_t> order(rows.size());
  std::vector<std::size_t> next(bucket_start.begin(), bucket_start.end() - 1);
  for (std::size_t i = 0; i < rows.size(); ++i) order[next[owner[i]]++] = i;
  if constexpr (requires { rows[0].level; }) {
    for (std::size_t b = 0; b + 1 < bucket_start.size(); ++b) {
      if (bucket_start[b + 1] - bucket_start[b] < 2) continue;
      // Buckets hold a few levels each: an insertion sort, stable and without allocation.
      for (std::size_t k = bucket_start[b] + 1; k < bucket_start[b + 1]; ++k) {
        const std::size_t moving = order[k];
        std::size_t j = k;
        for (; j > bucket_start[b] && rows[moving].level < rows[order[j - 1]].level; --j) order[j] = order[j - 1];
        order[j] = moving;
      }
    }
  }
  std::vector<std::size_t> sorted_owner(rows.size());
  bool identity = true;
  for (std::size_t k = 0; k < order.size(); ++k) {
    sorted_owner[k] = owner[order[k]];
    identity = identity && order[k] == k;
  }
  if (!identity) permute_rows(rows, order);
  return sorted_owner;
}

}  // namespace

ByteEstimate forecast_result_bytes(unsigned __int128 predictions, unsigned __int128 intervals,
                                   unsigned __int128 details, std::size_t text_bytes) {
  // Two texts a row; one the string keeps inline needs no allocation, a longer one its bytes, a
  // terminator and the allocator's header.
  const std::size_t heap_texts = text_bytes < sizeof(std::string) / 2 ? 0 : 2 * (text_bytes + 1 + 16);
  // The index holds up to four slots a prediction; the owned rows' owner, order, bucket and
  // position lists are one count each.
  constexpr std::size_t kSlotBytes = sizeof(RowKey) + sizeof(std::size_t);
  ByteEstimate bytes;
  bytes.add(predictions, 2 * (sizeof(ForecastPrediction) + sizeof(KeyedRow)) + sizeof(std::size_t) + 4 * kSlotBytes +
                             heap_texts);
  bytes.add(intervals, 2 * sizeof(ForecastIntervalPrediction) + 5 * sizeof(std::size_t) + heap_texts);
  bytes.add(details, 2 * sizeof(ForecastPredictionDetail) + 5 * sizeof(std::size_t) + heap_texts);
  return bytes;
}

bool forecast_interval_row_less(const ForecastIntervalPrediction& a, const ForecastIntervalPrediction& b) {
  const auto by_key = forecast_row_key(a) <=> forecast_row_key(b);
  if (by_key != 0) return by_key < 0;
  VQ_ASSERT(!std::isnan(a.level) && !std::isnan(b.level), "interval levels are finite");
  return a.level < b.level;
}

std::expected<ForecastResult, CoreError> forecast_result_from_predictions(std::vector<ForecastPrediction> predictions) {
  auto assembled = VQ_TRY(assemble_predictions(std::move(predictions)));
  return std::move(assembled.result);
}

namespace {

std::expected<AssembledPredictions, CoreError> assemble_with_intervals(std::vector<ForecastPrediction> predictions,
                                                                      std::vector<ForecastIntervalPrediction> intervals) {
  auto assembled = VQ_TRY(assemble_predictions(std::move(predictions)));
  const auto owner = VQ_TRY(check_and_sort_owned(intervals, assembled, check_interval_values, "interval"));
  for (std::size_t i = 1; i < intervals.size(); ++i) {
    if (owner[i - 1] == owner[i] && std::abs(intervals[i].level - intervals[i - 1].level) < 1e-12) {
      return std::unexpected(core_invalid("duplicate forecast interval level {} for {}",
                                          format_plain_f64(intervals[i].level), row_place(intervals[i])));
    }
  }
  assembled.result.intervals = std::move(intervals);
  return assembled;
}

}  // namespace

std::expected<ForecastResult, CoreError> forecast_result_attach_intervals(
    std::vector<ForecastPrediction> predictions, std::vector<ForecastIntervalPrediction> intervals) {
  auto assembled = VQ_TRY(assemble_with_intervals(std::move(predictions), std::move(intervals)));
  return std::move(assembled.result);
}

std::expected<ForecastResult, CoreError> forecast_result_details(std::vector<ForecastPrediction> predictions,
                                                                 std::vector<ForecastIntervalPrediction> intervals,
                                                                 std::vector<ForecastPredictionDetail> details) {
  auto assembled = VQ_TRY(assemble_with_intervals(std::move(predictions), std::move(intervals)));
  const auto owner = VQ_TRY(check_and_sort_owned(details, assembled, check_detail_values, "detail"));
  for (std::size_t i = 1; i < details.size(); ++i) {
    if (owner[i - 1] == owner[i]) {
      return std::unexpected(core_invalid("duplicate forecast detail for {}", row_place(details[i])));
    }
  }
  assembled.result.details = std::move(details);
  return std::move(assembled.result);
}

}  // namespace velquarion
