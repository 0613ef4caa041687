// The weighted ensemble of weighted_ensemble.h. Every member must forecast the reference index
// (the first member's prediction keys) position by position, so the combination keeps one running
// sum per reference position instead of a keyed map; the output follows the keys' ascending order.
#include "core/forecasting/ensemble/weighted_ensemble.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <tuple>
#include <utility>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "common/pool.h"
#include "common/text.h"
#include "core/forecasting/panel.h"
#include "core/forecasting/result_json.h"

namespace velquarion {

namespace {

// Combined predictions, intervals and details carry this name in place of the members' own model
// names, and its length takes part in the size estimate below.
constexpr std::string_view kModel = "weighted_ensemble";

// A prediction's place: series id, timestamp, horizon (the canonical order of the combined rows).
using PlaceKey = std::tuple<std::string_view, Timestamp, std::uint64_t>;

// The key holds a view of the row's series id, not a copy, so it must not outlive the row.
// Predictions and details share this one definition of a place, which is what lets a member's
// details be looked up by the place of its predictions.
template <class Row>
PlaceKey place_of(const Row& row) {
  return {row.series_id, row.timestamp, row.horizon};
}

// The model is not compared, because the running intervals already carry the ensemble's name while
// a member's rows carry its own. Levels must be equal as numbers, with no tolerance.
bool same_interval_place(const ForecastIntervalPrediction& a, const ForecastIntervalPrediction& b) {
  return a.series_id == b.series_id && a.horizon == b.horizon && a.timestamp == b.timestamp && a.level == b.level;
}

// Keeps a member beside its own result: results are numbered among the positive-weight members, so
// the same index into the ensemble's members could name another one.
struct Entry {
  const WeightedEnsembleMember* member;
  ForecastResult result;
};

// The running sums of the combination, one slot per reference position.
struct Combination {
  // Points into the first entry's result, so the entries must stay alive and unchanged until the
  // output is built. Null means that no member has been added yet.
  const std::vector<ForecastPrediction>* reference = nullptr;
  std::vector<double> means;
  std::vector<JsonValue::Array> contributions;  // only when some member has details
  std::vector<ForecastIntervalPrediction> intervals;
  bool accelerated = false;
  std::vector<float> weights;                // accelerated path: one per member
  std::vector<std::vector<float>> columns;   // accelerated path: one per member
};

// Adds one member's weighted forecast to the running sums. The first call also fixes the reference
// index, the slot counts and the choice of path. With weights 0.25 and 0.75 and means 10 and 20, a
// slot holds 2.5 after the first call and 17.5 after the second. A refusal can come after some
// sums have changed, so the caller must then drop the combination.
Result<void, CoreError> add_member(Combination& combination, const Entry& entry, bool collect_contributions,
                                   std::uint64_t positive_members, const BackendSelection& backend) {
  const std::string& name = entry.member->name;
  const double w = entry.member->weight;
  const std::vector<ForecastPrediction>& predictions = entry.result.predictions;
  // The negated form also refuses a not-a-number weight. The ensemble is a plain struct that can
  // be filled without new_weighted_ensemble, so the weight is tested here again.
  if (!(std::isfinite(w) && w > 0.0)) {
    return std::unexpected(core_invalid("ensemble member '{}' must have a finite positive aggregation weight", name));
  }
  // Compares neighbours, so it finds repeats that stand side by side. Repeats further apart in the
  // reference come to light after the sort in weighted_ensemble_predict.
  for (std::size_t j = 1; j < predictions.size(); ++j) {
    if (place_of(predictions[j]) == place_of(predictions[j - 1])) {
      return std::unexpected(core_invalid("ensemble member '{}' produced duplicate forecast index values", name));
    }
  }
  const bool first = combination.reference == nullptr;
  if (first) {
    combination.reference = &predictions;
    combination.means.assign(predictions.size(), 0.0);
    if (collect_contributions) combination.contributions.resize(predictions.size());
    // An overflowing product counts as large.
    const std::uint64_t rows = predictions.size();
    // Division replaces rows × members, which could wrap. With 4 members, 16383 / 4 = 4095, so
    // 4096 rows are the fewest that count as large: 4096 × 4 = 16384.
    const bool large = positive_members != 0 && rows > (kEnsembleAcceleratedMinimum - 1) / positive_members;
    combination.accelerated = backend.selected != "cpu" && large;
  } else {
    const std::vector<ForecastPrediction>& reference = *combination.reference;
    bool same = reference.size() == predictions.size();
    // Order matters as well as content: position j of each member feeds slot j, so the same keys
    // in another order are refused.
    for (std::size_t j = 0; same && j < predictions.size(); ++j) {
      same = place_of(predictions[j]) == place_of(reference[j]);
    }
    if (!same) return std::unexpected(core_invalid("ensemble member '{}' produced a mismatched forecast index", name));
  }

  std::map<PlaceKey, JsonValue> details;  // a later detail row of a key replaces an earlier one
  if (collect_contributions) {
    for (const ForecastPredictionDetail& detail : entry.result.details) {
      details.insert_or_assign(place_of(detail), serialize_forecast_prediction_detail(detail));
    }
  }
  // The columns are gathered in addition to the 64-bit sums, not instead of them, because
  // accelerated_sums falls back on those sums.
  if (combination.accelerated) {
    combination.weights.push_back(static_cast<float>(w));
    std::vector<float>& column = combination.columns.emplace_back();
    column.reserve(predictions.size());
    for (const ForecastPrediction& p : predictions) column.push_back(static_cast<float>(p.mean));
  }
  for (std::size_t j = 0; j < predictions.size(); ++j) {
    const ForecastPrediction& p = predictions[j];
    combination.means[j] += w * p.mean;
    if (!collect_contributions) continue;
    JsonValue contribution = JsonValue::object();
    contribution.set("member", name);
    contribution.set("weight", w);
    contribution.set("mean", p.mean);
    contribution.set("weighted_mean", w * p.mean);
    const auto found = details.find(place_of(p));
    contribution.set("detail", found == details.end() ? JsonValue(nullptr) : found->second);
    combination.contributions[j].push_back(std::move(contribution));
  }

  const std::vector<ForecastIntervalPrediction>& intervals = entry.result.intervals;
  // The first member's interval rows become the running rows, already scaled by its weight; later
  // members must match them row by row.
  if (first) {
    combination.intervals.reserve(intervals.size());
    for (const ForecastIntervalPrediction& row : intervals) {
      ForecastIntervalPrediction weighted = row;
      weighted.model = std::string(kModel);
      weighted.lower = row.lower * w;
      weighted.upper = row.upper * w;
      combination.intervals.push_back(std::move(weighted));
    }
    return {};
  }
  // The counts must agree too, so a member without intervals cannot be combined with one that has
  // them.
  bool same = combination.intervals.size() == intervals.size();
  for (std::size_t j = 0; same && j < intervals.size(); ++j) {
    same = same_interval_place(combination.intervals[j], intervals[j]);
  }
  if (!same) {
    return std::unexpected(core_invalid("ensemble member '{}' produced mismatched interval levels or indices", name));
  }
  // Each bound is averaged by itself: weights 0.25 and 0.75 with lower bounds 8 and 16 give 2 + 12
  // = 14. Bounds stay in 64 bits on the accelerated path as well.
  for (std::size_t j = 0; j < intervals.size(); ++j) {
    combination.intervals[j].lower += intervals[j].lower * w;
    combination.intervals[j].upper += intervals[j].upper * w;
  }
  return {};
}

// The 32-bit weighted sums of the dense layer replace the 64-bit ones, except where 32 bits cannot
// hold a member's mean (then none is replaced) or a row's sum (then that row keeps its own).
Result<void, CoreError> accelerated_sums(Combination& combination, const BackendSelection& backend) {
  const std::size_t rows = combination.means.size();
  // Turns the one-column-per-member storage into one row per reference position, with the members
  // in the same order as the weights.
  std::vector<std::vector<float>> features(rows, std::vector<float>(combination.columns.size()));
  for (std::size_t m = 0; m < combination.columns.size(); ++m) {
    for (std::size_t j = 0; j < rows; ++j) {
      // A mean such as 1e39 is beyond the 32-bit range. Returning success here leaves the 64-bit
      // sums of all rows in place, since nothing has been written yet.
      if (!std::isfinite(combination.columns[m][j])) return {};
      features[j][m] = combination.columns[m][j];
    }
  }
  const float bias = 0.0f;
  auto outputs = dense_layer(backend, features, combination.weights, std::span<const float>(&bias, 1));
  if (!outputs) return std::unexpected(core_invalid("{}", outputs.error().display()));
  for (std::size_t j = 0; j < rows; ++j) {
    const float sum = (*outputs)[j][0];
    // Member contributions keep their 64-bit products, so they need not add up exactly to a mean
    // replaced here.
    if (std::isfinite(sum)) combination.means[j] = static_cast<double>(sum);
  }
  return {};
}

}  // namespace

// Takes over the members and turns their raw weights into shares of 1. The backend is resolved
// first, so a refused backend is reported before any problem with the members.
Result<WeightedEnsemble, CoreError> new_weighted_ensemble(std::vector<WeightedEnsembleMember> members,
                                                          std::string_view backend) {
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::Dense);
  if (!selection) return std::unexpected(core_invalid("{}", selection.error().display()));
  if (members.empty()) return std::unexpected(core_invalid("weighted ensemble requires at least one member"));
  for (std::size_t i = 0; i < members.size(); ++i) {
    const WeightedEnsembleMember& member = members[i];
    // Trimming serves this test alone. The name is stored as given, so "a" and "a " are two
    // distinct names.
    if (trim_unicode_whitespace(member.name).empty()) {
      return std::unexpected(core_invalid("weighted ensemble member names must be non-empty"));
    }
    // Names must differ because the metadata uses them as the keys of its weights object.
    for (std::size_t k = 0; k < i; ++k) {
      if (members[k].name == member.name) {
        return std::unexpected(core_invalid("duplicate weighted ensemble member name '{}'", member.name));
      }
    }
    if (!std::isfinite(member.weight) || member.weight < 0.0) {
      return std::unexpected(core_invalid("weighted ensemble weights must be finite and non-negative"));
    }
  }
  double largest = 0.0;
  for (const WeightedEnsembleMember& member : members) largest = std::max(largest, member.weight);
  if (!(largest > 0.0)) return std::unexpected(core_invalid("weighted ensemble requires at least one positive weight"));
  // Dividing by the largest weight first keeps the sum well inside the number range.
  double total = 0.0;
  // Weights 2 and 6 become 1/3 and 1, with total 4/3, and end as 0.25 and 0.75. Two weights of
  // 1e308 would overflow if added directly, but here they add up to 2.
  for (const WeightedEnsembleMember& member : members) total += member.weight / largest;
  if (!std::isfinite(total) || !(total > 0.0)) {
    return std::unexpected(core_invalid("weighted ensemble weights could not be normalized"));
  }
  // A weight that is tiny beside the largest can become 0 here; prediction then leaves that member
  // out like one given weight 0.
  for (WeightedEnsembleMember& member : members) member.weight = (member.weight / largest) / total;
  return WeightedEnsemble{std::move(members), std::move(*selection)};
}

namespace {

// Every member's result is held at once and then combined, so their sizes add up: the first
// member's forecast of one step gives the rows a step (a member that cannot make it leaves the
// refusal to its own predict), and the members' results, the combination's columns and the
// combined result must fit together before any member forecasts the horizon.
Result<void, CoreError> check_ensemble_size(std::span<const WeightedEnsembleMember* const> members,
                                            std::uint64_t horizon) {
  // The list must not be empty, which the caller ensures. Failure counts as success here, because
  // the full forecast that follows will report the member's error.
  const auto first = members.front()->forecaster->predict(1);
  if (!first) return {};
  std::size_t text_bytes = kModel.size();
  for (const ForecastPrediction& p : first->predictions) {
    text_bytes = std::max({text_bytes, p.series_id.size(), p.model.size()});
  }
  // The product is taken in 128 bits, since two 64-bit factors can exceed 64 bits and a wrapped
  // count would look small enough to fit.
  const unsigned __int128 rows = static_cast<unsigned __int128>(first->predictions.size()) * horizon;
  const unsigned __int128 intervals = static_cast<unsigned __int128>(first->intervals.size()) * horizon;
  const std::size_t k = members.size();
  ByteEstimate bytes = forecast_result_bytes(rows, intervals, 0, text_bytes);
  // Per row this covers a 32-bit value per member, two doubles and one sort index: for 3 members
  // on a 64-bit platform, 12 + 16 + 8 = 36 bytes.
  bytes.add(rows, k * sizeof(float) + 2 * sizeof(double) + sizeof(std::size_t));
  for (std::size_t i = 0; i < k; ++i) bytes.add(1, forecast_result_bytes(rows, intervals, 0, text_bytes).total());
  if (bytes.fits()) return {};
  return std::unexpected(core_invalid("ensemble forecast of {} steps for {} members is too large to hold in memory",
                                      horizon, k));
}

}  // namespace

// Runs in a fixed order: pick the positive-weight members, check the memory, forecast in parallel,
// then combine one after another in member order, so the sums do not depend on which forecast
// finishes first.
Result<ForecastResult, CoreError> weighted_ensemble_predict(const WeightedEnsemble& ensemble, std::uint64_t horizon) {
  if (horizon == 0) return std::unexpected(core_invalid("{}", kHorizonMustBePositive));
  std::vector<const WeightedEnsembleMember*> positive;
  for (const WeightedEnsembleMember& member : ensemble.members) {
    if (member.weight > 0.0) positive.push_back(&member);
  }
  // The size check reads the first element, so an empty list must skip it; the refusal for that
  // case follows below.
  if (!positive.empty()) VQ_TRY_VOID(check_ensemble_size(positive, horizon));
  std::vector<ForecastResult> results = VQ_TRY(try_parallel_map(
      positive.size(), [&](std::size_t i) { return positive[i]->forecaster->predict(horizon); }));
  if (positive.empty()) return std::unexpected(core_invalid("ensemble requires at least one positive-weight member"));

  // Contribution objects are only written out when some member explains its forecasts.
  const bool with_details = std::any_of(results.begin(), results.end(), [](const ForecastResult& r) {
    return !r.details.empty();
  });
  Combination combination;
  std::vector<Entry> entries;
  entries.reserve(positive.size());
  // All entries are in place before the first is combined, because the combination keeps a pointer
  // into the first one.
  for (std::size_t i = 0; i < positive.size(); ++i) entries.push_back({positive[i], std::move(results[i])});
  for (const Entry& entry : entries) {
    VQ_TRY_VOID(add_member(combination, entry, with_details, positive.size(), ensemble.backend));
  }
  if (combination.accelerated) VQ_TRY_VOID(accelerated_sums(combination, ensemble.backend));

  // Ascending (series id, timestamp, horizon); the reference is normally in that order already.
  const std::vector<ForecastPrediction>& reference = *combination.reference;
  // Positions are sorted rather than rows, so means and contributions can stay in their reference
  // slots: keys b, a give the order 1, 0.
  std::vector<std::size_t> order(reference.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  const auto before = [&](std::size_t a, std::size_t b) { return place_of(reference[a]) < place_of(reference[b]); };
  if (!std::is_sorted(order.begin(), order.end(), before)) std::stable_sort(order.begin(), order.end(), before);
  // Sorting puts equal keys next to each other, so this finds repeats that the neighbour test in
  // add_member could not see. Checking the reference is enough, since the other members match it
  // position by position.
  for (std::size_t j = 1; j < order.size(); ++j) {
    if (place_of(reference[order[j]]) == place_of(reference[order[j - 1]])) {
      return std::unexpected(core_invalid("ensemble member '{}' produced duplicate forecast index values",
                                          entries.front().member->name));
    }
  }

  std::vector<ForecastPrediction> predictions;
  predictions.reserve(order.size());
  std::vector<ForecastPredictionDetail> details;
  if (with_details) details.reserve(order.size());
  for (std::size_t j : order) {
    const ForecastPrediction& place = reference[j];
    predictions.push_back({place.series_id, place.timestamp, place.horizon, std::string(kModel), combination.means[j]});
    if (!with_details) continue;
    ForecastPredictionDetail detail;
    detail.series_id = place.series_id;
    detail.timestamp = place.timestamp;
    detail.horizon = place.horizon;
    detail.model = std::string(kModel);
    JsonValue decomposition = JsonValue::object();
    decomposition.set("aggregation", "weighted_member_contributions");
    // Moving the slot out is possible because each position occurs once in the order.
    decomposition.set("members", JsonValue(std::move(combination.contributions[j])));
    detail.component_decomposition = std::move(decomposition);
    JsonValue metadata = JsonValue::object();
    metadata.set("interval_aggregation", "weighted_quantile_average");
    detail.metadata = std::move(metadata);
    details.push_back(std::move(detail));
  }
  return forecast_result_details(std::move(predictions), std::move(combination.intervals), std::move(details));
}

// Members of weight 0 are listed too. The backend is the one chosen at construction, even if a
// prediction is small enough to be summed in 64 bits.
JsonValue weighted_ensemble_metadata(const WeightedEnsemble& ensemble) {
  JsonValue weights = JsonValue::object();
  for (const WeightedEnsembleMember& member : ensemble.members) weights.set(member.name, member.weight);
  JsonValue out = JsonValue::object();
  out.set("backend", serialize_backend_selection(ensemble.backend));
  out.set("model", kModel);
  out.set("weights", std::move(weights));
  return out;
}

}  // namespace velquarion
