// The choice-set report. Each decision's nests are summed once (a scan of a candidate's nest per
// candidate would be quadratic on one large nest).
#include "neural/deep/choice_set_report.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "accelerator/operations.h"
#include "accelerator/tensor_operations.h"
#include "common/interrupt.h"
#include "common/numbers.h"

namespace velquarion::deep {
namespace {

// The weight is that of the first element; later elements get it divided by their position,
// counted from 1.
struct FeatureTerm {
  std::string_view key;
  double weight;
};
constexpr std::array<FeatureTerm, 3> kFeatureTerms{{
    {"candidate_features", 0.07},
    {"context_features", 0.03},
    {"entity_or_pair_embeddings", 0.02},
}};

// A missing value counts as 0. The report refuses such candidates beforehand, so the fallback
// matters to direct callers of choice_base_utility.
double candidate_value_of(const DecisionCandidate& c) { return json_number_field(c, "candidate_value").value_or(0.0); }

// A value of 20 gives 1 for increasing and -1 for decreasing. An unknown mode is found only here,
// when the first candidate is scored.
DeepResult<double> monotone_term(std::optional<std::string_view> monotone, double value) {
  if (!monotone) return 0.0;
  if (*monotone == "increasing") return 0.05 * value;
  if (*monotone == "decreasing") return -0.05 * value;
  return std::unexpected(deep_invalid("unsupported monotone mode {}", *monotone));
}

// A missing or non-string nest_id means no nest, while an empty string is a nest like any other.
// The result is a view, so the candidate must outlive it.
std::optional<std::string_view> nest_of(const DecisionCandidate& c) {
  const auto it = c.find("nest_id");
  if (it == c.end() || !it->second.is_string()) return std::nullopt;
  return std::string_view(it->second.as_string());
}

// One nest of one decision: the sum of the members' exponentials, and, when an exponential or
// the sum overflows, the same sum taken after subtracting the largest member utility.
struct NestTotals {
  double sum = 0.0;
  double largest = -std::numeric_limits<double>::infinity();
  bool shifted = false;
  // Filled by a second pass over the members, since it needs the final value of largest.
  double shifted_sum = 0.0;
};

// Two members at utility 800 overflow exp, so both are taken relative to 800: each gives 1, the
// sum is 2 and the result 0.5. The floor keeps the division from being 0/0 when every exponential
// underflows.
double nested_probability(const NestTotals& nest, double utility) {
  if (nest.shifted) return std::exp(utility - nest.largest) / std::max(nest.shifted_sum, 1e-12);
  return std::exp(utility) / std::max(nest.sum, 1e-12);
}

// Takes pairs of probability and outcome (1 or 0). For 0.9 with outcome 1 and 0.1 with outcome 0,
// brier is (0.01 + 0.01) / 2 = 0.01, and ece is 0.5 * 0.1 from each of two bins, 0.1 in all.
// Without pairs neither key is added.
void add_calibration(std::map<std::string, double>& calibration, std::span<const std::pair<double, double>> pairs) {
  if (pairs.empty()) return;
  const auto n = static_cast<double>(pairs.size());
  double brier = 0.0;
  std::array<double, 5> count{}, probability{}, outcome{};
  for (const auto& [p, o] : pairs) {
    brier += (p - o) * (p - o);
    // Written as a negation so that a NaN is left out of the bins too. Such a pair still counts in
    // brier and in n.
    if (!(p >= 0.0 && p <= 1.0)) continue;
    // A bin includes its lower edge and not its upper one, except the last, which also takes 1.0.
    const std::size_t bin = p < 0.2 ? 0 : p < 0.4 ? 1 : p < 0.6 ? 2 : p < 0.8 ? 3 : 4;
    count[bin] += 1.0;
    probability[bin] += p;
    outcome[bin] += o;
  }
  double ece = 0.0;
  for (std::size_t b = 0; b < 5; ++b) {
    if (count[b] == 0.0) continue;
    ece += count[b] / n * std::abs(probability[b] / count[b] - outcome[b] / count[b]);
  }
  calibration.emplace("brier", brier / n);
  calibration.emplace("ece", ece);
}

}  // namespace

DeepResult<double> check_json_finite_number(const JsonValue& element, std::string_view key) {
  if (!element.is_number() || !std::isfinite(element.as_f64())) {
    return std::unexpected(deep_invalid("{} must contain finite numbers", key));
  }
  return element.as_f64();
}

// The sum of b0, p * v and the weighted feature arrays. With expected_utility 1,
// response_probability 0.5, candidate_value 4 and context_features [2, 2], it is 1 + 2 + 0.06 +
// 0.03 = 3.09.
DeepResult<double> choice_base_utility(const DecisionCandidate& c) {
  const double v = candidate_value_of(c);
  const double b0 = first_number_field(c, {"expected_utility", "utility", "score"});
  const double p = json_number_field(c, "response_probability").value_or(0.0);
  double u = b0 + p * v;
  for (const FeatureTerm& term : kFeatureTerms) {
    const auto it = c.find(term.key);
    // An absent array adds nothing, but a key present with another type, null included, is an
    // error.
    if (it == c.end()) continue;
    if (!it->second.is_array()) return std::unexpected(deep_invalid("{} must be an array", term.key));
    double sum = 0.0;
    double position = 0.0;
    for (const JsonValue& element : it->second.as_array()) {
      const double x = VQ_TRY(check_json_finite_number(element, term.key));
      // Raised before use, so the first divisor is 1. The order of the elements therefore affects
      // the utility.
      position += 1.0;
      sum += term.weight / position * x;
    }
    u += sum;
  }
  return u;
}

DeepResult<ChoiceSetReport> deep_choice_set_report(std::span<const DecisionCandidate> candidates,
                                                   std::optional<std::string_view> monotone,
                                                   std::optional<std::string_view> backend, double temperature) {
  if (candidates.empty()) return std::unexpected(deep_invalid("choice-set candidates cannot be empty"));
  if (!std::isfinite(temperature) || !(temperature > 0.0)) {
    return std::unexpected(deep_invalid("temperature must be finite and positive"));
  }
  // Looks by time, per candidate: one decision may hold millions of them.
  PacedLook look;
  // Later steps dereference the candidate_id entry without testing for it, so this pass over all
  // candidates has to come first.
  for (const auto& c : candidates) {
    VQ_TRY_VOID(look());
    VQ_TRY_VOID(json_string_field(c, "decision_id"));
    VQ_TRY_VOID(json_string_field(c, "candidate_id"));
    if (!json_number_field(c, "candidate_value")) return std::unexpected(deep_invalid("candidate_value is required"));
  }
  // The row pointers are 32-bit and the last one equals the number of candidates, so that number
  // must fit.
  if (candidates.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(deep_invalid("choice-set candidates cannot exceed {} rows",
                                        std::numeric_limits<std::uint32_t>::max()));
  }
  const DecisionGroups groups = VQ_TRY(group_candidates_by_decision(candidates));
  auto selection = select_backend_for_operation(backend, AcceleratorOperation::CsrRowSoftmax);
  if (!selection) return std::unexpected(from_accelerator(selection.error()));

  // Decision order throughout: base and adjusted utilities, logits and row pointers.
  const std::size_t n = candidates.size();
  // One index k names the same candidate in order, base, adjusted and logits. Decision d owns the
  // range from indptr[d] up to but not including indptr[d + 1]: decisions of 2 and 3 candidates
  // give 0, 2, 5.
  std::vector<const DecisionCandidate*> order;
  std::vector<double> base(n), adjusted(n);
  std::vector<float> logits(n);
  std::vector<std::uint32_t> indptr{0};
  order.reserve(n);
  indptr.reserve(groups.size() + 1);
  for (const auto& [id, members] : groups) {
    VQ_TRY_VOID(look());
    const std::size_t first = order.size();
    double sum = 0.0;
    for (const DecisionCandidate* c : members) {
      VQ_TRY_VOID(look());
      const std::size_t k = order.size();
      order.push_back(c);
      base[k] = VQ_TRY(choice_base_utility(*c));
      const double term = VQ_TRY(monotone_term(monotone, candidate_value_of(*c)));
      adjusted[k] = monotone ? base[k] + term : base[k];
      sum += adjusted[k];
    }
    double mean = sum / static_cast<double>(members.size());
    if (!std::isfinite(sum)) {
      // Finite utilities whose sum overflows (two of 1e308) still have a finite mean.
      mean = deep_mean(std::span<const double>(adjusted).subspan(first, order.size() - first));
    }
    bool beyond_float = false;
    for (std::size_t k = first; k < order.size(); ++k) {
      VQ_TRY_VOID(look());
      // Stretches the distance from the mean by 1.15: utilities 1 and 3 have mean 2 and become
      // 0.85 and 3.15. The mean is fixed before this loop, so overwriting in place does not
      // disturb later candidates.
      adjusted[k] = adjusted[k] + 0.15 * (adjusted[k] - mean);
      const double logit = adjusted[k] / temperature;
      // The negated test also catches NaN and infinities. As the temperature is finite, a
      // non-finite utility always sets the flag and so reaches the refusal below.
      beyond_float = beyond_float || !(std::fabs(logit) <= std::numeric_limits<float>::max());
      logits[k] = static_cast<float>(logit);
    }
    if (beyond_float) {
      // The softmax runs in 32 bits and does not change when every logit of a decision moves by
      // one amount: shift by the decision's largest, so a small temperature or a large utility
      // leaves only logits at or below 0 (those far below weigh nothing either way).
      double top = -std::numeric_limits<double>::infinity();
      for (std::size_t k = first; k < order.size(); ++k) {
        VQ_TRY_VOID(look());
        if (!std::isfinite(adjusted[k])) {
          return std::unexpected(deep_invalid("the utility of candidate {} in decision {} is not finite after adjustment",
                                              json_string_field(*order[k], "candidate_id").value_or(""), id));
        }
        top = std::max(top, adjusted[k]);
      }
      constexpr double kFarBelow = -1e30;
      for (std::size_t k = first; k < order.size(); ++k) {
        VQ_TRY_VOID(look());
        // Subtracts before dividing, so the top candidate gets exactly 0. At temperature 1e-40,
        // utilities 0.85 and 3.15 give about -2.3e40 and 0, and the first is held at -1e30, which
        // a float can store.
        const double shifted = (adjusted[k] - top) / temperature;
        logits[k] = static_cast<float>(shifted < kFarBelow ? kFarBelow : shifted);
      }
    }
    indptr.push_back(static_cast<std::uint32_t>(order.size()));
  }
  auto probabilities = csr_row_softmax(*selection, indptr, logits);
  if (!probabilities) return std::unexpected(from_accelerator(probabilities.error()));

  ChoiceSetReport report;
  report.predictions.reserve(n);
  report.counterfactual_best.reserve(groups.size());
  std::vector<std::pair<double, double>> pairs;
  // Kept across decisions but cleared for each, so equal nest ids in two decisions are not summed
  // together.
  std::map<std::string_view, NestTotals> nests;
  double choice_loss = 0.0, independent_loss = 0.0;
  std::size_t d = 0;
  for (const auto& [id, members] : groups) {
    VQ_TRY_VOID(look());
    const std::size_t first = indptr[d], last = indptr[d + 1];
    ++d;
    const auto p = [&](std::size_t k) { return static_cast<double>((*probabilities)[k]); };
    std::optional<std::size_t> chosen;
    // The first candidate whose chosen field is the boolean true wins; any later one is treated as
    // not chosen.
    for (std::size_t k = first; k < last; ++k) {
      VQ_TRY_VOID(look());
      const auto it = order[k]->find("chosen");
      if (it != order[k]->end() && it->second.is_bool() && it->second.as_bool()) {
        chosen = k;
        break;
      }
    }
    // The comparison loss gives each candidate an equal share. With four candidates it adds ln 4,
    // about 1.386; a chosen probability of 0.5 adds about 0.693 to choice_loss. The floor limits
    // one decision's loss to about 27.6.
    if (chosen) {
      choice_loss += -std::log(std::max(p(*chosen), 1e-12));
      independent_loss += -std::log(1.0 / static_cast<double>(last - first));
    }

    nests.clear();
    for (std::size_t k = first; k < last; ++k) {
      VQ_TRY_VOID(look());
      const auto nest = nest_of(*order[k]);
      if (!nest) continue;
      NestTotals& totals = nests[*nest];
      const double e = std::exp(base[k]);
      totals.sum += e;
      totals.largest = std::max(totals.largest, base[k]);
      // The sum is tested as well, because two utilities of 709.5 have finite exponentials whose
      // sum overflows. Nests use the base utilities, without the monotone term or the temperature.
      totals.shifted = totals.shifted || std::isinf(e) || std::isinf(totals.sum);
    }
    for (std::size_t k = first; k < last; ++k) {
      VQ_TRY_VOID(look());
      const auto nest = nest_of(*order[k]);
      if (!nest) continue;
      NestTotals& totals = nests[*nest];
      if (totals.shifted) totals.shifted_sum += std::exp(base[k] - totals.largest);
    }

    std::size_t best = first;
    for (std::size_t k = first; k < last; ++k) {
      VQ_TRY_VOID(look());
      const std::string_view candidate_id = order[k]->find("candidate_id")->second.as_string();
      if (k != first) {
        const std::string_view best_id = order[best]->find("candidate_id")->second.as_string();
        // Ranks by adjusted utility, not by the 32-bit probability, which can tie where the
        // utilities differ. Equal utilities go to the smaller candidate_id, whatever the input
        // order.
        if (adjusted[k] > adjusted[best] || (adjusted[k] == adjusted[best] && candidate_id < best_id)) best = k;
      }
      // Decisions without a chosen candidate give no calibration pairs.
      if (chosen) pairs.emplace_back(p(k), k == *chosen ? 1.0 : 0.0);
      std::optional<double> nested;
      if (const auto nest = nest_of(*order[k])) nested = nested_probability(nests[*nest], base[k]);
      report.predictions.push_back(
          {id, std::string(candidate_id), candidate_value_of(*order[k]), adjusted[k], p(k), nested});
    }
    report.counterfactual_best.push_back({id, order[best]->find("candidate_id")->second.as_string(),
                                          candidate_value_of(*order[best]), adjusted[best], p(best)});
  }

  add_calibration(report.calibration, pairs);
  // Stays at 0 unless some decision with a chosen candidate has at least two candidates; the
  // benchmark is then left empty. A positive improvement means the softmax beat equal shares.
  if (independent_loss > 0.0) {
    report.benchmark.emplace("choice_set_log_loss", choice_loss);
    report.benchmark.emplace("independent_response_log_loss", independent_loss);
    report.benchmark.emplace("log_loss_improvement", independent_loss - choice_loss);
  }
  report.metadata = {
      {"model_class", "ChoiceSetTransformer"},
      {"architecture", "choice_set_utility_softmax"},
      {"candidate_candidate_attention", "false"},
      {"utility_head", "UtilityNet"},
      {"nested_head", "NestedChoiceHead"},
      {"counterfactual_scorer", "CounterfactualCandidateScorer"},
      {"temperature", format_plain_f64(temperature)},
      {"backend_requested", selection->requested},
      {"backend_selected", selection->selected},
  };
  return report;
}

// An error from the report is passed on as it is, and text is produced only from a complete
// report.
DeepResult<std::string> choice_set_transformer_report_json(std::span<const DecisionCandidate> candidates,
                                                           std::optional<std::string_view> monotone,
                                                           std::optional<std::string_view> backend,
                                                           double temperature) {
  const ChoiceSetReport report = VQ_TRY(deep_choice_set_report(candidates, monotone, backend, temperature));
  return write_choice_set_report(report);
}

}  // namespace velquarion::deep

namespace velquarion::deep {

std::string write_choice_set_report(const ChoiceSetReport& report) { return write_json(report); }

}  // namespace velquarion::deep
