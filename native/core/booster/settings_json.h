// Booster settings as in-memory JSON values: a `TrainingConfig` and the records nested in it, for
// the "booster_config" of the machine-learning forecasters' metadata, plus the field inserters and
// variant builders that other writers reuse. Objects keep their keys in ascending byte order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/booster/training_config.h"
#include "json/value.h"

namespace velquarion {

// All 18 keys, absent graph settings as null.
JsonValue training_config_to_json_value(const TrainingConfig& config);

JsonValue csr_graph_to_json_value(const CsrGraph& graph);
JsonValue graph_split_regularization_to_json_value(const GraphSplitRegularization& regularization);
JsonValue graph_leaf_smoothing_to_json_value(const GraphLeafSmoothing& smoothing);
JsonValue huber_loss_config_to_json_value(const HuberLossConfig& loss);
JsonValue log_l2_loss_config_to_json_value(const LogL2LossConfig& loss);
JsonValue quantile_loss_config_to_json_value(const QuantileLossConfig& loss);
JsonValue fuzzy_kernel_to_json_value(FuzzyKernel kernel);
JsonValue splitters_to_json_value(std::span<const SplitterKind> splitters);
JsonValue monotonic_constraints_to_json_value(std::span<const std::int8_t> constraints);
JsonValue interaction_constraints_to_json_value(std::span<const std::vector<std::uint64_t>> groups);

// "L2", "L1", or the one-key object of a loss with a parameter.
JsonValue loss_config_to_json_value(const LossConfig& loss);

// Each builds the setting's value and inserts it under `key` of `object`, replacing a value there.
void json_value_field_u64(JsonValue& object, std::string key, std::uint64_t value);
void json_value_field_f64(JsonValue& object, std::string key, double value);
void json_value_field_bool(JsonValue& object, std::string key, bool value);
void json_value_field_index_list(JsonValue& object, std::string key, std::span<const std::uint64_t> values);
void json_value_field_f64_list(JsonValue& object, std::string key, std::span<const double> values);
void json_value_field_splitters(JsonValue& object, std::string key, std::span<const SplitterKind> splitters);
void json_value_field_leaf_predictor(JsonValue& object, std::string key, LeafPredictorKind kind);
void json_value_field_fuzzy_kernel(JsonValue& object, std::string key, FuzzyKernel kernel);
void json_value_field_loss(JsonValue& object, std::string key, const LossConfig& loss);
void json_value_field_monotonic_constraints(JsonValue& object, std::string key, std::span<const std::int8_t> values);
void json_value_field_interaction_constraints(JsonValue& object, std::string key,
                                              std::span<const std::vector<std::uint64_t>> groups);
void json_value_field_csr_graph(JsonValue& object, std::string key, const CsrGraph& graph);
void json_value_field_graph_split_regularization(JsonValue& object, std::string key,
                                                 const std::optional<GraphSplitRegularization>& regularization);
void json_value_field_graph_leaf_smoothing(JsonValue& object, std::string key,
                                           const std::optional<GraphLeafSmoothing>& smoothing);

// A number field of a struct-variant value under construction ({"Periodic": {"period": ...}}).
void json_value_variant_field_f64(JsonValue& object, std::string key, double value);
// The inner loss object wrapped under the variant name the caller gives.
JsonValue huber_loss_to_json_value(std::string_view variant, const HuberLossConfig& loss);
JsonValue log_l2_loss_to_json_value(std::string_view variant, const LogL2LossConfig& loss);
JsonValue quantile_loss_to_json_value(std::string_view variant, const QuantileLossConfig& loss);
// {variant: value}, value an unsigned integer.
JsonValue json_value_struct_variant_u64(std::string_view variant, std::uint64_t value);

}  // namespace velquarion
