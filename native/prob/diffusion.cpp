// The diffusion scenarios. Each step decides for itself whether it runs on the CPU in 64-bit floats
// or on the selected backend in 32-bit floats; the metadata records which ran.
#include "prob/diffusion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "accelerator/dense_operations.h"
#include "accelerator/operations.h"
#include "accelerator/size_math.h"
#include "accelerator/tensor_operations.h"
#include "common/memory.h"
#include "common/numbers.h"
#include "json/writer.h"
#include "prob/flow_head.h"
#include "prob/json_rows.h"

namespace velquarion::prob {
namespace {

using Rows = std::vector<std::vector<double>>;

// A square sparse matrix in compressed rows: the entries of row t lie at positions indptr[t] up
// to, but not including, indptr[t + 1]. Edges 0→1 and 2→1 over three nodes give indptr 0, 0, 2, 2
// and indices 0, 2. A node without incoming edges keeps an empty row, so indptr is one longer than
// the node count.
struct Csr {
  std::vector<std::uint32_t> indptr;
  std::vector<std::uint32_t> indices;
  std::vector<float> values;
};

// Rows by target node, entries in edge order; `value(edge)` gives each entry's weight.
template <class Value>
ProbResult<Csr> csr_by_target(std::span<const DiffusionEdge> edges, std::size_t nodes, std::string_view count_message,
                              const Value& value) {
  // Edges are grouped first and flattened after, which keeps edge order within a row whatever
  // order the targets come in. Repeated edges stay separate entries, whose products add up. The
  // target is used as an index without a check here, so the endpoints must have been held to the
  // node count before.
  std::vector<std::vector<std::size_t>> incoming(nodes);
  for (std::size_t e = 0; e < edges.size(); ++e) incoming[edges[e].target].push_back(e);
  Csr csr;
  csr.indptr.push_back(0);
  std::uint64_t count = 0;
  for (std::size_t t = 0; t < nodes; ++t) {
    for (std::size_t e : incoming[t]) {
      if (edges[e].source > std::numeric_limits<std::uint32_t>::max()) {
        return std::unexpected(core_invalid("node index exceeds u32"));
      }
      csr.indices.push_back(static_cast<std::uint32_t>(edges[e].source));
      csr.values.push_back(static_cast<float>(value(edges[e])));
      ++count;
    }
    // The running count is tested before it is narrowed to 32 bits, so an offset can't wrap and
    // point into an earlier row.
    if (count > std::numeric_limits<std::uint32_t>::max()) return std::unexpected(core_invalid("{}", count_message));
    csr.indptr.push_back(static_cast<std::uint32_t>(count));
  }
  return csr;
}

// `values` holds whole rows of nodes end to end, and both callers read the result in that same
// layout, one output per input position.
ProbResult<std::vector<float>> run_csr(const BackendSelection& selection, const Csr& csr, std::span<const float> values) {
  auto out = csr_diffusion(selection, csr.indptr, csr.indices, csr.values, 1, values);
  if (!out) return std::unexpected(backend_failure(out.error()));
  return *std::move(out);
}

// One value per (h, n) row of `cells` (S values each): the mean of each row through one dense layer
// whose weights are S copies of 1 / S in 32 bits.
ProbResult<std::vector<double>> dense_row_means(const BackendSelection& selection,
                                                const std::vector<std::vector<float>>& cells, std::uint64_t s) {
  // With S = 4 each weight is 0.25, and the cells 1, 2, 3, 6 give 3. S must be positive and equal
  // to the length of each row. A weight such as 1 / 3 is rounded to 32 bits, so these means can
  // differ in their last digits from the 64-bit ones.
  const std::vector<float> weights(s, 1.0f / static_cast<float>(s));
  const float bias[1] = {0.0f};
  auto out = dense_layer(selection, cells, weights, bias);
  if (!out) return std::unexpected(backend_failure(out.error()));
  std::vector<double> means(out->size());
  for (std::size_t i = 0; i < out->size(); ++i) means[i] = static_cast<double>((*out)[i][0]);
  return means;
}

// The spatial correlation with every mean and every weight scaled by a power of two, exact apart from
// underflow and leaving the ratio as it was: used when means or weights near the float range overflow
// the plain sums (inf / inf). None when a mean is not finite itself.
std::optional<double> scaled_spatial_correlation(const std::vector<std::vector<double>>& mean,
                                                 std::span<const DiffusionEdge> edges) {
  // Both maxima are taken over the whole set, not per horizon: one common scale keeps the
  // horizons' shares of the two sums in proportion.
  double largest_mean = 0.0, largest_weight = 0.0;
  for (const auto& row : mean) {
    for (double v : row) largest_mean = std::max(largest_mean, std::fabs(v));
  }
  for (const DiffusionEdge& e : edges) largest_weight = std::max(largest_weight, std::fabs(e.weight));
  if (!std::isfinite(largest_mean)) return std::nullopt;
  // Zero has no usable binary exponent. All-zero means or weights leave nothing to correlate, so
  // the answer is 0 before any scaling.
  if (largest_mean == 0.0 || largest_weight == 0.0) return 0.0;
  // The exponent brings the largest magnitude into [1, 2): for 1e308 it is 1023 and the scaled
  // value is about 1.11. Squares and products of such numbers stay far from overflow.
  const int mean_exponent = std::ilogb(largest_mean), weight_exponent = std::ilogb(largest_weight);
  double numerator = 0.0, denominator = 0.0;
  std::vector<double> z;
  for (const auto& row : mean) {
    z.resize(row.size());
    double total = 0.0;
    for (double v : row) total += std::ldexp(v, -mean_exponent);
    const double m = total / static_cast<double>(row.size());
    double ss = -0.0;
    for (std::size_t n = 0; n < row.size(); ++n) {
      z[n] = std::ldexp(row[n], -mean_exponent) - m;
      ss += z[n] * z[n];
    }
    // The cutoff for a flat horizon is scaled as the squares are, by the mean's exponent twice, so
    // it drops the same horizons as the plain 1e-12 test would. With an exponent of 1 the limit
    // becomes 1e-12 / 4.
    if (ss <= std::ldexp(1e-12, -2 * mean_exponent)) continue;
    for (const DiffusionEdge& e : edges) {
      const double w = std::ldexp(e.weight, -weight_exponent);
      // Numerator and denominator both carry the weight scale once and the mean scale twice, so
      // the two cancel in the ratio and nothing has to be scaled back.
      numerator += z[e.target] * (z[e.source] * w);
      denominator += std::fabs(w) * ss;
    }
  }
  return denominator > 0.0 ? numerator / denominator : 0.0;
}

}  // namespace

// One set of rows is carried through the whole run: it first holds the shocks, is diffused in
// place, and then has the forecast added to become the scenarios that the summaries read and the
// JSON lists. The steps can't be reordered, since each overwrites what the one before left.
// Failures come back as error results, and no partial text is returned.
ProbResult<std::string> diffusion_scenario_generate(std::span<const std::vector<double>> point_forecast,
                                                    std::span<const DiffusionEdge> edges, std::uint64_t scenario_count,
                                                    std::uint64_t diffusion_steps, double shock_scale,
                                                    const std::optional<std::string>& backend) {
  constexpr AcceleratorOperation kOperations[] = {AcceleratorOperation::CsrDiffusion, AcceleratorOperation::Dense};
  // No backend given means the CPU. One selection must serve both the sparse and the dense
  // operation, because the same object is handed to each. It is resolved before the other
  // arguments are looked at, so a backend error is the first to be reported.
  auto resolved = select_backend_for_operations(backend ? std::string_view(*backend) : std::string_view("cpu"),
                                                kOperations);
  if (!resolved) return std::unexpected(backend_failure(resolved.error()));
  const BackendSelection selection = *std::move(resolved);
  if (scenario_count == 0) return std::unexpected(core_invalid("scenario_count must be positive"));
  if (diffusion_steps == 0) return std::unexpected(core_invalid("diffusion_steps must be positive"));
  // The test is written as a negated condition so that NaN is refused along with infinities, zero
  // and negative scales.
  if (!(std::isfinite(shock_scale) && shock_scale > 0.0)) {
    return std::unexpected(core_invalid("shock_scale must be finite and positive"));
  }
  std::map<std::string, std::string> metadata = {{"architecture", "geo_temporal_diffusion_scenario"},
                                                 {"capability_tier", "experimental"},
                                                 {"auto_geo_enabled", "false"},
                                                 {"primary_benchmark_evidence", "false"},
                                                 {"backend_requested", selection.requested},
                                                 {"backend_selected", selection.selected}};

  const std::size_t h_count = point_forecast.size();
  if (h_count == 0) return std::unexpected(core_invalid("{} must contain at least one horizon row", "point_forecast"));
  const std::size_t n_count = point_forecast[0].size();
  if (n_count == 0) return std::unexpected(core_invalid("{} must contain at least one node column", "point_forecast"));
  // The first row sets the width and the others are held to it, since later loops index each row
  // up to n_count.
  for (const auto& row : point_forecast) {
    if (row.size() != n_count) return std::unexpected(core_invalid("{} must have a fixed node width", "point_forecast"));
    VQ_TRY_VOID(check_finite_values(row, "point_forecast"));
  }
  for (const DiffusionEdge& edge : edges) {
    // The only bounds check on the edges: the grouping by target, the diffusion and the
    // correlation all index by source and target without looking again.
    if (edge.source >= n_count || edge.target >= n_count) {
      return std::unexpected(core_invalid("edge source and target must reference point_forecast columns"));
    }
    if (!std::isfinite(edge.weight)) return std::unexpected(core_invalid("edge weights must be finite"));
  }
  // An overflow of the first product leaves both results empty, so passing the next test also
  // proves that the row count exists. 1,000 scenarios of 24 horizons and 10,000 nodes make
  // 240,000,000 values and pass the limit of 268,435,456; 1,200 scenarios make 288,000,000 and are
  // refused.
  const auto row_count = checked_mul(scenario_count, h_count);
  const auto value_count = row_count ? checked_mul(*row_count, n_count) : std::nullopt;
  if (!value_count || *value_count > kMaxScenarioValues) {
    return std::unexpected(core_invalid("scenario_count times the horizons and nodes must be at most {}",
                                        kMaxScenarioValues));
  }
  // Every scenario value is held as a 64-bit row entry, once more in 32 bits on a device's way, and as
  // its number in the JSON text (which may hold twice its length as it grows) and the caller's str:
  // a set that could never be held is refused before any of it is made.
  ByteEstimate bytes;
  bytes.add(*row_count, sizeof(std::vector<double>) + kHeapBlockBytes)
      .add(*value_count, sizeof(double) + sizeof(float) + 3 * kJsonNumberBytes);
  if (!bytes.fits()) {
    return std::unexpected(core_invalid("scenario_count {} times {} horizons and {} nodes is too large to hold in memory",
                                        scenario_count, h_count, n_count));
  }
  const std::uint64_t s_count = scenario_count;
  const std::size_t rows_total = static_cast<std::size_t>(*row_count);

  // Shocks: row s × H + h holds the N shocks of (s, h).
  Rows rows = parallel_map(rows_total, [&](std::size_t r) {
    std::vector<double> row(n_count);
    // The draw is keyed by the row and by the node index shifted by the step count. With 3 steps
    // node 0 uses key 3, with 4 steps key 4, which was node 1's before: changing the step count
    // changes the shocks as well as their spread.
    for (std::size_t i = 0; i < n_count; ++i) row[i] = hash_draw(r, i + diffusion_steps) * shock_scale;
    return row;
  });

  std::vector<double> incoming_weight(n_count, 0.0);
  // Absolute weights are summed so that opposite signs can't cancel into a small divisor. Incoming
  // weights 3 and -1 give 4, and so factors 0.375 and -0.125. A sum below 1 is raised to 1, which
  // leaves weak edges weak: a single weight of 0.5 gives 0.25. The absolute factors into a node
  // thus total at most one half, apart from rounding.
  for (const DiffusionEdge& edge : edges) incoming_weight[edge.target] += std::fabs(edge.weight);
  if (work_leaves_cpu(selection, edges.size(), rows_total)) {
    // The halving and the divisor are folded into the matrix once, so each step is a single sparse
    // product whose result is added to the rows.
    const Csr csr = VQ_TRY(csr_by_target(edges, n_count, "diffusion edge count exceeds u32", [&](const DiffusionEdge& e) {
      return (e.weight * 0.5) / std::max(incoming_weight[e.target], 1.0);
    }));
    std::vector<float> flat(rows_total * n_count);
    for (std::uint64_t step = 0; step < diffusion_steps; ++step) {
      VQ_TRY_VOID(check_interrupt());
      // The rows are narrowed afresh in each step and the product is added back in 64 bits. Only
      // the increment carries 32-bit rounding, and each increment is computed from the values
      // before the step.
      for (std::size_t r = 0; r < rows_total; ++r) {
        for (std::size_t i = 0; i < n_count; ++i) flat[r * n_count + i] = static_cast<float>(rows[r][i]);
      }
      const std::vector<float> out = VQ_TRY(run_csr(selection, csr, flat));
      for (std::size_t r = 0; r < rows_total; ++r) {
        for (std::size_t i = 0; i < n_count; ++i) rows[r][i] += static_cast<double>(out[r * n_count + i]);
      }
    }
  } else if (!edges.empty()) {
    for (std::uint64_t step = 0; step < diffusion_steps; ++step) {
      VQ_TRY_VOID(check_interrupt());
      parallel_for(rows_total, [&](std::size_t r) {
        // The copy makes all edges read the values from before the step. For 0→1→2 with weights 1,
        // the row 1, 0, 0 becomes 1, 0.5, 0 and then 1, 1, 0.25. Without it the first step could
        // already carry the shock two edges on to node 2.
        const std::vector<double> old = rows[r];
        std::vector<double>& next = rows[r];
        for (const DiffusionEdge& e : edges) {
          next[e.target] += ((e.weight * 0.5) * old[e.source]) / std::max(incoming_weight[e.target], 1.0);
        }
      });
    }
  }

  // Scenarios: the point forecast plus the diffused rows.
  parallel_for(rows_total, [&](std::size_t r) {
    // Row s × H + h leaves h as its remainder by H, so each scenario meets the forecast of its own
    // horizon. The forecast is added only after the diffusion, which keeps it from being spread
    // along the edges itself.
    const auto& forecast = point_forecast[r % h_count];
    for (std::size_t i = 0; i < n_count; ++i) rows[r][i] = forecast[i] + rows[r][i];
  });
  auto value_at = [&](std::uint64_t s, std::size_t h, std::size_t n) { return rows[s * h_count + h][n]; };

  Rows mean(h_count, std::vector<double>(n_count));
  Rows variance(h_count, std::vector<double>(n_count));
  const bool dense_summary = work_leaves_cpu(selection, s_count, h_count, n_count);
  const double s_float = static_cast<double>(s_count);
  if (dense_summary) {
    // The scenarios are turned around, one row per horizon and node with its S values side by
    // side, because the dense layer averages along a row.
    std::vector<std::vector<float>> cells(h_count * n_count, std::vector<float>(s_count));
    for (std::size_t h = 0; h < h_count; ++h) {
      for (std::size_t n = 0; n < n_count; ++n) {
        for (std::uint64_t s = 0; s < s_count; ++s) cells[h * n_count + n][s] = static_cast<float>(value_at(s, h, n));
      }
    }
    const std::vector<double> means = VQ_TRY(dense_row_means(selection, cells, s_count));
    for (std::size_t h = 0; h < h_count; ++h) {
      for (std::size_t n = 0; n < n_count; ++n) mean[h][n] = means[h * n_count + n];
    }
    // The means have to be back before this pass, which reuses the same cells for the squared
    // deviations. The subtraction is done in 64 bits and only the square is narrowed, so a small
    // spread around a large mean is not lost to 32-bit rounding.
    for (std::size_t h = 0; h < h_count; ++h) {
      for (std::size_t n = 0; n < n_count; ++n) {
        for (std::uint64_t s = 0; s < s_count; ++s) {
          const double e = value_at(s, h, n) - mean[h][n];
          cells[h * n_count + n][s] = static_cast<float>(e * e);
        }
      }
    }
    const std::vector<double> variances = VQ_TRY(dense_row_means(selection, cells, s_count));
    for (std::size_t h = 0; h < h_count; ++h) {
      for (std::size_t n = 0; n < n_count; ++n) variance[h][n] = variances[h * n_count + n];
    }
  } else {
    parallel_for(h_count, [&](std::size_t h) {
      for (std::size_t n = 0; n < n_count; ++n) {
        // Adding to -0.0 returns the other number unchanged, sign included, so values that are all
        // -0.0 keep that sign in their mean; a start of 0.0 would lose it.
        double sum = -0.0;
        for (std::uint64_t s = 0; s < s_count; ++s) sum += value_at(s, h, n);
        mean[h][n] = sum / s_float;
        double squares = -0.0;
        for (std::uint64_t s = 0; s < s_count; ++s) {
          const double e = value_at(s, h, n) - mean[h][n];
          squares += e * e;
        }
        // Divided by S, not S - 1, so a single scenario has variance 0 rather than a division by
        // zero.
        variance[h][n] = squares / s_float;
      }
    });
  }
  const std::string summary_backend = dense_summary ? selection.selected : std::string("cpu");

  double correlation = 0.0;
  const bool dense_correlation = work_leaves_cpu(selection, h_count, edges.size());
  double numerator = 0.0;
  double denominator = 0.0;
  // The correlation weighs each edge by the product of its ends' deviations from their horizon's
  // average, and divides by the absolute weight times the horizon's sum of squares. Means 1 and 3
  // give deviations -1 and 1 and squares 2, so one edge of weight 1 yields -1 / 2 = -0.5.
  std::vector<std::vector<double>> centred(h_count);
  std::vector<double> squares(h_count);
  for (std::size_t h = 0; h < h_count; ++h) {
    double total = 0.0;
    for (double v : mean[h]) total += v;
    const double m = total / static_cast<double>(n_count);
    centred[h].resize(n_count);
    double ss = -0.0;
    for (std::size_t n = 0; n < n_count; ++n) {
      centred[h][n] = mean[h][n] - m;
      ss += centred[h][n] * centred[h][n];
    }
    squares[h] = ss;
  }
  if (dense_correlation) {
    const Csr csr = VQ_TRY(csr_by_target(edges, n_count, "spatial correlation edge count exceeds u32",
                                         [](const DiffusionEdge& e) { return e.weight; }));
    // The sum of squares is the same for each edge of a horizon, so the edge loop of the
    // denominator reduces to one total of absolute weights.
    double absolute_total = 0.0;
    for (const DiffusionEdge& e : edges) absolute_total += std::fabs(e.weight);
    std::vector<float> z(h_count * n_count);
    for (std::size_t h = 0; h < h_count; ++h) {
      if (squares[h] > 1e-12) denominator += squares[h] * absolute_total;
      for (std::size_t n = 0; n < n_count; ++n) z[h * n_count + n] = static_cast<float>(centred[h][n]);
    }
    const std::vector<float> out = VQ_TRY(run_csr(selection, csr, z));
    numerator = -0.0;
    // The sparse product holds, for each target, the weighted sum of its sources' deviations.
    // Multiplying by the target's own deviation and summing covers each edge once per horizon.
    for (std::size_t i = 0; i < z.size(); ++i) numerator += static_cast<double>(z[i]) * static_cast<double>(out[i]);
  } else if (!edges.empty()) {
    for (std::size_t h = 0; h < h_count; ++h) {
      // A horizon whose nodes are practically equal has no pattern to measure, so it enters
      // neither sum.
      if (squares[h] <= 1e-12) continue;
      for (const DiffusionEdge& e : edges) {
        numerator += centred[h][e.target] * (centred[h][e.source] * e.weight);
        denominator += std::fabs(e.weight) * squares[h];
      }
    }
  }
  if (!edges.empty() && !(std::isfinite(numerator) && std::isfinite(denominator))) {
    // The scaled form returns a finished ratio, so the denominator is set to 1 and the value
    // passes through the shared division and clamp below. It also covers means that are finite in
    // 64 bits but overflowed when narrowed for the backend.
    if (const auto scaled = scaled_spatial_correlation(mean, edges)) {
      numerator = *scaled;
      denominator = 1.0;
    }
  }
  // Without edges, or with only flat horizons, the denominator stays 0 and the correlation keeps
  // its 0. The clamp removes rounding that would push the ratio just past 1 or -1.
  if (denominator > 1e-12) correlation = std::min(std::max(numerator / denominator, -1.0), 1.0);

  double delta = 0.0;
  for (std::size_t h = 0; h < h_count; ++h) {
    double row_sum = 0.0;
    for (std::size_t n = 0; n < n_count; ++n) row_sum += std::fabs(mean[h][n] - point_forecast[h][n]);
    delta += row_sum;
  }
  const double cells_count = static_cast<double>(h_count * n_count);
  double variance_total = -0.0;
  for (const auto& row : variance) {
    for (double v : row) variance_total += v;
  }
  const std::map<std::string, double> comparison = {{"mean_absolute_delta", delta / cells_count},
                                                    {"mean_variance", variance_total / cells_count}};
  metadata["scenario_count"] = std::to_string(scenario_count);
  metadata["diffusion_steps"] = std::to_string(diffusion_steps);
  metadata["shock_scale"] = format_plain_f64(shock_scale);
  metadata["scenario_mean_backend"] = summary_backend;
  metadata["scenario_variance_backend"] = summary_backend;
  metadata["spatial_correlation_backend"] = dense_correlation ? selection.selected : std::string("cpu");

  std::string out;
  JsonWriter writer(out, JsonStyle::Compact);
  writer.begin_object();
  writer.key("scenarios");
  writer.begin_array();
  for (std::uint64_t s = 0; s < s_count; ++s) {
    writer.begin_array();
    for (std::size_t h = 0; h < h_count; ++h) write_number_list(writer, rows[s * h_count + h]);
    writer.end_array();
  }
  writer.end_array();
  writer.key("scenario_mean");
  write_number_rows(writer, mean);
  writer.key("scenario_variance");
  write_number_rows(writer, variance);
  writer.key("spatial_correlation");
  writer.f64_value(correlation);
  writer.key("point_forecast_comparison");
  write_number_map(writer, comparison);
  writer.key("metadata");
  writer.begin_object();
  // The map is ordered by key, so the metadata is written alphabetically whatever order it was
  // filled in.
  for (const auto& [key, value] : metadata) {
    writer.key(key);
    writer.string_value(value);
  }
  writer.end_object();
  writer.end_object();
  return out;
}

}  // namespace velquarion::prob
