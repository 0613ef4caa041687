// The compact JSON forms of the six geo core records. Each record is one table; floats are written
// without a plus sign in their exponent (1e16) and timestamps as RFC 3339 in UTC ending in Z,
// because the manifest hash is taken over this text. Readers only establish the form: the
// records' own checks run in the from-JSON entry points below.
#pragma once

#include <string>
#include <string_view>

#include "core/forecasting/time_json.h"
#include "core/forecasting/timestamp_rfc3339.h"
#include "geo_core/records.h"
#include "geo_core/spatial_weights.h"
#include "geo_core/split_manifest.h"
#include "json/json.h"

namespace velquarion {

// A coordinate or weight: any JSON number read, the geo core's float form written.
struct GeoF64Codec {
  using value_type = double;
  static void write(JsonWriter& w, double value) { w.f64_value(value, ExponentPlus::Omitted); }
  template <class R>
  static JsonStatus read(R& r, double& out) {
    return JsonCodec<double>::read(r, out);
  }
  static JsonStatus from_value(const JsonValue& v, double& out) { return JsonCodec<double>::from_value(v, out); }
};
using GeoF64ListCodec = JsonListCodec<GeoF64Codec>;

// A time index timestamp: an RFC 3339 string with an offset, converted to UTC; written with Z.
struct Rfc3339TimestampForm {
  static constexpr std::string_view kExpected = "an RFC 3339 formatted date and time string";
  static std::string format(const Timestamp& value) { return format_rfc3339_timestamp(value, UtcSuffix::Z); }
  static auto read(std::string_view text) { return read_rfc3339_timestamp(text); }
};
using GeoTimestampCodec = TimestampStringCodec<Rfc3339TimestampForm>;

template <>
struct JsonRecord<TimeIndex> {
  static constexpr std::string_view name = "TimeIndex";
  static constexpr auto fields = std::tuple{
      json_field("timestamps", &TimeIndex::timestamps).with_codec<JsonListCodec<GeoTimestampCodec>>(),
      json_field("frequency", &TimeIndex::frequency),
      json_field("timezone", &TimeIndex::timezone),
  };
};

template <>
struct JsonRecord<PanelIndex> {
  static constexpr std::string_view name = "PanelIndex";
  static constexpr auto fields = std::tuple{
      json_field("entity_ids", &PanelIndex::entity_ids),
      json_field("time", &PanelIndex::time),
  };
};

template <>
struct JsonRecord<SpatialWeights> {
  static constexpr std::string_view name = "SpatialWeights";
  static constexpr auto fields = std::tuple{
      json_field("n_nodes", &SpatialWeights::n_nodes),
      json_field("indptr", &SpatialWeights::indptr),
      json_field("indices", &SpatialWeights::indices),
      json_field("data", &SpatialWeights::data).with_codec<GeoF64ListCodec>(),
      json_field("node_ids", &SpatialWeights::node_ids),
      json_field("row_normalized", &SpatialWeights::row_normalized),
  };
};

template <>
struct JsonRecord<SplitFold> {
  static constexpr std::string_view name = "SplitFold";
  static constexpr auto fields = std::tuple{
      json_field("fold_id", &SplitFold::fold_id),
      json_field("train_indices", &SplitFold::train_indices),
      json_field("test_indices", &SplitFold::test_indices),
  };
};

template <>
struct JsonRecord<CoordinateMatrix> {
  static constexpr std::string_view name = "CoordinateMatrix";
  static constexpr auto fields = std::tuple{
      json_field("x", &CoordinateMatrix::x).with_codec<GeoF64ListCodec>(),
      json_field("y", &CoordinateMatrix::y).with_codec<GeoF64ListCodec>(),
      json_field("crs", &CoordinateMatrix::crs),
      json_field("id_col", &CoordinateMatrix::id_col),
  };
};

template <>
struct JsonRecord<SplitManifest> {
  static constexpr std::string_view name = "SplitManifest";
  static constexpr auto fields = std::tuple{
      json_field("split_id", &SplitManifest::split_id),
      json_field("split_kind", &SplitManifest::split_kind),
      json_field("row_count", &SplitManifest::row_count),
      json_field("folds", &SplitManifest::folds),
      json_field("dataset_fingerprint", &SplitManifest::dataset_fingerprint),
      json_field("coordinate_crs_note", &SplitManifest::coordinate_crs_note),
      json_field("model_version", &SplitManifest::model_version),
      json_field("dependency_versions", &SplitManifest::dependency_versions),
      json_field("random_seed", &SplitManifest::random_seed).with_codec<JsonOptionalCodec<JsonU64Codec>>(),
  };
};

// The compact text of a record, built in one buffer.
template <class T>
std::string geo_record_to_json(const T& value) {
  std::string out;
  out.reserve(128);
  JsonWriter writer(out, JsonStyle::Compact);
  JsonCodec<T>::write(writer, value);
  return out;
}

// The record's form read from text; a failure is the Json kind with the reader's message.
template <class T>
GeoResult<T> geo_record_from_json(std::string_view text) {
  auto value = read_json<T>(text);
  if (!value && value.error().interrupted()) return std::unexpected(Interrupted{});
  if (!value) return std::unexpected(GeoCoreError(GeoCoreError::Kind::Json, value.error().display()));
  return std::move(*value);
}

inline std::string time_index_to_json(const TimeIndex& v) { return geo_record_to_json(v); }
inline std::string panel_index_to_json(const PanelIndex& v) { return geo_record_to_json(v); }
inline std::string spatial_weights_to_json(const SpatialWeights& v) { return geo_record_to_json(v); }
inline std::string coordinate_matrix_to_json(const CoordinateMatrix& v) { return geo_record_to_json(v); }
inline std::string split_manifest_to_json(const SplitManifest& v) { return geo_record_to_json(v); }

// Each reads the form, then runs the record's own checks with their messages.
GeoResult<TimeIndex> time_index_from_json(std::string_view text);
GeoResult<PanelIndex> panel_index_from_json(std::string_view text);
GeoResult<SpatialWeights> spatial_weights_from_json(std::string_view text);
GeoResult<CoordinateMatrix> coordinate_matrix_from_json(std::string_view text);
GeoResult<SplitManifest> split_manifest_from_json(std::string_view text);

}  // namespace velquarion
