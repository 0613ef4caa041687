// Records shaped like the neural documents (network layers, the optional tail of the panel state,
// feature specs, a graph encoder artifact tagged by kind), used by the document layout and
// reading tests.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/fields.h"

namespace velquarion::document_test {

// Weights are stored as a list of rows. The struct itself ties neither the row lengths nor the
// number of biases together.
struct Dense {
  std::vector<std::vector<double>> weights;
  std::vector<double> biases;
  // The defaulted comparisons in this header let tests compare whole documents after a read. They
  // compare doubles with ==, so a record holding NaN is not equal even to itself.
  friend bool operator==(const Dense&, const Dense&) = default;
};

struct Mlp {
  // Messages name these 64-bit fields usize, as the reading tests show for lists of the same type.
  std::uint64_t input_width = 0;
  std::uint64_t output_width = 0;
  std::vector<std::uint64_t> hidden_layers;
  std::vector<Dense> layers;
  friend bool operator==(const Mlp&, const Mlp&) = default;
};

// Member order gives Scaler{1.0, 2.0} its meaning, mean then scale. The field table uses the same
// order, which is also the order of elements in the array form.
struct Scaler {
  double mean = 0;
  double scale = 0;
  friend bool operator==(const Scaler&, const Scaler&) = default;
};

// The JSON words are lower case and come from the table of names, so renaming an enumerator does
// not change the format.
enum class Frequency { Hourly, Daily, Weekly };

// An alternative without data. Two values always compare equal, so only the variant's active
// alternative tells it from Custom.
struct Daily {
  friend bool operator==(const Daily&, const Daily&) = default;
};
struct Custom {
  double period = 0;
  friend bool operator==(const Custom&, const Custom&) = default;
};
using Basis = std::variant<Daily, Custom>;

struct Seasonality {
  std::string name;
  // A default-constructed basis is Daily, the first alternative. Reordering the variant would
  // change that default.
  Basis basis;
  std::uint64_t harmonic = 0;
  // Absence is written as null, since the field table does not ask for the key to be left out.
  std::optional<std::string> condition_name;
  friend bool operator==(const Seasonality&, const Seasonality&) = default;
};
struct Event {
  std::string name;
  friend bool operator==(const Event&, const Event&) = default;
};
using FeatureSpec = std::variant<Seasonality, Event>;

// The fields of the panel state whose forms are special: nullable records and words, and the
// lists and maps that the element loops fill.
struct StateTail {
  std::vector<std::string> series_ids;
  std::vector<double> quantiles;
  std::vector<std::uint64_t> ar_layers;
  std::map<std::string, std::vector<std::int32_t>> events;
  std::map<std::string, JsonPeriodOrder> custom_seasonalities;
  // The value is optional, so a name can be present without a condition. That is a different state
  // from the name missing from the map.
  std::map<std::string, std::optional<std::string>> custom_seasonality_conditions;
  std::map<std::string, std::map<std::string, double>> local_feature_weights;
  // Each element is one of two record shapes, named by the single key that wraps it, for example
  // {"Event":{"name":"promo"}}.
  std::vector<FeatureSpec> future_feature_specs;
  // This and the three members below are nullable in four different ways: a word, a small record,
  // a record with nested lists, and a plain string.
  std::optional<Frequency> frequency;
  std::optional<Scaler> scaler;
  std::optional<Mlp> ar_net;
  std::optional<std::string> train_cutoff;
  friend bool operator==(const StateTail&, const StateTail&) = default;
};

struct Selection {
  std::string requested;
  std::string selected;
  std::vector<std::string> available;
  friend bool operator==(const Selection&, const Selection&) = default;
};

struct Homogeneous {
  std::uint64_t input_dim = 0;
  // Single precision, unlike the double lists above, so the values take the float path of the
  // number code.
  std::vector<float> loss_curve;
  friend bool operator==(const Homogeneous&, const Homogeneous&) = default;
};
struct Hin {
  std::uint64_t node_type_count = 0;
  std::vector<JsonEdgeTypeTriple> edge_type_triples;
  std::vector<std::vector<float>> relation_weights;
  friend bool operator==(const Hin&, const Hin&) = default;
};
using ModelKind = std::variant<Homogeneous, Hin>;

struct Artifact {
  std::string artifact_type;
  std::uint32_t artifact_version = 0;
  // Holds Homogeneous by default, the first alternative.
  ModelKind model;
  // The one member whose key disappears from the text when it has no value.
  std::optional<Selection> backend;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

}  // namespace velquarion::document_test

namespace velquarion {

template <>
struct JsonRecord<document_test::Dense> {
  // Messages use these declared names and not the C++ type names. Scaler, for instance, is
  // reported as "struct StandardScaler with 2 elements".
  static constexpr std::string_view name = "DenseLayer";
  static constexpr auto fields = std::tuple{
      json_field("weights", &document_test::Dense::weights),
      json_field("biases", &document_test::Dense::biases),
  };
};

template <>
struct JsonRecord<document_test::Mlp> {
  static constexpr std::string_view name = "MlpState";
  // Field names here are part of the expected messages and columns in the reading tests, so a
  // rename shifts both.
  static constexpr auto fields = std::tuple{
      json_field("input_width", &document_test::Mlp::input_width),
      json_field("output_width", &document_test::Mlp::output_width),
      json_field("hidden_layers", &document_test::Mlp::hidden_layers),
      json_field("layers", &document_test::Mlp::layers),
  };
};

template <>
struct JsonRecord<document_test::Scaler> {
  static constexpr std::string_view name = "StandardScaler";
  static constexpr auto fields = std::tuple{
      json_field("mean", &document_test::Scaler::mean),
      json_field("scale", &document_test::Scaler::scale),
  };
};

// Plain enumerators need only a name and a value each, so the table is an array of like entries.
// Enums over std::variant use a tuple, since each entry there carries its own type.
template <>
struct JsonEnum<document_test::Frequency> {
  static constexpr std::string_view name = "ForecastFrequency";
  // The order is visible: an unknown word is answered with "expected one of `hourly`, `daily`,
  // `weekly`".
  static constexpr std::array variants = {
      json_variant_name("hourly", document_test::Frequency::Hourly),
      json_variant_name("daily", document_test::Frequency::Daily),
      json_variant_name("weekly", document_test::Frequency::Weekly),
  };
};

template <>
struct JsonRecord<document_test::Custom> {
  static constexpr std::string_view name = "Custom";
  static constexpr auto fields = std::tuple{json_field("period", &document_test::Custom::period)};
};

template <>
struct JsonEnum<document_test::Basis> {
  static constexpr std::string_view name = "SeasonalityBasis";
  // Daily has no payload and is written as a bare word, while Custom wraps its fields, as in
  // {"Custom":{"period":30.5}}. With only two names the message reads "expected `Daily` or
  // `Custom`".
  static constexpr auto variants = std::tuple{
      json_unit_variant<document_test::Daily>("Daily"),
      json_struct_variant<document_test::Custom>("Custom"),
  };
};

template <>
struct JsonRecord<document_test::Seasonality> {
  static constexpr std::string_view name = "Seasonality";
  // In the array form of a record this order gives the position of each value, so a new field in
  // the middle would move those after it.
  static constexpr auto fields = std::tuple{
      json_field("name", &document_test::Seasonality::name),
      json_field("basis", &document_test::Seasonality::basis),
      json_field("harmonic", &document_test::Seasonality::harmonic),
      json_field("condition_name", &document_test::Seasonality::condition_name),
  };
};

template <>
struct JsonRecord<document_test::Event> {
  static constexpr std::string_view name = "Event";
  static constexpr auto fields = std::tuple{json_field("name", &document_test::Event::name)};
};

template <>
struct JsonEnum<document_test::FeatureSpec> {
  // This name prefixes the variant in messages, as in "struct variant FutureFeatureSpec::Event".
  static constexpr std::string_view name = "FutureFeatureSpec";
  static constexpr auto variants = std::tuple{
      json_struct_variant<document_test::Seasonality>("Seasonality"),
      json_struct_variant<document_test::Event>("Event"),
  };
};

template <>
struct JsonRecord<document_test::StateTail> {
  using S = document_test::StateTail;
  static constexpr std::string_view name = "StateTail";
  // No field is marked optional in the text, so an empty state still writes its nullable members
  // as null and its empty lists and maps as empty containers.
  static constexpr auto fields = std::tuple{
      json_field("series_ids", &S::series_ids),
      json_field("quantiles", &S::quantiles),
      json_field("ar_layers", &S::ar_layers),
      json_field("events", &S::events),
      json_field("custom_seasonalities", &S::custom_seasonalities),
      json_field("custom_seasonality_conditions", &S::custom_seasonality_conditions),
      json_field("local_feature_weights", &S::local_feature_weights),
      json_field("future_feature_specs", &S::future_feature_specs),
      json_field("frequency", &S::frequency),
      json_field("scaler", &S::scaler),
      json_field("ar_net", &S::ar_net),
      json_field("train_cutoff", &S::train_cutoff),
  };
};

template <>
struct JsonRecord<document_test::Selection> {
  static constexpr std::string_view name = "BackendSelection";
  static constexpr auto fields = std::tuple{
      json_field("requested", &document_test::Selection::requested),
      json_field("selected", &document_test::Selection::selected),
      json_field("available", &document_test::Selection::available),
  };
};

template <>
struct JsonRecord<document_test::Homogeneous> {
  static constexpr std::string_view name = "HomogeneousGraphSageEncoderArtifact";
  static constexpr auto fields = std::tuple{
      json_field("input_dim", &document_test::Homogeneous::input_dim),
      json_field("loss_curve", &document_test::Homogeneous::loss_curve),
  };
};

template <>
struct JsonRecord<document_test::Hin> {
  static constexpr std::string_view name = "HinSageEncoderArtifact";
  static constexpr auto fields = std::tuple{
      json_field("node_type_count", &document_test::Hin::node_type_count),
      json_field("edge_type_triples", &document_test::Hin::edge_type_triples),
      json_field("relation_weights", &document_test::Hin::relation_weights),
  };
};

template <>
struct JsonEnum<document_test::ModelKind> {
  static constexpr std::string_view name = "GraphSageModelArtifact";
  // Declaring a tag changes the layout: the alternative is named by the value of "kind" instead of
  // by a wrapping key as in FeatureSpec. The payload records therefore must not use "kind" as a
  // field name.
  static constexpr std::string_view tag = "kind";
  static constexpr auto variants = std::tuple{
      json_struct_variant<document_test::Homogeneous>("homogeneous"),
      json_struct_variant<document_test::Hin>("hin_sage"),
  };
};

template <>
struct JsonRecord<document_test::Artifact> {
  static constexpr std::string_view name = "GraphSageEncoderArtifact";
  // Only `backend` is left out when absent, so a document without a selection ends after the
  // model.
  static constexpr auto fields = std::tuple{
      json_field("artifact_type", &document_test::Artifact::artifact_type),
      json_field("artifact_version", &document_test::Artifact::artifact_version),
      json_field("model", &document_test::Artifact::model),
      json_field("backend", &document_test::Artifact::backend).omit_when_absent(),
  };
};

}  // namespace velquarion
