// The categorical encoder: turns a table of text cells into the numeric Dataset the booster
// trains on. Categorical and Ordinal columns (by schema kind) are encoded, the others must hold
// numbers and pass through. Fitting returns the encoder artifact with the encoded training data;
// applying a stored encoder to new rows gives a dataset with the same columns. Used by the
// Python categorical functions.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/errors.h"
#include "core/data/dataset.h"
#include "core/data/feature_schema.h"

namespace velquarion {

enum class CategoricalStrategy : std::uint8_t { OneHot, Partition, Ordinal, TargetMean };

// How one input column is encoded.
struct CategoricalColumnEncoder {
  std::uint64_t index = 0;  // input column position
  std::string name;
  FeatureKind kind;                  // Categorical or Ordinal
  CategoricalStrategy strategy = CategoricalStrategy::OneHot;
  std::vector<std::string> categories;               // distinct training texts, ascending bytewise
  std::vector<std::vector<std::string>> partitions;  // Partition only: the groups, members in category order
  std::map<std::string, double, std::less<>> mapping;  // Ordinal: codes; TargetMean: smoothed means
  double unknown_value = 0.0;  // TargetMean: the prior; Ordinal: -1; otherwise 0
  std::optional<double> smoothing;  // TargetMean only

  friend bool operator==(const CategoricalColumnEncoder&, const CategoricalColumnEncoder&) = default;
};

inline constexpr const char* kCategoricalEncoderArtifactType = "velquarion.categorical_encoder";
inline constexpr std::uint32_t kCategoricalEncoderArtifactVersion = 1;

// The encoder artifact; `columns` holds one entry per encoded input column, in column order.
struct CategoricalEncoder {
  std::string artifact_type = kCategoricalEncoderArtifactType;
  std::uint32_t artifact_version = kCategoricalEncoderArtifactVersion;
  std::uint64_t original_feature_count = 0;
  std::vector<std::string> encoded_feature_names;
  std::vector<CategoricalColumnEncoder> columns;

  friend bool operator==(const CategoricalEncoder&, const CategoricalEncoder&) = default;
};

struct CategoricalFit {
  CategoricalEncoder encoder;
  Dataset dataset;  // the encoded training rows, with a Numeric schema of the encoded names
};

using CellRows = std::vector<std::vector<std::string>>;
using CellColumns = std::vector<std::vector<std::string>>;

// Rows to columns; the table must be non-empty and rectangular.
Result<CellColumns, CoreError> categorical_rows_to_columns(CellRows rows);
// The row count of a non-empty rectangular column table.
Result<std::size_t, CoreError> check_categorical_columns(const CellColumns& columns);

// Learns the encoder of each Categorical and Ordinal column and encodes the training table.
// Absent weights count 1 per row; an absent schema makes every column Numeric.
Result<CategoricalFit, CoreError> fit_categorical_encoder(const CellColumns& columns, std::span<const double> targets,
                                                          const std::optional<FeatureSchema>& schema, double smoothing,
                                                          std::optional<std::span<const double>> sample_weights,
                                                          std::size_t low_cardinality_threshold);
// Whether a stored encoder is what a fit makes: columns by ascending input index below
// original_feature_count, each strategy's kind, groups, codes and unknown value, and
// encoded_feature_names the columns' own names at their places; refused naming the field.
Result<void, CoreError> check_categorical_encoder(const CategoricalEncoder& encoder);
// Encodes new columns with a stored encoder (target means are never leave-one-out here); the
// encoder is checked first.
Result<Dataset, CoreError> apply_categorical_encoder(const CategoricalEncoder& encoder, const CellColumns& columns);

Result<CategoricalFit, CoreError> fit_transform_categorical_rows(CellRows rows, std::span<const double> targets,
                                                                 const std::optional<FeatureSchema>& schema,
                                                                 double smoothing,
                                                                 std::optional<std::span<const double>> sample_weights,
                                                                 std::size_t low_cardinality_threshold);
Result<Dataset, CoreError> transform_categorical_rows(const CategoricalEncoder& encoder, CellRows rows);

}  // namespace velquarion
