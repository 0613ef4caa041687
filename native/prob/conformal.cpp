// Conformal residual quantiles and the calibration report.
#include "prob/conformal.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

#include "accelerator/dense_operations.h"
#include "accelerator/size_math.h"
#include "common/interrupt.h"
#include "common/stoppable_sort.h"
#include "core/forecasting/probabilistic.h"
#include "json/writer.h"
#include "prob/json_rows.h"

namespace velquarion::prob {
namespace {

// Turns absolute residuals on calibration rows into conformal quantiles, and groups interval
// bounds into a coverage and width report. The quantile functions validate first, then take
// residuals and pick one order statistic; the unweighted ones share a single rank rule, while the
// weighted one walks cumulative weight. The per-group form reuses the split form on each group's
// rows, and the nearest-point form reuses the plain quantile on each query's neighbours, on the
// CPU or through a backend's distance kernel. Long loops poll for an interrupt and return early
// when one is reported. Both spans must have the same length here.
std::vector<double> absolute_residuals(std::span<const double> actual, std::span<const double> prediction) {
  std::vector<double> residuals(actual.size());
  for (std::size_t i = 0; i < actual.size(); ++i) residuals[i] = std::fabs(actual[i] - prediction[i]);
  return residuals;
}

// Position (from 1) of the conformal rank among m sorted residuals.
std::size_t conformal_rank(std::size_t m, double alpha) {
  // The + 1 is the finite-sample correction. With m = 4 and alpha = 0.5, 0.5 × 5 = 2.5 rounds up
  // to rank 3; with m = 5 and alpha = 0.1, 0.9 × 6 = 5.4 rounds up to 6, which the clamp below
  // brings back to 5, the largest residual.
  const double k = std::ceil((1.0 - alpha) * (static_cast<double>(m) + 1.0));
  std::uint64_t rank = 0;
  // The bound is 2^64: converting a double that large to a 64-bit integer is undefined, so it
  // saturates instead.
  if (k >= 18446744073709551616.0) {
    rank = std::numeric_limits<std::uint64_t>::max();
  } else if (k > 0.0) {
    rank = static_cast<std::uint64_t>(k);
  }
  // m must be at least 1, since a clamp whose upper limit lies below its lower one is undefined;
  // callers refuse empty input first.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(rank, 1, m));
}

// Takes the residuals by value because sorting reorders them. They must not be empty. An
// interrupted sort is returned as an error, never as a value from a half-sorted list.
ProbResult<double> sorted_rank_value(std::vector<double> residuals, double alpha) {
  VQ_TRY_VOID(stoppable_stable_sort(residuals));
  return residuals[conformal_rank(residuals.size(), alpha) - 1];
}

// The (squared distance, index) order of the nearest variant.
struct Neighbour {
  double distance;
  std::size_t index;
  // The index breaks ties, so no two entries are equivalent and the k chosen are the same however
  // the selection algorithm moves elements. Distances must not be NaN, which would break this
  // ordering.
  bool operator<(const Neighbour& other) const {
    return distance < other.distance || (distance == other.distance && index < other.index);
  }
};

// The residuals of the k nearest of `neighbours`, in (distance, index) order, by partial selection.
std::vector<double> nearest_residuals(std::vector<Neighbour>& neighbours, std::size_t k,
                                      std::span<const double> residuals) {
  // Requires k to be at most the number of neighbours. When they are equal every entry is wanted
  // and no selection is needed.
  if (k < neighbours.size()) {
    std::nth_element(neighbours.begin(), neighbours.begin() + static_cast<std::ptrdiff_t>(k), neighbours.end());
  }
  // Selection leaves the first k in no particular order, so they are sorted among themselves. The
  // caller's list stays reordered.
  std::sort(neighbours.begin(), neighbours.begin() + static_cast<std::ptrdiff_t>(k));
  std::vector<double> chosen(k);
  for (std::size_t i = 0; i < k; ++i) chosen[i] = residuals[neighbours[i].index];
  return chosen;
}

}  // namespace

ProbResult<void> check_conformal_windows(const ConformalWindows& w) {
  if (w.train_end_exclusive == 0) return std::unexpected(core_invalid("training split must contain at least one row"));
  // Ends are exclusive, so touching windows are allowed: training that ends at 10 and calibration
  // that starts at 10 share no row.
  if (w.calibration_start < w.train_end_exclusive) {
    return std::unexpected(core_invalid("training rows must end before calibration rows start"));
  }
  if (w.calibration_end_exclusive <= w.calibration_start) {
    return std::unexpected(core_invalid("calibration split must contain at least one row"));
  }
  if (w.test_start < w.calibration_end_exclusive) {
    return std::unexpected(core_invalid("calibration rows must end before test rows start"));
  }
  return {};
}

ProbResult<double> conformal_quantile(std::span<const double> residuals, double alpha) {
  VQ_TRY_VOID(check_alpha(alpha));
  VQ_TRY_VOID(check_finite_values(residuals, "residuals"));
  if (residuals.empty()) return std::unexpected(core_invalid("residuals must contain at least one value"));
  return sorted_rank_value(std::vector<double>(residuals.begin(), residuals.end()), alpha);
}

// Faults are reported in a fixed order: window layout, alpha, then the data. The pair check also
// guarantees at least one residual for the rank lookup.
ProbResult<double> split_conformal_residual_quantile(std::span<const double> actual, std::span<const double> prediction,
                                                     double alpha, const ConformalWindows& windows) {
  VQ_TRY_VOID(check_conformal_windows(windows));
  VQ_TRY_VOID(check_alpha(alpha));
  VQ_TRY_VOID(check_paired_values(actual, prediction, "actual", "prediction"));
  return sorted_rank_value(absolute_residuals(actual, prediction), alpha);
}

ProbResult<double> weighted_conformal_residual_quantile(std::span<const double> actual,
                                                        std::span<const double> prediction,
                                                        std::span<const double> weights, double alpha,
                                                        const ConformalWindows& windows) {
  VQ_TRY_VOID(check_conformal_windows(windows));
  VQ_TRY_VOID(check_alpha(alpha));
  VQ_TRY_VOID(check_paired_values(actual, prediction, "actual", "prediction"));
  // Ties the weights to the rows by length, since actual and prediction are already known to
  // match.
  VQ_TRY_VOID(check_paired_values(actual, weights, "actual", "weights"));
  for (double w : weights) {
    // Zero is refused too, which keeps the largest weight above zero for the division below.
    if (!(w > 0.0)) return std::unexpected(core_invalid("weights must be positive"));
  }
  std::vector<std::pair<double, double>> pairs(actual.size());
  for (std::size_t i = 0; i < actual.size(); ++i) pairs[i] = {std::fabs(actual[i] - prediction[i]), weights[i]};
  // Only the residual is compared; a stable sort keeps rows with equal residuals in input order,
  // so the weights are added in a reproducible order.
  VQ_TRY_VOID(stoppable_stable_sort(pairs, [](const auto& a, const auto& b) { return a.first < b.first; }));
  double total = 0.0, largest = 0.0;
  for (const auto& pair : pairs) {
    total += pair.second;
    largest = std::max(largest, pair.second);
  }
  // Finite weights whose total overflows, or so small that their sums lose precision, rank
  // exactly as the same weights over the largest.
  if (!std::isfinite(total) || total < 0x1p-900) {
    total = 0.0;
    for (auto& pair : pairs) {
      // The largest weight becomes 1 and the others at most 1, so the new total is at least 1 and
      // at most about the row count.
      pair.second /= largest;
      total += pair.second;
    }
  }
  // Residuals 1, 2, 3 with weights 1, 1, 2 and alpha 0.5 total 4, giving a threshold of 2; the
  // running weight reaches 1, then 2, so the answer is 2. There is no + 1 correction here, unlike
  // the unweighted rank.
  const double threshold = (1.0 - alpha) * total;
  double running = 0.0;
  for (const auto& [residual, weight] : pairs) {
    // Adds the weights in the same order as total did, so the last running value equals total and
    // a threshold that rounds up to total is still reached.
    running += weight;
    if (threshold <= running) return residual;
  }
  return std::unexpected(core_invalid("weighted conformal calibration failed"));
}

// Groups are independent: each label's quantile uses only its own rows and its own count, so a
// label with one row returns that row's residual. The first group to fail ends the call and no
// partial map is returned.
ProbResult<std::map<std::string, double>> group_conformal_residual_quantiles(std::span<const double> actual,
                                                                             std::span<const double> prediction,
                                                                             std::span<const std::string> groups,
                                                                             double alpha,
                                                                             const ConformalWindows& windows) {
  VQ_TRY_VOID(check_conformal_windows(windows));
  VQ_TRY_VOID(check_alpha(alpha));
  VQ_TRY_VOID(check_paired_values(actual, prediction, "actual", "prediction"));
  if (groups.size() != actual.size()) return std::unexpected(core_invalid("groups length must match actual length"));
  // Holds row indices per label, so each group has at least one row and keeps input order. The map
  // also fixes the order in which groups are processed.
  std::map<std::string, std::vector<std::size_t>> rows;
  for (std::size_t i = 0; i < groups.size(); ++i) {
    // Polled once per run of rows, including the first, to keep the cost of the check small.
    if (i % kSortRunLength == 0) VQ_TRY_VOID(check_interrupt());
    rows[groups[i]].push_back(i);
  }
  std::map<std::string, double> quantiles;
  for (const auto& [label, members] : rows) {
    std::vector<double> a, p;
    a.reserve(members.size());
    p.reserve(members.size());
    for (std::size_t i : members) {
      a.push_back(actual[i]);
      p.push_back(prediction[i]);
    }
    quantiles.emplace(label, VQ_TRY(split_conformal_residual_quantile(a, p, alpha, windows)));
  }
  return quantiles;
}

ProbResult<std::vector<double>> rolling_origin_conformal_residual_quantiles(std::span<const double> actual,
                                                                            std::span<const double> prediction,
                                                                            std::span<const std::uint64_t> cutoffs,
                                                                            double alpha) {
  VQ_TRY_VOID(check_alpha(alpha));
  VQ_TRY_VOID(check_paired_values(actual, prediction, "actual", "prediction"));
  if (cutoffs.empty()) return std::unexpected(core_invalid("cutoffs must contain at least one cutoff"));
  // The residuals are computed once; each cut-off selects its rank from a copy of their prefix in
  // linear time (a full sort of millions of rows per cut-off would hold off a stop for too long).
  // The residuals are absolute values, so the selected value is the sorted one, bit for bit.
  const std::vector<double> residuals = absolute_residuals(actual, prediction);
  std::vector<double> prefix;
  std::vector<double> quantiles;
  quantiles.reserve(cutoffs.size());
  for (std::uint64_t c : cutoffs) {
    VQ_TRY_VOID(check_interrupt());
    // A cut-off is a count of leading rows, so it may equal the full length but not exceed it.
    if (c == 0 || c > actual.size()) {
      return std::unexpected(core_invalid("each cutoff must be inside the calibration history"));
    }
    // Row 0 stands as training and rows 1 up to c as calibration. A cut-off of 1 leaves that
    // calibration window empty and is refused here, so 2 is the smallest one accepted.
    VQ_TRY_VOID(check_conformal_windows(ConformalWindows{1, 1, c, c}));
    // Copied afresh each time because the selection below reorders the prefix. Cut-offs may
    // therefore come in any order or repeat, and results follow their order.
    prefix.assign(residuals.begin(), residuals.begin() + static_cast<std::ptrdiff_t>(c));
    // The rank counts from 1, hence the − 1 for an iterator offset.
    const auto rank = prefix.begin() + static_cast<std::ptrdiff_t>(conformal_rank(prefix.size(), alpha) - 1);
    std::nth_element(prefix.begin(), rank, prefix.end());
    quantiles.push_back(*rank);
  }
  return quantiles;
}

ProbResult<std::vector<double>> nearest_conformal_residual_quantiles(const NearestConformalRequest& q) {
  // The backend is resolved before any data check, so an unusable backend name is reported ahead
  // of bad input.
  auto selected = select_backend_for_operation(q.backend ? std::string_view(*q.backend) : std::string_view("cpu"),
                                               AcceleratorOperation::PairwiseDistance);
  if (!selected) return std::unexpected(backend_failure(selected.error()));
  const BackendSelection selection = *std::move(selected);
  VQ_TRY_VOID(check_conformal_windows(q.windows));
  VQ_TRY_VOID(check_alpha(q.alpha));
  VQ_TRY_VOID(check_paired_values(q.actual, q.prediction, "actual", "prediction"));
  VQ_TRY_VOID(check_paired_values(q.calibration_x, q.calibration_y, "calibration_x", "calibration_y"));
  // Joins the coordinates to the residuals: after this, index i means the same calibration row in
  // all four lists, and there is at least one.
  VQ_TRY_VOID(check_paired_values(q.calibration_x, q.actual, "calibration_x", "actual"));
  VQ_TRY_VOID(check_paired_values(q.query_x, q.query_y, "query_x", "query_y"));
  if (q.neighbor_count == 0) return std::unexpected(core_invalid("neighbor_count must be positive"));
  const std::size_t points = q.calibration_x.size();
  const std::size_t queries = q.query_x.size();
  // Asking for more neighbours than there are points uses all of them. Both operands are at least
  // 1, so k is too.
  const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(q.neighbor_count, points));
  const std::vector<double> residuals = absolute_residuals(q.actual, q.prediction);
  // Work is points × queries: 100 × 100 = 10000 stays on the CPU even when another backend is
  // selected.
  if (!work_leaves_cpu(selection, points, queries)) {
    return try_parallel_map(queries, [&](std::size_t j) -> ProbResult<double> {
      VQ_TRY_VOID(check_interrupt());
      // Each query owns its list, since the queries run in parallel and the selection reorders it.
      // Memory is one entry per calibration point for each query in progress.
      std::vector<Neighbour> neighbours(points);
      for (std::size_t i = 0; i < points; ++i) {
        const double dy = q.calibration_y[i] - q.query_y[j];
        const double dx = q.calibration_x[i] - q.query_x[j];
        // The squared distance is enough, as a square root would not change the order.
        neighbours[i] = {dy * dy + dx * dx, i};
      }
      // The rank is taken over the k chosen residuals, not over all points, so a small k often
      // clamps to the largest: k = 5 with alpha 0.1 returns the maximum.
      return conformal_quantile(nearest_residuals(neighbours, k, residuals), q.alpha);
    });
  }
  auto as_rows = [](std::span<const double> xs, std::span<const double> ys) {
    std::vector<std::vector<float>> rows(xs.size());
    // Narrowing to 32 bits can make close points tie where the CPU path tells them apart; ties
    // then go to the lower index.
    for (std::size_t i = 0; i < xs.size(); ++i) rows[i] = {static_cast<float>(xs[i]), static_cast<float>(ys[i])};
    return rows;
  };
  const std::vector<std::vector<float>> query_rows = as_rows(q.query_x, q.query_y);
  const std::vector<std::vector<float>> calibration_rows = as_rows(q.calibration_x, q.calibration_y);
  // The kernel refuses a coordinate past the 32-bit range first; the queries go to it in blocks,
  // so the check is made over all of them here, as one whole call would make it.
  auto finite32 = [](const std::vector<std::vector<float>>& rows) {
    return std::ranges::all_of(rows, [](const auto& row) { return std::isfinite(row[0]) && std::isfinite(row[1]); });
  };
  if (!finite32(query_rows) || !finite32(calibration_rows)) {
    return std::unexpected(core_invalid("{}", kPairwiseDistanceMessage));
  }
  // Queries go to the backend in blocks, so the 32-bit distance rows held at once stay bounded
  // (a whole queries × rows matrix could not be held where the CPU path runs); each query's
  // distances are its own, whatever the blocks.
  constexpr std::size_t kBlockDistances = std::size_t{1} << 22;
  // points is at least 1 here, so the division is defined. 1000 points give 4194, capped at 1024
  // queries per block; 10000 points give 419; above 4194304 points the block is a single query.
  const std::size_t block = std::clamp<std::size_t>(kBlockDistances / points, 1, 1024);
  std::vector<double> out;
  out.reserve(queries);
  for (std::size_t begin = 0; begin < queries; begin += block) {
    VQ_TRY_VOID(check_interrupt());
    // The last block may be shorter than the others.
    const std::size_t count = std::min(block, queries - begin);
    auto distances = pairwise_squared_distances(
        selection, std::span<const std::vector<float>>(query_rows).subspan(begin, count), calibration_rows);
    if (!distances) return std::unexpected(backend_failure(distances.error()));
    auto part = VQ_TRY(try_parallel_map(count, [&](std::size_t j) -> ProbResult<double> {
      VQ_TRY_VOID(check_interrupt());
      // j counts within the block; the residuals are indexed by calibration point, so they need no
      // offset.
      const std::vector<float>& row = (*distances)[j];
      std::vector<Neighbour> neighbours(points);
      for (std::size_t i = 0; i < points; ++i) {
        // A NaN distance would rank as nearest or farthest by accident: refuse it.
        if (std::isnan(row[i])) return std::unexpected(core_invalid("{}", kPairwiseDistanceMessage));
        // An infinite distance is accepted and ranks last, with ties settled by index.
        neighbours[i] = {static_cast<double>(row[i]), i};
      }
      return conformal_quantile(nearest_residuals(neighbours, k, residuals), q.alpha);
    }));
    // Blocks are appended in query order, so out[j] belongs to query j. An error in any block
    // discards the results so far.
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

std::string group_quantiles_json(const std::map<std::string, double>& quantiles) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  write_number_map(writer, quantiles);
  return out;
}

ProbResult<BenchmarkCalibrationReport> benchmark_calibration_report_fields(
    std::span<const double> actual, std::span<const double> lower, std::span<const double> upper,
    std::span<const std::uint64_t> horizons, std::span<const std::string> spatial_blocks,
    std::optional<double> residual_morans_i_after_calibration) {
  // Together these pair checks give all three lists one length and at least one row, which the row
  // indices below rely on.
  VQ_TRY_VOID(check_paired_values(actual, lower, "actual", "lower"));
  VQ_TRY_VOID(check_paired_values(actual, upper, "actual", "upper"));
  if (horizons.size() != actual.size()) {
    return std::unexpected(core_invalid("horizons length must match actual length"));
  }
  if (spatial_blocks.size() != actual.size()) {
    return std::unexpected(core_invalid("spatial_blocks length must match actual length"));
  }
  if (residual_morans_i_after_calibration && !std::isfinite(*residual_morans_i_after_calibration)) {
    return std::unexpected(core_invalid("residual_morans_i_after_calibration must be finite when provided"));
  }
  // A row's map look-up and copies are short, the rows many: the loops look by time.
  PacedLook look;
  // Copies the listed rows of the three series side by side. It appends, so the vectors passed in
  // must start empty, and an interrupt leaves them partly filled.
  auto gather = [&](const std::vector<std::size_t>& rows, std::vector<double>& a, std::vector<double>& l,
                    std::vector<double>& u) -> InterruptStatus {
    for (std::size_t i : rows) {
      VQ_TRY_VOID(look());
      a.push_back(actual[i]);
      l.push_back(lower[i]);
      u.push_back(upper[i]);
    }
    return {};
  };
  BenchmarkCalibrationReport report;
  // A horizon gets an entry only when a row carries it, so each group handed to the coverage and
  // width functions has at least one row.
  std::map<std::uint64_t, std::vector<std::size_t>> by_horizon;
  for (std::size_t i = 0; i < horizons.size(); ++i) {
    VQ_TRY_VOID(look());
    by_horizon[horizons[i]].push_back(i);
  }
  for (const auto& [horizon, rows] : by_horizon) {
    std::vector<double> a, l, u;
    VQ_TRY_VOID(gather(rows, a, l, u));
    report.coverage_by_horizon[horizon] = VQ_TRY(interval_coverage(a, l, u));
    // Width needs only the bounds, while coverage also needs the actual values.
    report.width_by_horizon[horizon] = VQ_TRY(mean_interval_width(l, u));
  }
  std::map<std::string, std::vector<std::size_t>> by_block;
  for (std::size_t i = 0; i < spatial_blocks.size(); ++i) {
    VQ_TRY_VOID(look());
    by_block[spatial_blocks[i]].push_back(i);
  }
  // Blocks regroup the same rows independently of horizon; only coverage is reported for them.
  for (const auto& [block, rows] : by_block) {
    std::vector<double> a, l, u;
    VQ_TRY_VOID(gather(rows, a, l, u));
    report.coverage_by_spatial_block[block] = VQ_TRY(interval_coverage(a, l, u));
  }
  // Passed through as given: the value is checked for finiteness above but not computed here.
  report.residual_morans_i_after_calibration = residual_morans_i_after_calibration;
  return report;
}

std::string benchmark_calibration_report_json(const BenchmarkCalibrationReport& report) {
  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  auto horizon_map = [&](std::string_view name, const std::map<std::uint64_t, double>& values) {
    writer.key(name);
    writer.begin_object();
    for (const auto& [horizon, value] : values) {
      // JSON keys must be strings. The map orders horizons as numbers, so 2 is written before 10.
      writer.key(std::to_string(horizon));
      writer.f64_value(value);
    }
    writer.end_object();
  };
  // The sections are written in this fixed order, so equal reports give the same text.
  writer.begin_object();
  horizon_map("coverage_by_horizon", report.coverage_by_horizon);
  writer.key("coverage_by_spatial_block");
  write_number_map(writer, report.coverage_by_spatial_block);
  horizon_map("width_by_horizon", report.width_by_horizon);
  writer.key("residual_morans_i_after_calibration");
  // An absent value is written as null, so the key is present in every report.
  if (report.residual_morans_i_after_calibration) {
    writer.f64_value(*report.residual_morans_i_after_calibration);
  } else {
    writer.null_value();
  }
  writer.end_object();
  return out;
}

}  // namespace velquarion::prob
