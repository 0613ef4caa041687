// Feature schema validation and the default schemas.
#include "core/data/feature_schema.h"

#include <string_view>
#include <unordered_set>

#include <fmt/format.h>

#include "common/interrupt.h"
#include "common/text.h"
#include "core/data/dataset.h"

namespace velquarion {

// Validates feature schemas, stopping at the first fault, and builds the default ones. Equal list
// lengths are established first, so the later loops can index names and kinds together. The
// default for a dataset lists dense features before set-valued ones, the order
// check_schema_matches_dataset requires.
Result<void, CoreError> validate_feature_schema(const FeatureSchema& schema) {
  if (schema.names.size() != schema.kinds.size()) {
    return std::unexpected(core_invalid("feature schema names length {} does not match kinds length {}",
                                        schema.names.size(), schema.kinds.size()));
  }
  // Holds views into schema.names, so no name is copied.
  std::unordered_set<std::string_view> seen;
  for (std::size_t i = 0; i < schema.names.size(); ++i) {
    if (i % 4096 == 4095) VQ_TRY_VOID(check_interrupt());
    const std::string& name = schema.names[i];
    // Trimming serves this test only; duplicates are compared untrimmed, so "a" and "a " count as
    // different names.
    if (trim_unicode_whitespace(name).empty()) {
      return std::unexpected(core_invalid("feature schema name at index {} must not be empty", i));
    }
    if (!seen.insert(name).second) {
      return std::unexpected(core_invalid("feature schema contains duplicate feature name '{}'", name));
    }
  }
  for (std::size_t i = 0; i < schema.kinds.size(); ++i) {
    const FeatureKind& kind = schema.kinds[i];
    if (kind.tag == FeatureKind::Tag::Periodic && kind.period == 0) {
      return std::unexpected(
          core_invalid("periodic feature '{}' at index {} must have a positive period", schema.names[i], i));
    }
  }
  return {};
}

std::vector<std::string> default_feature_names(std::size_t first, std::size_t last) {
  std::vector<std::string> names;
  // Guards the unsigned subtraction, which would wrap when last is below first; such a range gives
  // no names. The range 2 to 5 gives feature_2, feature_3 and feature_4.
  names.reserve(last > first ? last - first : 0);
  for (std::size_t i = first; i < last; ++i) names.push_back(fmt::format("feature_{}", i));
  return names;
}

FeatureSchema default_feature_schema(std::size_t count) {
  return numeric_feature_schema(default_feature_names(0, count));
}

FeatureSchema numeric_feature_schema(std::vector<std::string> names) {
  FeatureSchema schema;
  // The kinds are sized before the names are moved away.
  schema.kinds.assign(names.size(), FeatureKind::numeric());
  schema.names = std::move(names);
  return schema;
}

FeatureSchema training_feature_schema(const Dataset& dataset) {
  if (dataset.schema()) return *dataset.schema();
  FeatureSchema schema = default_feature_schema(dataset.cols());
  // Set columns are numbered from 0 again: 2 dense and 1 set-valued give feature_0, feature_1,
  // sparse_set_0.
  for (std::size_t c = 0; c < dataset.sparse_sets().size(); ++c) {
    schema.names.push_back(fmt::format("sparse_set_{}", c));
    schema.kinds.push_back(FeatureKind::sparse_set());
  }
  return schema;
}

}  // namespace velquarion
