// Booster settings as JSON values, key by key through one inserter per kind of setting.
#include "core/booster/settings_json.h"

#include <array>

#include "json/value_builders.h"

namespace velquarion {
namespace {

// An empty span gives an empty array, not null.
JsonValue unsigned_array(std::span<const std::uint64_t> values) {
  JsonValue out = JsonValue::array();
  for (std::uint64_t v : values) out.push_back(JsonValue(v));
  return out;
}

// The shape used for a variant that carries data: the variant's name is the single key and its
// payload the value.
JsonValue one_key(std::string_view key, JsonValue value) {
  JsonValue out = JsonValue::object();
  out.set(std::string(key), std::move(value));
  return out;
}

// Splitters without parameters become bare strings, those with parameters a one-key object: Axis
// gives "Axis", while AxisHistogram with 64 bins gives {"AxisHistogram": {"bins": 64}}. A reader
// has to accept both forms in one list.
JsonValue splitter_value(const SplitterKind& splitter) {
  using Tag = SplitterKind::Tag;
  switch (splitter.tag) {
    case Tag::Auto: return JsonValue("Auto");
    case Tag::Axis: return JsonValue("Axis");
    case Tag::Diagonal2D: return JsonValue("Diagonal2D");
    case Tag::Gaussian2D: return JsonValue("Gaussian2D");
    case Tag::SparseSet: return JsonValue("SparseSet");
    case Tag::AxisHistogram: {
      JsonValue inner = JsonValue::object();
      json_value_field_u64(inner, "bins", splitter.bins);
      return one_key("AxisHistogram", std::move(inner));
    }
    case Tag::Periodic: {
      JsonValue inner = JsonValue::object();
      json_value_variant_field_f64(inner, "period", splitter.period);
      return one_key("Periodic", std::move(inner));
    }
  }
  // Reached only for a tag that no case above handles. The switch has no default, which lets a
  // compiler warn when a new enumerator is left out.
  return JsonValue(nullptr);
}

}  // namespace

// The inserters take the key by value and move it into the object, so a literal key is built as a
// string once. The value stays an unsigned integer and does not pass through double, which would
// lose exactness above 2^53.
void json_value_field_u64(JsonValue& object, std::string key, std::uint64_t value) {
  object.set(std::move(key), JsonValue(value));
}
// Doubles go through json_value_from_f64 and not straight into JsonValue, so scalar settings and
// variant payloads share one conversion.
void json_value_field_f64(JsonValue& object, std::string key, double value) { object.set(std::move(key), json_value_from_f64(value)); }
void json_value_field_bool(JsonValue& object, std::string key, bool value) { object.set(std::move(key), JsonValue(value)); }
void json_value_field_index_list(JsonValue& object, std::string key, std::span<const std::uint64_t> values) {
  object.set(std::move(key), unsigned_array(values));
}
void json_value_field_f64_list(JsonValue& object, std::string key, std::span<const double> values) {
  object.set(std::move(key), json_value_from_f64_slice(values));
}
void json_value_field_splitters(JsonValue& object, std::string key, std::span<const SplitterKind> splitters) {
  object.set(std::move(key), splitters_to_json_value(splitters));
}
void json_value_field_leaf_predictor(JsonValue& object, std::string key, LeafPredictorKind kind) {
  // Everything other than Constant is written as "Linear", so a further predictor kind would need
  // its own case here.
  object.set(std::move(key), JsonValue(kind == LeafPredictorKind::Constant ? "Constant" : "Linear"));
}
void json_value_field_fuzzy_kernel(JsonValue& object, std::string key, FuzzyKernel kernel) {
  object.set(std::move(key), fuzzy_kernel_to_json_value(kernel));
}
void json_value_field_loss(JsonValue& object, std::string key, const LossConfig& loss) {
  object.set(std::move(key), loss_config_to_json_value(loss));
}
void json_value_field_monotonic_constraints(JsonValue& object, std::string key, std::span<const std::int8_t> values) {
  object.set(std::move(key), monotonic_constraints_to_json_value(values));
}
void json_value_field_interaction_constraints(JsonValue& object, std::string key,
                                              std::span<const std::vector<std::uint64_t>> groups) {
  object.set(std::move(key), interaction_constraints_to_json_value(groups));
}
void json_value_field_csr_graph(JsonValue& object, std::string key, const CsrGraph& graph) {
  object.set(std::move(key), csr_graph_to_json_value(graph));
}
void json_value_field_graph_split_regularization(JsonValue& object, std::string key,
                                                 const std::optional<GraphSplitRegularization>& regularization) {
  // An absent setting is written as an explicit null and its key is kept, so the set of keys does
  // not depend on which options are used.
  object.set(std::move(key), regularization ? graph_split_regularization_to_json_value(*regularization) : JsonValue(nullptr));
}
void json_value_field_graph_leaf_smoothing(JsonValue& object, std::string key,
                                           const std::optional<GraphLeafSmoothing>& smoothing) {
  object.set(std::move(key), smoothing ? graph_leaf_smoothing_to_json_value(*smoothing) : JsonValue(nullptr));
}
// Converts exactly as json_value_field_f64 does; splitter_value uses it for a field inside a
// variant's payload.
void json_value_variant_field_f64(JsonValue& object, std::string key, double value) {
  object.set(std::move(key), json_value_from_f64(value));
}

// Compressed sparse row form: the neighbours of node i are indices[indptr[i]] up to, but not
// including, indices[indptr[i + 1]], with weights running parallel to indices. Two nodes joined by
// one edge of weight 1 give indptr [0, 1, 2], indices [1, 0] and weights [1, 1]. The arrays are
// written as they stand, with no consistency check here.
JsonValue csr_graph_to_json_value(const CsrGraph& graph) {
  JsonValue out = JsonValue::object();
  json_value_field_u64(out, "node_count", graph.node_count);
  json_value_field_index_list(out, "indptr", graph.indptr);
  json_value_field_index_list(out, "indices", graph.indices);
  json_value_field_f64_list(out, "weights", graph.weights);
  return out;
}

JsonValue graph_split_regularization_to_json_value(const GraphSplitRegularization& regularization) {
  JsonValue out = JsonValue::object();
  json_value_field_csr_graph(out, "graph", regularization.graph);
  json_value_field_f64(out, "lambda", regularization.lambda);
  return out;
}

// The graph is nested in full, so the value can be read without any other part of the settings.
JsonValue graph_leaf_smoothing_to_json_value(const GraphLeafSmoothing& smoothing) {
  JsonValue out = JsonValue::object();
  json_value_field_csr_graph(out, "graph", smoothing.graph);
  json_value_field_f64(out, "lambda", smoothing.lambda);
  json_value_field_u64(out, "iterations", smoothing.iterations);
  return out;
}

// Gives only the payload, such as {"delta": 1.5}; huber_loss_to_json_value wraps it under the
// variant name. The other two losses with parameters are split the same way.
JsonValue huber_loss_config_to_json_value(const HuberLossConfig& loss) {
  JsonValue out = JsonValue::object();
  json_value_field_f64(out, "delta", loss.delta);
  return out;
}
JsonValue log_l2_loss_config_to_json_value(const LogL2LossConfig& loss) {
  JsonValue out = JsonValue::object();
  json_value_field_f64(out, "offset", loss.offset);
  return out;
}
JsonValue quantile_loss_config_to_json_value(const QuantileLossConfig& loss) {
  JsonValue out = JsonValue::object();
  json_value_field_f64(out, "alpha", loss.alpha);
  return out;
}

// The variant name comes from the caller, so with "Huber" and a delta of 1.5 the result is
// {"Huber": {"delta": 1.5}}.
JsonValue huber_loss_to_json_value(std::string_view variant, const HuberLossConfig& loss) {
  return one_key(variant, huber_loss_config_to_json_value(loss));
}
JsonValue log_l2_loss_to_json_value(std::string_view variant, const LogL2LossConfig& loss) {
  return one_key(variant, log_l2_loss_config_to_json_value(loss));
}
JsonValue quantile_loss_to_json_value(std::string_view variant, const QuantileLossConfig& loss) {
  return one_key(variant, quantile_loss_config_to_json_value(loss));
}
// The number sits directly under the variant name, with no inner object: variant "A" and value 3
// give {"A": 3}.
JsonValue json_value_struct_variant_u64(std::string_view variant, std::uint64_t value) {
  return one_key(variant, JsonValue(value));
}

// Follows the same convention as the splitters: L2 and L1 have no parameters and become bare
// strings, the others one-key objects. The branches are chosen at compile time for each
// alternative of the variant.
JsonValue loss_config_to_json_value(const LossConfig& loss) {
  return std::visit(
      [](const auto& l) -> JsonValue {
        using T = std::decay_t<decltype(l)>;
        if constexpr (std::is_same_v<T, L2Loss>) {
          return JsonValue("L2");
        } else if constexpr (std::is_same_v<T, L1Loss>) {
          return JsonValue("L1");
        } else if constexpr (std::is_same_v<T, HuberLossConfig>) {
          return huber_loss_to_json_value("Huber", l);
        } else if constexpr (std::is_same_v<T, LogL2LossConfig>) {
          return log_l2_loss_to_json_value("LogL2", l);
        } else {
          // The last branch takes whatever alternative is left, which must convert to
          // QuantileLossConfig; a new loss type without its own branch would normally fail to
          // compile here.
          return quantile_loss_to_json_value("Quantile", l);
        }
      },
      loss);
}

JsonValue fuzzy_kernel_to_json_value(FuzzyKernel kernel) {
  // Indexed by the enumerator's numeric value, so the names must keep the declaration order of
  // FuzzyKernel, and the kernel must lie in 0 to 5. Reordering either side alone would write the
  // wrong name without any error.
  static constexpr std::array<std::string_view, 6> names = {"Linear",   "Gaussian",     "Exponential",
                                                            "Bisquare", "Epanechnikov", "Tricube"};
  return JsonValue(names[static_cast<std::size_t>(kernel)]);
}

JsonValue splitters_to_json_value(std::span<const SplitterKind> splitters) {
  JsonValue out = JsonValue::array();
  for (const SplitterKind& splitter : splitters) out.push_back(splitter_value(splitter));
  return out;
}

// Each int8_t is widened to int64_t because it is a character type in C++ and could otherwise
// select an unintended constructor. Constraints 1, 0, -1 become the numbers [1, 0, -1].
JsonValue monotonic_constraints_to_json_value(std::span<const std::int8_t> constraints) {
  JsonValue out = JsonValue::array();
  for (std::int8_t c : constraints) out.push_back(JsonValue(static_cast<std::int64_t>(c)));
  return out;
}

// One inner array per group, in the order given: groups {0, 1} and {2} become [[0, 1], [2]].
JsonValue interaction_constraints_to_json_value(std::span<const std::vector<std::uint64_t>> groups) {
  JsonValue out = JsonValue::array();
  for (const auto& group : groups) out.push_back(unsigned_array(group));
  return out;
}

// Every key is written whatever the values are, so two configurations always have the same keys
// and differ only in their values.
JsonValue training_config_to_json_value(const TrainingConfig& c) {
  JsonValue out = JsonValue::object();
  json_value_field_u64(out, "n_estimators", c.n_estimators);
  json_value_field_f64(out, "learning_rate", c.learning_rate);
  json_value_field_u64(out, "max_depth", c.max_depth);
  json_value_field_u64(out, "min_samples_leaf", c.min_samples_leaf);
  json_value_field_f64(out, "min_gain", c.min_gain);
  json_value_field_splitters(out, "splitters", c.splitters);
  json_value_field_leaf_predictor(out, "leaf_predictor", c.leaf_predictor);
  // Written even when the leaf predictor is constant; an empty list then shows as [].
  json_value_field_index_list(out, "linear_leaf_features", c.linear_leaf_features);
  json_value_field_f64(out, "linear_lambda_l2", c.linear_lambda_l2);
  json_value_field_f64(out, "constant_lambda_l2", c.constant_lambda_l2);
  json_value_field_bool(out, "fuzzy", c.fuzzy);
  // The bandwidth and kernel are kept even when fuzzy is false, so turning fuzzy off does not lose
  // them from the record.
  json_value_field_f64(out, "fuzzy_bandwidth", c.fuzzy_bandwidth);
  json_value_field_fuzzy_kernel(out, "fuzzy_kernel", c.fuzzy_kernel);
  // This value may be a string or an object, depending on the loss.
  json_value_field_loss(out, "loss", c.loss);
  json_value_field_monotonic_constraints(out, "monotonic_constraints", c.monotonic_constraints);
  json_value_field_interaction_constraints(out, "interaction_constraints", c.interaction_constraints);
  // This and the smoothing below are the two settings here that can be null; the constraint lists
  // above become empty arrays when unset.
  json_value_field_graph_split_regularization(out, "graph_split_regularization", c.graph_split_regularization);
  json_value_field_graph_leaf_smoothing(out, "graph_leaf_smoothing", c.graph_leaf_smoothing);
  return out;
}

}  // namespace velquarion
