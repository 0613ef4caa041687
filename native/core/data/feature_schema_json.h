// The JSON forms of the feature schema: {"names": [...], "kinds": [...]}, a kind without payload
// as its name and a Periodic kind as {"Periodic":{"period":N}}. Used by the schema argument of the
// Python layer, the booster artifacts and the categorical encoder artifact.
#pragma once

#include <string_view>
#include <tuple>
#include <variant>

#include "core/data/feature_schema.h"
#include "json/json.h"

namespace velquarion {

// FeatureKind is held as a tag with its period; its JSON form is that of the tagged union below.
namespace feature_kind_json {
struct Numeric {};
struct Spatial {};
struct Categorical {};
struct Ordinal {};
struct Periodic {
  std::uint32_t period = 0;
};
struct SparseSet {};
struct Union {
  std::variant<Numeric, Spatial, Categorical, Ordinal, Periodic, SparseSet> form;
};
Union to_form(const FeatureKind& kind);
FeatureKind from_form(const Union& form);
}  // namespace feature_kind_json

template <>
struct JsonRecord<feature_kind_json::Periodic> {
  static constexpr auto fields = std::tuple{json_field("period", &feature_kind_json::Periodic::period)};
};
template <>
struct JsonEnum<feature_kind_json::Union> {
  static constexpr std::string_view name = "FeatureKind";
  static constexpr auto variants = std::tuple{
      json_unit_variant<feature_kind_json::Numeric>("Numeric"),
      json_unit_variant<feature_kind_json::Spatial>("Spatial"),
      json_unit_variant<feature_kind_json::Categorical>("Categorical"),
      json_unit_variant<feature_kind_json::Ordinal>("Ordinal"),
      json_struct_variant<feature_kind_json::Periodic>("Periodic"),
      json_unit_variant<feature_kind_json::SparseSet>("SparseSet"),
  };
  static auto& get(feature_kind_json::Union& u) { return u.form; }
  static const auto& get(const feature_kind_json::Union& u) { return u.form; }
};
VQ_JSON_EXTERN_ENUM(feature_kind_json::Union);

template <>
struct JsonCodec<FeatureKind> {
  using value_type = FeatureKind;
  using Form = JsonCodec<feature_kind_json::Union>;
  static void write(JsonWriter& w, const FeatureKind& kind) { Form::write(w, feature_kind_json::to_form(kind)); }
  template <class R>
  static JsonStatus read(R& r, FeatureKind& out) {
    feature_kind_json::Union form;
    VQ_TRY_VOID(Form::read(r, form));
    out = feature_kind_json::from_form(form);
    return {};
  }
  static JsonStatus from_value(const JsonValue& v, FeatureKind& out) {
    feature_kind_json::Union form;
    VQ_TRY_VOID(Form::from_value(v, form));
    out = feature_kind_json::from_form(form);
    return {};
  }
};

template <>
struct JsonRecord<FeatureSchema> {
  static constexpr std::string_view name = "FeatureSchema";
  static constexpr auto fields = std::tuple{
      // Both default to empty: {}, [], only kinds, or only the names list all read.
      json_field("names", &FeatureSchema::names).or_default(),
      json_field("kinds", &FeatureSchema::kinds).or_default(),
  };
};
VQ_JSON_EXTERN_RECORD(FeatureSchema);

}  // namespace velquarion
