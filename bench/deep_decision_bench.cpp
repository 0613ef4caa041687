// The deep decision models: response and event fits at 1k, 10k and 100k rows × 8 features on
// "cpu" and on the default backend, prediction of 1M rows, and the selection and the choice-set
// report at 10k decisions × 10 candidates and at one decision × 100k candidates. The CPU trainer
// is the per-row 64-bit descent; `bench_deep_decision trainer ROWS squared|logistic [baseline|avx2]`
// times it alone on the same rows (on one instruction set if named) and prints one JSON line, which bench/deep_decision_numba.py sets beside a
// numba-compiled per-sample loop of the same network, run in a separate environment. Then the pair
// network trainer (sample steps per second at 5k rows × 8 features) and the temporal entity fit and
// forecast of a 200-entity × 500-step panel, natively, without the JSON texts.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "neural/deep/choice_set_report.h"
#include "neural/deep/decision_models.h"
#include "neural/deep/decision_selection.h"
#include "neural/deep/directional_pair.h"
#include "neural/deep/foundations.h"
#include "neural/deep/temporal_entity.h"

namespace velquarion::bench {
namespace {

using namespace velquarion::deep;
constexpr std::size_t kWidth = 8;

std::vector<DeepResponseRow> response_rows(std::size_t n) {
  std::vector<DeepResponseRow> rows(n);
  for (std::size_t r = 0; r < n; ++r) {
    for (std::size_t c = 0; c < kWidth; ++c) rows[r].features.push_back(std::sin(0.37 * (r * kWidth + c) + 0.1));
    rows[r].candidate_value = static_cast<double>(r % 11);
    rows[r].response = 0.2 * rows[r].candidate_value + rows[r].features[0] - 0.5 * rows[r].features[3];
  }
  return rows;
}

Rows features_of(const std::vector<DeepResponseRow>& rows) {
  Rows out;
  out.reserve(rows.size());
  for (const auto& row : rows) out.push_back(row.features);
  return out;
}

std::vector<DecisionCandidate> make_candidates(std::size_t decisions, std::size_t per_decision) {
  std::vector<DecisionCandidate> out;
  out.reserve(decisions * per_decision);
  for (std::size_t d = 0; d < decisions; ++d) {
    for (std::size_t k = 0; k < per_decision; ++k) {
      DecisionCandidate c;
      c.emplace("decision_id", JsonValue(fmt::format("d{}", d)));
      c.emplace("candidate_id", JsonValue(fmt::format("c{}", k)));
      c.emplace("candidate_value", JsonValue(std::sin(0.1 * static_cast<double>(d * per_decision + k))));
      c.emplace("utility", JsonValue(std::cos(0.3 * static_cast<double>(k))));
      c.emplace("response_probability", JsonValue(0.5));
      c.emplace("risk_score", JsonValue(0.01 * static_cast<double>(k % 7)));
      c.emplace("nest_id", JsonValue(k % 2 == 0 ? "even" : "odd"));
      c.emplace("candidate_features", JsonValue(JsonValue::Array{JsonValue(1.0), JsonValue(0.5)}));
      if (k == 0) c.emplace("chosen", JsonValue(true));
      out.push_back(std::move(c));
    }
  }
  return out;
}

void fits() {
  for (const std::size_t n : {1000u, 10000u, 100000u}) {
    const auto rows = response_rows(n);
    const Rows features = features_of(rows);
    std::vector<double> labels(n);
    for (std::size_t r = 0; r < n; ++r) labels[r] = rows[r].features[1] > 0.0 ? 1.0 : 0.0;
    for (const std::optional<std::string_view> backend : {std::optional<std::string_view>("cpu"),
                                                           std::optional<std::string_view>()}) {
      const char* name = backend ? "cpu" : "default";
      auto start = std::chrono::steady_clock::now();
      check(deep_response_curve_fit(rows, "real", std::nullopt, backend), "response fit");
      const double response = seconds_since(start);
      start = std::chrono::steady_clock::now();
      check(deep_event_outcome_fit(features, labels, backend), "event fit");
      const double event = seconds_since(start);
      std::printf("fit %7zu rows x %zu on %-7s response %8.3f s (%5.1f M row-epochs/s)  event %8.3f s\n", n,
                  kWidth, name, response, n * 240.0 / response / 1e6, event);
    }
  }
}

void predictions() {
  const auto train = response_rows(2000);
  const auto rows = response_rows(1000000);
  for (const std::optional<std::string_view> backend : {std::optional<std::string_view>("cpu"),
                                                         std::optional<std::string_view>()}) {
    const auto artifact = check(deep_response_curve_fit(train, "real", std::nullopt, backend), "response fit");
    const auto start = std::chrono::steady_clock::now();
    check(deep_response_curve_predict(artifact, rows), "response prediction");
    std::printf("predict 1M rows on %-7s %8.3f s\n", artifact.backend.selected.c_str(), seconds_since(start));
  }
}

void decisions() {
  const DecisionConstraints constraints{{"max_risk_score", 0.05}, {"soft_min_response_probability", 0.6}};
  for (const auto [decisions, per] : {std::pair<std::size_t, std::size_t>{10000, 10}, {1, 100000}}) {
    const auto list = make_candidates(decisions, per);
    auto start = std::chrono::steady_clock::now();
    check(deep_constrained_decision_select(list, "probability_weighted_value", constraints, 0.5, "rank_all"),
          "selection");
    const double select = seconds_since(start);
    start = std::chrono::steady_clock::now();
    check(choice_set_transformer_report_json(list, "increasing", "cpu", 1.0), "report");
    std::printf("%6zu decisions x %6zu candidates: selection %7.3f s  report %7.3f s\n", decisions, per, select,
                seconds_since(start));
  }
}

// The trainer alone, on response_rows(n): its targets are the responses (squared error) or the
// labels of the event fit (logistic); the sum of every fitted number lets the peer show it ran the
// same computation. `kernel` holds it to one instruction set (the widest the processor offers by
// default).
void trainer(std::size_t n, bool logistic, std::optional<CpuTrainerKernel> kernel) {
  const auto rows = response_rows(n);
  const Rows features = features_of(rows);
  std::vector<double> targets(n);
  for (std::size_t r = 0; r < n; ++r) {
    targets[r] = logistic ? (rows[r].features[1] > 0.0 ? 1.0 : 0.0) : *rows[r].response;
  }
  const std::vector<double> means = deep_feature_means(features);
  const auto start = std::chrono::steady_clock::now();
  const auto fit = check(train_deep_mlp_cpu(features, targets, means, 0.0, logistic, kernel), "trainer");
  const double seconds = seconds_since(start);
  double sum = fit.intercept;
  for (std::size_t j = 0; j < fit.hidden_biases.size(); ++j) {
    sum += fit.hidden_biases[j] + fit.output_weights[j];
    for (const double w : fit.hidden_weights[j]) sum += w;
  }
  std::printf("{\"seconds\": %.6f, \"checksum\": %.17g}\n", seconds, sum);
}

void pairs_and_panels() {
  std::vector<DeepDirectionalPairRow> rows(5000);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    rows[r] = {fmt::format("s{}", r % 50), fmt::format("t{}", (r * 7) % 50), std::nullopt, {}, std::nullopt};
    for (std::size_t c = 0; c < kWidth; ++c) rows[r].features.push_back(std::sin(0.37 * (r * kWidth + c)));
    rows[r].target = 1.0 + rows[r].features[0];
  }
  DirectionalPairFitOptions options;
  options.architecture = "pair_embedding_mlp";
  options.epochs = 40;
  options.early_stopping_rounds = 1000;
  auto start = std::chrono::steady_clock::now();
  check(deep_directional_pair_fit(rows, options, "cpu"), "pair fit");
  const double fit = seconds_since(start);
  std::printf("pair network 5000 rows x %zu, 40 epochs: %7.3f s (%5.2f M sample steps/s)\n", kWidth, fit,
              4000.0 * 40.0 / fit / 1e6);

  Rows panel(500, std::vector<double>(200));
  for (std::size_t t = 0; t < panel.size(); ++t) {
    for (std::size_t e = 0; e < 200; ++e) panel[t][e] = std::sin(0.05 * static_cast<double>(t) + static_cast<double>(e));
  }
  for (const char* backend : {"cpu", "metal"}) {
    start = std::chrono::steady_clock::now();
    const auto artifact = check(deep_temporal_entity_fit(panel, 8, 4, backend), "entity fit");
    const double entity_fit = seconds_since(start);
    start = std::chrono::steady_clock::now();
    const auto forecast = deep_temporal_entity_predict(artifact, 28);
    std::printf("entity panel 200 x 500 on %-5s fit %7.3f s  forecast 28 %7.3f s%s\n", backend, entity_fit,
                seconds_since(start), forecast ? "" : " (refused)");
  }
}

}  // namespace
}  // namespace velquarion::bench

int main(int argc, char** argv) {
  if ((argc == 4 || argc == 5) && std::strcmp(argv[1], "trainer") == 0) {
    using velquarion::deep::CpuTrainerKernel;
    std::optional<CpuTrainerKernel> kernel;
    if (argc == 5) {
      const std::string_view name = argv[4];
      kernel = name == "baseline" ? CpuTrainerKernel::Baseline : CpuTrainerKernel::Avx2;
      if (kernel > velquarion::deep::widest_cpu_trainer_kernel()) {
        std::fprintf(stderr, "this processor lacks %s\n", argv[4]);
        return 1;
      }
    }
    velquarion::bench::trainer(std::strtoull(argv[2], nullptr, 10), std::strcmp(argv[3], "logistic") == 0, kernel);
    return 0;
  }
  velquarion::bench::fits();
  velquarion::bench::predictions();
  velquarion::bench::decisions();
  velquarion::bench::pairs_and_panels();
}
