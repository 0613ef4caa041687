// The deep models' input rows and the directional pair fit options: the records, their JSON
// tables, and the readers of a row list or an options text. Readers check the JSON shape and
// types only; widths, finiteness and ranges are the models' checks.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace velquarion::deep {

// Carries model input from JSON text into plain structs. Each struct has a JsonRecord
// specialisation that pairs JSON keys with member pointers, and the parse functions hand the
// struct type to read_json. The specialisations must be visible wherever read_json is instantiated
// for these types, which is why they sit beside the structs. Optional members keep a missing value
// distinct from a real 0.0 or an empty string.
struct DeepResponseRow {
  std::vector<double> features;
  double candidate_value = 0.0;
  std::optional<double> response;
  std::optional<std::string> group_id;
  std::optional<std::string> candidate_id;
};

struct DeepDirectionalPairRow {
  std::string source_id;
  std::string target_id;
  std::optional<std::int64_t> timestamp;
  std::vector<double> features;
  std::optional<double> target;
};

// The baseline is a plain number that starts at 0.0, while the actual value can be absent, so test
// it before taking a difference.
struct DeepServiceResidualRow {
  double baseline_value = 0.0;
  std::optional<double> actual_value;
  std::vector<double> features;
};

// Declared ahead of the options struct because its member initializers call them. The JSON table
// takes their addresses too, so an overload would make those uses ambiguous.
std::string default_pair_architecture();
std::string default_pair_loss();

// The numeric defaults are written twice, here and in the JSON table below. Change both together:
// raising epochs only here would leave options parsed without that key at 700.
struct DirectionalPairFitOptions {
  std::string architecture = default_pair_architecture();
  std::uint64_t embedding_dim = 4;
  std::uint64_t pair_bucket_count = 64;
  std::uint64_t hidden_dim = 12;
  std::uint64_t epochs = 700;
  double learning_rate = 0.018;
  double weight_decay = 0.0001;
  double gradient_clip = 1.0;
  std::uint64_t early_stopping_rounds = 80;
  std::uint64_t seed = 0;
  std::string loss = default_pair_loss();

  // Compares member by member with exact doubles, so options holding a NaN are unequal even to
  // themselves.
  friend bool operator==(const DirectionalPairFitOptions&, const DirectionalPairFitOptions&) = default;
};

DirectionalPairFitOptions default_directional_pair_fit_options();

std::expected<std::vector<DeepResponseRow>, JsonError> parse_deep_response_rows(std::string_view text);
std::expected<std::vector<DeepDirectionalPairRow>, JsonError> parse_directional_pair_rows(std::string_view text);
std::expected<std::vector<DeepServiceResidualRow>, JsonError> parse_service_residual_rows(std::string_view text);
std::expected<DirectionalPairFitOptions, JsonError> parse_directional_pair_fit_options(std::string_view text);

}  // namespace velquarion::deep

namespace velquarion {

// The rows' array forms are counted before they are read: `[5.0, [1.0]]` is a row too short, not
// a list where a number belongs.
template <>
struct JsonRecord<deep::DeepResponseRow> {
  using T = deep::DeepResponseRow;
  static constexpr std::string_view name = "DeepResponseRow";
  static constexpr bool counted_arrays = true;
  // The strings are the JSON keys and the pointers are the destinations. Renaming a member leaves
  // the accepted key alone, whereas editing a string changes the input format.
  static constexpr auto fields = std::tuple{
      json_field("features", &T::features),
      json_field("candidate_value", &T::candidate_value),
      json_field("response", &T::response),
      json_field("group_id", &T::group_id),
      json_field("candidate_id", &T::candidate_id),
  };
};

template <>
struct JsonRecord<deep::DeepDirectionalPairRow> {
  using T = deep::DeepDirectionalPairRow;
  static constexpr std::string_view name = "DeepDirectionalPairRow";
  static constexpr bool counted_arrays = true;
  static constexpr auto fields = std::tuple{
      json_field("source_id", &T::source_id),
      json_field("target_id", &T::target_id),
      json_field("timestamp", &T::timestamp),
      json_field("features", &T::features),
      json_field("target", &T::target),
  };
};

template <>
struct JsonRecord<deep::DeepServiceResidualRow> {
  using T = deep::DeepServiceResidualRow;
  static constexpr std::string_view name = "DeepServiceResidualRow";
  static constexpr bool counted_arrays = true;
  // Tuple order matters for the array form. `[5.0, [1.0]]` has two items against these three
  // fields, so the count catches it before `[1.0]` is tried as actual_value.
  static constexpr auto fields = std::tuple{
      json_field("baseline_value", &T::baseline_value),
      json_field("actual_value", &T::actual_value),
      json_field("features", &T::features),
  };
};

template <>
struct JsonRecord<deep::DirectionalPairFitOptions> {
  using T = deep::DirectionalPairFitOptions;
  static constexpr std::string_view name = "DirectionalPairFitOptions";
  // The two text defaults are passed as functions shared with the struct, so they cannot drift
  // apart. Unlike the row tables, this one does not set counted_arrays.
  static constexpr auto fields = std::tuple{
      json_field("architecture", &T::architecture).or_default(&deep::default_pair_architecture),
      json_field("embedding_dim", &T::embedding_dim).with_codec<JsonU64Codec>().or_default(std::uint64_t{4}),
      json_field("pair_bucket_count", &T::pair_bucket_count).with_codec<JsonU64Codec>().or_default(std::uint64_t{64}),
      json_field("hidden_dim", &T::hidden_dim).with_codec<JsonU64Codec>().or_default(std::uint64_t{12}),
      json_field("epochs", &T::epochs).with_codec<JsonU64Codec>().or_default(std::uint64_t{700}),
      json_field("learning_rate", &T::learning_rate).or_default(0.018),
      json_field("weight_decay", &T::weight_decay).or_default(0.0001),
      json_field("gradient_clip", &T::gradient_clip).or_default(1.0),
      json_field("early_stopping_rounds", &T::early_stopping_rounds).with_codec<JsonU64Codec>().or_default(std::uint64_t{80}),
      json_field("seed", &T::seed).with_codec<JsonU64Codec>().or_default(std::uint64_t{0}),
      json_field("loss", &T::loss).or_default(&deep::default_pair_loss),
  };
};

}  // namespace velquarion
