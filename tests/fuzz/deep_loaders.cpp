// The fuzz driver's entries for the deep decision models: the three artifacts (read, predicted
// with rows of the artifact's width, written and read back the same), the row lists and the pair
// fit options (read, fitted where the model takes them, written and read back), the decision
// candidates with their constraints (selected and reported), and the directional pair and temporal
// entity artifacts (read, predicted, written and read back the same).
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/loaders.h"
#include "json/json.h"
#include "neural/deep/choice_set_report.h"
#include "neural/deep/decision_models.h"
#include "neural/deep/decision_selection.h"
#include "neural/deep/directional_pair.h"
#include "neural/deep/temporal_entity.h"

namespace velquarion::fuzz {
namespace {

using namespace velquarion::deep;

// Wider artifacts and larger row lists are read and written; using them is skipped for the size.
constexpr std::size_t kMaxWidth = 64;
// Compared with `fit_work`, which counts a row as its features plus one: 1365 rows of two features
// make 4095 and are fitted, 1366 make 4098 and are not.
constexpr std::size_t kMaxFitWork = 4096;

// Fixed, finite values between -1 and 1, the same on each call. Width 0 gives n empty rows.
Rows feature_rows(std::size_t n, std::size_t width) {
  Rows rows(n, std::vector<double>(width));
  for (std::size_t r = 0; r < n; ++r) {
    // The angle follows the cell's position in the whole table, so rows differ: at width 2, row 0
    // is sin(0.2), sin(1.5) and row 1 is sin(2.8), sin(4.1).
    for (std::size_t c = 0; c < width; ++c) rows[r][c] = std::sin(1.3 * static_cast<double>(r * width + c) + 0.2);
  }
  return rows;
}

std::vector<DeepResponseRow> response_rows(std::size_t n, std::size_t width) {
  std::vector<DeepResponseRow> rows;
  for (auto& features : feature_rows(n, width)) {
    // An artifact may have no features, and `features[0]` would then read past the end. Otherwise
    // the value lies in 0 to 2 and its half, the next field, in 0 to 1; the first row gives about
    // 1.199 and 0.599.
    const double value = features.empty() ? 0.0 : features[0] + 1.0;
    rows.push_back({features, value, 0.5 * value, std::string("g"), std::nullopt});
  }
  return rows;
}

std::vector<DeepServiceResidualRow> service_rows(std::size_t n, std::size_t width) {
  std::vector<DeepServiceResidualRow> rows;
  // The two leading numbers are constant and 0.5 apart, so rows differ only in their features.
  for (auto& features : feature_rows(n, width)) rows.push_back({2.0, 2.5, features});
  return rows;
}

// Checks syntax only, not content. It serves the outputs that these loaders write but do not read
// back, such as predictions, selections and reports.
Outcome written_parses(const std::string& text, std::string_view what) {
  if (!parse_json(text)) return broken("a written {} is not valid JSON", what);
  return Verdict::Loaded;
}

std::vector<std::string> response_seeds() {
  const auto rows = response_rows(6, 2);
  // The two fits differ in outcome kind, in having a direction, and in naming a backend, so the
  // seeds cover an artifact with these optional settings and one without.
  return {write_deep_response_artifact(seed_value(deep_response_curve_fit(rows, "binary", "increasing", "cpu"), "response")),
          write_deep_response_artifact(seed_value(deep_response_curve_fit(rows, "real", std::nullopt, std::nullopt), "response"))};
}

Outcome load_response(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto artifact = parse_deep_response_artifact(text);
  if (!artifact) return Verdict::Refused;
  // The rows to predict take their width from the artifact's own means, so the input decides how
  // large they get; beyond the limit only the rewrite below is checked.
  if (artifact->feature_means.size() <= kMaxWidth) {
    if (auto p = deep_response_curve_predict(*artifact, response_rows(3, artifact->feature_means.size()))) {
      VQ_TRY(written_parses(write_deep_response_predictions(*p), "response prediction"));
      for (const auto& row : *p) {
        // A refused prediction is acceptable, but one that is returned must have finite scores.
        if (!std::isfinite(row.response_score)) return broken("a loaded response artifact predicts a non-finite score");
      }
    }
  }
  return rewrites_equal(*artifact, "response artifact");
}

std::vector<std::string> event_seeds() {
  const Rows rows = feature_rows(6, 3);
  // One label per row; the 0.5 adds a label between the two classes.
  const std::vector<double> labels{0, 1, 0.5, 1, 0, 1};
  return {write_deep_event_artifact(seed_value(deep_event_outcome_fit(rows, labels, "cpu"), "event")),
          write_deep_event_artifact(seed_value(deep_event_outcome_fit(rows, labels, std::nullopt), "event"))};
}

Outcome load_event(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto artifact = parse_deep_event_artifact(text);
  if (!artifact) return Verdict::Refused;
  if (artifact->feature_means.size() <= kMaxWidth) {
    if (auto p = deep_event_outcome_predict(*artifact, feature_rows(3, artifact->feature_means.size()))) {
      VQ_TRY(written_parses(write_deep_event_predictions(*p), "event prediction"));
      for (const auto& row : *p) {
        // The logit is tested along with the probabilities, because an infinite logit can still
        // map to a finite probability of 0 or 1.
        if (!finite_everywhere(std::array{row.logit, row.probability, row.calibrated_probability})) {
          return broken("a loaded event artifact predicts a non-finite value");
        }
      }
    }
  }
  return rewrites_equal(*artifact, "event artifact");
}

std::vector<std::string> service_seeds() {
  const auto rows = service_rows(5, 2);
  return {write_deep_service_residual_artifact(seed_value(deep_service_residual_fit(rows, "cpu"), "service residual"))};
}

Outcome load_service(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto artifact = parse_deep_service_residual_artifact(text);
  if (!artifact) return Verdict::Refused;
  if (artifact->feature_means.size() <= kMaxWidth) {
    if (auto p = deep_service_residual_predict(*artifact, service_rows(3, artifact->feature_means.size()))) {
      VQ_TRY(written_parses(write_deep_service_residual_predictions(*p), "service residual prediction"));
      for (const auto& row : *p) {
        // The interval bounds and the mean are tested too, since a finite prediction does not show
        // that they are finite.
        if (!finite_everywhere(std::array{row.prediction, row.residual_mean, row.lower_quantile, row.upper_quantile})) {
          return broken("a loaded service residual artifact predicts a non-finite value");
        }
      }
    }
  }
  return rewrites_equal(*artifact, "service residual artifact");
}

// The extra 1 per row makes rows without features count, so a long list of empty rows also reaches
// the limit. Four rows of two features give 12.
template <class Row>
std::size_t fit_work(const std::vector<Row>& rows) {
  std::size_t work = 0;
  for (const auto& row : rows) work += row.features.size() + 1;
  return work;
}

std::vector<std::string> response_row_seeds() {
  // The second text uses the other accepted spellings: a row as an array with nulls, and a row as
  // an object that leaves fields out. Its rows also differ in width, with 2 features and 1.
  return {write_json(response_rows(4, 2)), R"([[[1,2],3,null,null,"c"],{"features":[0.5],"candidate_value":1}])"};
}

Outcome load_response_rows(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto rows = parse_deep_response_rows(text);
  if (!rows) return Verdict::Refused;
  // The limit covers only the fit; larger lists still have to be written and read back equal.
  if (fit_work(*rows) <= kMaxFitWork) {
    if (auto a = deep_response_curve_fit(*rows, "binary", std::nullopt, "cpu")) {
      VQ_TRY(rewrites_equal(*a, "fitted response artifact"));
    }
  }
  return rewrites_equal(*rows, "response rows");
}

std::vector<std::string> service_row_seeds() {
  // As with the response rows, the second text mixes an array row holding a null with an object
  // row that omits a field.
  return {write_json(service_rows(4, 2)), R"([[5.0,null,[1]],{"baseline_value":1,"features":[2]}])"};
}

Outcome load_service_rows(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto rows = parse_service_residual_rows(text);
  if (!rows) return Verdict::Refused;
  if (fit_work(*rows) <= kMaxFitWork) {
    if (auto a = deep_service_residual_fit(*rows, "cpu")) VQ_TRY(rewrites_equal(*a, "fitted service residual artifact"));
  }
  return rewrites_equal(*rows, "service residual rows");
}

// Options small enough to train within the driver's time.
DirectionalPairFitOptions small_network_options(std::string architecture) {
  // Fields not set here keep their defaults, so only the architecture and the sizes that drive the
  // training cost are fixed.
  DirectionalPairFitOptions options;
  options.architecture = std::move(architecture);
  options.embedding_dim = 2;
  options.hidden_dim = 3;
  options.pair_bucket_count = 5;
  options.epochs = 3;
  return options;
}

std::vector<std::string> pair_row_seeds() {
  // The object row has a negative timestamp; the array row has null for timestamp and target and
  // no features at all.
  return {R"([{"source_id":"a","target_id":"b","timestamp":-4,"features":[1.5],"target":2},["c","d",null,[],null]])"};
}

Outcome load_pair_rows(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto rows = parse_directional_pair_rows(text);
  if (!rows) return Verdict::Refused;
  if (fit_work(*rows) <= kMaxFitWork) {
    // A refusal passes, but a result must have one value per row, or callers could not match
    // values to rows.
    if (auto p = directional_pair_fit_predict(*rows); p && p->size() != rows->size()) {
      return broken("a pair fit-predict gave {} values for {} rows", p->size(), rows->size());
    }
    if (auto a = deep_directional_pair_fit(*rows, small_network_options("pair_regime_moe"), "cpu")) {
      VQ_TRY(rewrites_equal(*a, "fitted directional pair artifact"));
    }
  }
  return rewrites_equal(*rows, "directional pair rows");
}

std::vector<DeepDirectionalPairRow> pair_rows(std::size_t n, std::size_t width) {
  std::vector<DeepDirectionalPairRow> rows;
  const char* ids[] = {"a", "b", "c"};
  for (auto& features : feature_rows(n, width)) {
    // Taken before the push, so it is the index of the row being added.
    const std::size_t r = rows.size();
    // The ids cycle a to b, b to c, c to a, and source and target never coincide. Row 3 is again a
    // to b, at timestamp 10800 with target 1.75, so with eight rows the three pairs each occur at
    // least twice.
    rows.push_back({ids[r % 3], ids[(r + 1) % 3], static_cast<std::int64_t>(r) * 3600, features, 1.0 + 0.25 * r});
  }
  return rows;
}

std::vector<std::string> pair_artifact_seeds() {
  const auto rows = pair_rows(8, 2);
  std::vector<std::string> seeds;
  // One artifact per architecture, as a seed from one of them would not show the reader the
  // others' contents. The small options keep the four fits short.
  for (const char* arch : {"shrinkage_effects", "pair_embedding_mlp", "pair_regime_moe", "pair_temporal_ssm"}) {
    seeds.push_back(write_deep_directional_pair_artifact(
        seed_value(deep_directional_pair_fit(rows, small_network_options(arch), "cpu"), "directional pair")));
  }
  return seeds;
}

Outcome load_pair_artifact(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto artifact = parse_deep_directional_pair_artifact(text);
  if (!artifact) return Verdict::Refused;
  if (artifact->feature_means.size() <= kMaxWidth) {
    const auto rows = pair_rows(3, artifact->feature_means.size());
    const auto p = deep_directional_pair_predict(*artifact, rows);
    // The size is tested apart from the values, because a result that is too short can still be
    // finite throughout.
    if (p && p->size() != rows.size()) {
      return broken("a pair prediction gave {} values for {} rows", p->size(), rows.size());
    }
    VQ_TRY(finite_or_refused(p, "directional pair artifact"));
  }
  return rewrites_equal(*artifact, "directional pair artifact");
}

std::vector<std::string> temporal_seeds() {
  const Rows panel = feature_rows(9, 3);
  return {write_deep_temporal_entity_artifact(seed_value(deep_temporal_entity_fit(panel, 3, 2, "cpu"), "temporal")),
          write_deep_temporal_entity_artifact(seed_value(deep_temporal_entity_fit(panel, 1, 1, "metal"), "temporal"))};
}

Outcome load_temporal(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto artifact = parse_deep_temporal_entity_artifact(text);
  if (!artifact) return Verdict::Refused;
  // Both sizes come from the input, so both are bounded before a forecast is made; either one
  // alone could make it large.
  if (artifact->entity_count <= kMaxWidth && artifact->lookback <= kMaxWidth) {
    if (auto p = deep_temporal_entity_predict(*artifact, 3)) {
      VQ_TRY(finite_or_refused(p, "temporal entity artifact"));
      // The forecast must have the 3 rows asked for, and below, one value per entity in each of
      // them.
      if (p->size() != 3) return broken("a temporal forecast of 3 steps gave {} rows", p->size());
      for (const auto& row : *p) {
        if (row.size() != artifact->entity_count) return broken("a temporal forecast row holds {} values", row.size());
      }
    }
  }
  return rewrites_equal(*artifact, "temporal entity artifact");
}

std::vector<std::string> options_seeds() {
  // The second text is the positional form and stops after two values, so the remaining options
  // are left to the parser.
  return {write_json(default_directional_pair_fit_options()), R"(["pair_embedding_mlp",8])"};
}

Outcome load_options(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto options = parse_directional_pair_fit_options(text);
  if (!options) return Verdict::Refused;
  // These four numbers come from the text and drive the size of the network and the length of
  // training, so they are capped before the fit. Options above a cap are still rewritten and
  // compared.
  if (options->embedding_dim <= 8 && options->hidden_dim <= 16 && options->pair_bucket_count <= 128 &&
      options->epochs <= 8) {
    if (auto a = deep_directional_pair_fit(pair_rows(6, 2), *options, "cpu")) {
      VQ_TRY(rewrites_equal(*a, "fitted directional pair artifact"));
    }
  }
  return rewrites_equal(*options, "pair fit options");
}

// Decision d has two candidates in one nest, decision e a single candidate without a nest. The
// three fill different optional fields, so the parser meets present and absent ones.
std::vector<std::string> candidate_seeds() {
  return {R"([{"decision_id":"d","candidate_id":"a","candidate_value":3,"utility":1,"chosen":true,"nest_id":"n",)"
          R"("candidate_features":[1,2],"risk_score":0.2},{"decision_id":"d","candidate_id":"b","candidate_value":5,)"
          R"("expected_value":4,"nest_id":"n","context_features":[0.5]},{"decision_id":"e","candidate_id":"c",)"
          R"("candidate_value":1,"response_probability":0.5}])"};
}

Outcome load_candidates(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto list = parse_decision_candidates(text);
  if (!list) return Verdict::Refused;
  // Chosen so that the seed has values on both sides: candidate values 3 and 5 lie above 2 while
  // c's 1 lies below, and a's risk score of 0.2 exceeds 0.1.
  const DecisionConstraints constraints{{"min_candidate_value", 2.0}, {"soft_max_risk_score", 0.1}};
  if (auto rows = deep_constrained_decision_select(*list, "probability_weighted_value", constraints, 0.5, "rank_all")) {
    VQ_TRY(written_parses(write_decision_selection_rows(*rows), "selection"));
  }
  // The report is made once without a direction and once with one; a refusal of either is
  // acceptable.
  for (const auto monotone : {std::optional<std::string_view>(), std::optional<std::string_view>("decreasing")}) {
    if (auto report = choice_set_transformer_report_json(*list, monotone, "cpu", 0.5)) {
      VQ_TRY(written_parses(*report, "choice-set report"));
    }
  }
  // Candidates are not written back here, so the outcome rests on the parse and on the selection
  // and report being valid JSON.
  return Verdict::Loaded;
}

std::vector<std::string> constraint_seeds() { return {R"({"min_candidate_value":1,"soft_max_tail_risk":0.5})"}; }

Outcome load_constraints(std::string_view text, const std::filesystem::path&, const std::filesystem::path&) {
  auto constraints = parse_decision_constraints(text);
  if (!constraints) return Verdict::Refused;
  // Dereferenced without a test because the text is the fixed seed, not the input. An edit to
  // `candidate_seeds` must keep it acceptable to the parser, or this line has no list to read.
  const auto list = *parse_decision_candidates(candidate_seeds()[0]);
  // The objective and the number after the constraints differ from those in `load_candidates`, so
  // the two loaders take the selection through different settings.
  if (auto rows = deep_constrained_decision_select(list, "max_score", *constraints, 0.0, "rank_all")) {
    VQ_TRY(written_parses(write_decision_selection_rows(*rows), "selection"));
  }
  return Verdict::Loaded;
}

}  // namespace

// The table holds the seed functions uncalled, so no network is trained until one of them is
// invoked. A loader left out of this list is not offered to the driver.
std::vector<FuzzLoader> deep_loaders() {
  return {
      {"deep_response_artifact", response_seeds, load_response},
      {"deep_event_artifact", event_seeds, load_event},
      {"deep_service_residual_artifact", service_seeds, load_service},
      {"deep_response_rows", response_row_seeds, load_response_rows},
      {"deep_service_residual_rows", service_row_seeds, load_service_rows},
      {"deep_directional_pair_rows", pair_row_seeds, load_pair_rows},
      {"deep_pair_fit_options", options_seeds, load_options},
      {"deep_decision_candidates", candidate_seeds, load_candidates},
      {"deep_decision_constraints", constraint_seeds, load_constraints},
      {"deep_directional_pair_artifact", pair_artifact_seeds, load_pair_artifact},
      {"deep_temporal_entity_artifact", temporal_seeds, load_temporal},
  };
}

}  // namespace velquarion::fuzz
