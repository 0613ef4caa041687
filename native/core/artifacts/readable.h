// Whether a declared record would read back once written: the writer puts null in place of a float
// that is not finite, which every reader refuses, and the readers stop at 127 open arrays and
// objects, which a deep tree can pass. The savers of the booster artifacts run this scan first, so
// no save succeeds with a text that loading then refuses. The scan walks the same field and
// variant tables as the writer and mirrors its nesting.
#pragma once

#include <cmath>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "core/data/feature_schema.h"
#include "core/tree/indirect.h"
#include "core/tree/settings.h"
#include "json/json.h"

namespace velquarion {

// The most arrays and objects the readers hold open at once.
inline constexpr std::size_t kReadableJsonLevels = JsonReader<JsonTextSource>::kNestingAllowance - 1;

struct UnreadableValue {
  enum class Reason { NotFinite, TooDeep };
  Reason reason = Reason::NotFinite;
  // Where it stands: "init_prediction", "trees[3] at node depth 5: Leaf.value".
  std::string where;
};

// The refusal message of a saver: "cannot save the {what}: {where} is not finite ...".
std::string describe_unreadable(const UnreadableValue& problem, std::string_view what);

namespace artifact_detail {

struct PathSegment {
  std::string_view name;
  std::size_t index = 0;
  bool is_index = false;
};

// Renders a path, the hops of a tree walk (left and right children) counted as a node depth.
std::string render_path(const std::vector<PathSegment>& path);

template <class T>
inline constexpr bool is_vector = false;
template <class T, class A>
inline constexpr bool is_vector<std::vector<T, A>> = true;
template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;
template <class T>
inline constexpr bool is_indirect = false;
template <class T>
inline constexpr bool is_indirect<Indirect<T>> = true;
template <class T>
inline constexpr bool is_text_map = false;
template <class V, class C, class A>
inline constexpr bool is_text_map<std::map<std::string, V, C, A>> = true;

class ReadabilityScan {
 public:
  explicit ReadabilityScan(std::size_t open_levels) : open_(open_levels) {}

  std::optional<UnreadableValue> problem;

  // False once a problem is found (the walk stops there).
  template <class T>
  bool value(const T& v) {
    if constexpr (std::is_floating_point_v<T>) {
      if (std::isfinite(v)) return true;
      fail(UnreadableValue::Reason::NotFinite);
      return false;
    } else if constexpr (std::is_arithmetic_v<T> || std::is_same_v<T, std::string>) {
      return true;
    } else if constexpr (is_optional<T>) {
      return !v.has_value() || value(*v);
    } else if constexpr (is_indirect<T>) {
      return value(*v);
    } else if constexpr (is_vector<T>) {
      if (!open()) return false;
      for (std::size_t i = 0; i < v.size(); ++i) {
        if (!at_index(i, [&] { return value(v[i]); })) return false;
      }
      return close();
    } else if constexpr (JsonTupleLike<T>) {
      if (!open()) return false;
      std::size_t index = 0;
      const bool ok = std::apply(
          [&](const auto&... item) { return (at_index(index++, [&] { return value(item); }) && ...); }, v);
      return ok && close();
    } else if constexpr (is_text_map<T>) {
      if (!open()) return false;
      for (const auto& [key, item] : v) {
        if (!at_name(key, [&] { return value(item); })) return false;
      }
      return close();
    } else if constexpr (std::is_same_v<T, SplitterKind>) {
      // Held as a tag; written as the struct variants {"AxisHistogram":{"bins":..}} and
      // {"Periodic":{"period":..}}, the others as names.
      if (v.tag == SplitterKind::Tag::AxisHistogram) return struct_variant_body("AxisHistogram", [] { return true; });
      if (v.tag != SplitterKind::Tag::Periodic) return true;
      return struct_variant_body("Periodic", [&] { return at_name("period", [&] { return value(v.period); }); });
    } else if constexpr (std::is_same_v<T, FeatureKind>) {
      if (v.tag != FeatureKind::Tag::Periodic) return true;
      return struct_variant_body("Periodic", [] { return true; });
    } else if constexpr (JsonDeclaredRecord<T>) {
      return open() && record_fields(v) && close();
    } else if constexpr (JsonDeclaredEnum<T> && std::is_enum_v<T>) {
      return true;
    } else if constexpr (JsonDeclaredEnum<T>) {
      return variant(v);
    } else {
      static_assert(sizeof(T) == 0, "no readability scan for this type");
    }
  }

 private:
  bool open() {
    if (open_ + 1 > kReadableJsonLevels) {
      fail(UnreadableValue::Reason::TooDeep);
      return false;
    }
    ++open_;
    return true;
  }
  bool close() {
    --open_;
    return true;
  }
  // The one-member object of a struct variant around the object of its fields.
  template <class Fields>
  bool struct_variant_body(std::string_view name, Fields&& fields) {
    return open() && at_name(name, [&] { return open() && fields() && close(); }) && close();
  }
  template <class F>
  bool at_name(std::string_view name, F&& f) {
    path_.push_back({name, 0, false});
    const bool ok = f();
    if (ok) path_.pop_back();
    return ok;
  }
  template <class F>
  bool at_index(std::size_t index, F&& f) {
    path_.push_back({{}, index, true});
    const bool ok = f();
    if (ok) path_.pop_back();
    return ok;
  }
  void fail(UnreadableValue::Reason reason) {
    problem = UnreadableValue{reason, render_path(path_)};
  }

  template <class T>
  bool record_fields(const T& v) {
    return std::apply(
        [&](const auto&... field) {
          return ([&] {
            const auto& member = v.*field.member;
            if (field.omitted(member)) return true;
            return at_name(field.name, [&] { return value(member); });
          }() && ...);
        },
        JsonRecord<T>::fields);
  }

  // The held alternative as the writer writes it: a unit variant as a string, any other as a
  // one-member object around its value (a newtype) or its fields (a struct variant).
  template <class T>
  bool variant(const T& v) {
    const auto& held = json_detail::variant_of(v);
    bool ok = true;
    std::apply(
        [&](const auto&... declared) {
          (void)([&](const auto& variant) {
            using V = std::decay_t<decltype(variant)>;
            using Alt = typename V::alternative;
            if (!std::holds_alternative<Alt>(held)) return false;
            if constexpr (V::kind != JsonVariantKind::Unit) {
              const Alt& alternative = std::get<Alt>(held);
              if constexpr (V::kind == JsonVariantKind::Newtype) {
                ok = open() && at_name(variant.name, [&] { return value(alternative); }) && close();
              } else {
                ok = struct_variant_body(variant.name, [&] { return record_fields(alternative); });
              }
            }
            return true;
          }(declared) || ...);
        },
        JsonEnum<T>::variants);
    return ok;
  }

  std::size_t open_;
  std::vector<PathSegment> path_;
};

}  // namespace artifact_detail

// The first value of `value` that would not read back once written, in writing order, or none.
// `open_levels` counts the arrays and objects the text holds open around it (1 for the model of a
// weights file, 2 for the models of a quantile set).
template <class T>
std::optional<UnreadableValue> find_unreadable_value(const T& value, std::size_t open_levels = 0) {
  artifact_detail::ReadabilityScan scan(open_levels);
  scan.value(value);
  return std::move(scan.problem);
}

}  // namespace velquarion
