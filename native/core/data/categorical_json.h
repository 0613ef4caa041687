// The JSON form of the categorical encoder artifact (compact, keys in field order): the encoder
// with "artifact_type", "artifact_version", "original_feature_count", "encoded_feature_names",
// "columns"; each column with "partitions", "mapping" and "smoothing" left out when empty or
// absent (and defaulted so on reading). The artifact readers check the type and version.
#pragma once

#include <string_view>
#include <tuple>

#include "core/data/categorical.h"
#include "core/data/feature_schema_json.h"
#include "json/json.h"

namespace velquarion {

// What a fit sets freely in an encoder: the target means of each category and their prior, and
// which inputs it encodes at all (the schema's kinds, recorded nowhere else: without a column of
// one output, its input passes through as a number under the same name). Every other field agrees
// with the rest (check_categorical_encoder). The reference and the field-edit tests read this list.
inline constexpr std::string_view kCategoricalEncoderFreeParameters[] = {"columns[].mapping",
                                                                         "columns[].unknown_value", "len(columns)"};

template <>
struct JsonEnum<CategoricalStrategy> {
  static constexpr std::string_view name = "CategoricalStrategy";
  static constexpr auto variants = std::array{
      json_variant_name("OneHot", CategoricalStrategy::OneHot),
      json_variant_name("Partition", CategoricalStrategy::Partition),
      json_variant_name("Ordinal", CategoricalStrategy::Ordinal),
      json_variant_name("TargetMean", CategoricalStrategy::TargetMean),
  };
};

template <>
struct JsonRecord<CategoricalColumnEncoder> {
  static constexpr std::string_view name = "CategoricalColumnEncoder";
  static constexpr auto fields = std::tuple{
      json_field("index", &CategoricalColumnEncoder::index),
      json_field("name", &CategoricalColumnEncoder::name),
      json_field("kind", &CategoricalColumnEncoder::kind),
      json_field("strategy", &CategoricalColumnEncoder::strategy),
      json_field("categories", &CategoricalColumnEncoder::categories),
      json_field("partitions", &CategoricalColumnEncoder::partitions).or_default().omit_when_empty(),
      json_field("mapping", &CategoricalColumnEncoder::mapping).or_default().omit_when_empty(),
      json_field("unknown_value", &CategoricalColumnEncoder::unknown_value),
      json_field("smoothing", &CategoricalColumnEncoder::smoothing).or_default().omit_when_absent(),
  };
};

template <>
struct JsonRecord<CategoricalEncoder> {
  static constexpr std::string_view name = "CategoricalEncoder";
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &CategoricalEncoder::artifact_type),
      json_field("artifact_version", &CategoricalEncoder::artifact_version),
      json_field("original_feature_count", &CategoricalEncoder::original_feature_count),
      json_field("encoded_feature_names", &CategoricalEncoder::encoded_feature_names),
      json_field("columns", &CategoricalEncoder::columns),
  };
};

}  // namespace velquarion
