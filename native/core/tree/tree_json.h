// The JSON forms of the tree model and its settings, as the booster artifacts, the training
// metadata and JSON arguments exchange them: records as objects keyed by field name in field
// order (or arrays of their fields), unions externally tagged (a unit variant as its name, any
// other as a one-key object holding its fields). Readers and writers come from these tables
// through the JSON layer. Its nesting allowance bounds the depth of a tree read from text; the
// writers recurse through the tree, whose depth the grower's depth limit bounds.
#pragma once

#include <string_view>
#include <tuple>
#include <variant>

#include "json/json.h"
#include "core/tree/indirect.h"
#include "core/tree/node.h"
#include "core/tree/settings.h"
#include "core/tree/split.h"

namespace velquarion {

// An owned value is written and read as the value itself.
template <class T>
struct JsonCodec<Indirect<T>> {
  using value_type = Indirect<T>;
  // The wrapper leaves no trace in the text: a fuzzy split's base appears directly as {"Axis":
  // {...}}, with no extra object for the ownership.
  static void write(JsonWriter& w, const Indirect<T>& value) { JsonCodec<T>::write(w, *value); }
  template <class R>
  static JsonStatus read(R& r, Indirect<T>& out) {
    // Decodes into the object `out` already owns, so `out` must hold one when the call begins;
    // nothing is allocated at this level.
    return JsonCodec<T>::read(r, *out);
  }
  static JsonStatus from_value(const JsonValue& v, Indirect<T>& out) { return JsonCodec<T>::from_value(v, *out); }
};

using JsonIdListCodec = JsonListCodec<JsonU64Codec>;

template <>
struct JsonRecord<AxisSplit> {
  // In the array form the position alone identifies a field: [3, 0.5, true] is feature 3,
  // threshold 0.5, missing values left. Reordering the entries therefore changes the meaning of
  // arrays already written.
  static constexpr auto fields = std::tuple{
      json_field("feature", &AxisSplit::feature),
      json_field("threshold", &AxisSplit::threshold),
      json_field("missing_goes_left", &AxisSplit::missing_goes_left),
  };
};

template <>
struct JsonRecord<Diagonal2DSplit> {
  static constexpr auto fields = std::tuple{
      json_field("x_feature", &Diagonal2DSplit::x_feature),
      json_field("y_feature", &Diagonal2DSplit::y_feature),
      json_field("normal_x", &Diagonal2DSplit::normal_x),
      json_field("normal_y", &Diagonal2DSplit::normal_y),
      json_field("threshold", &Diagonal2DSplit::threshold),
      json_field("missing_goes_left", &Diagonal2DSplit::missing_goes_left),
  };
};

template <>
struct JsonRecord<Gaussian2DSplit> {
  // Centre and radius are three doubles in a row, so in the array form a swapped order would still
  // parse and quietly move or resize the circle.
  static constexpr auto fields = std::tuple{
      json_field("x_feature", &Gaussian2DSplit::x_feature),
      json_field("y_feature", &Gaussian2DSplit::y_feature),
      json_field("center_x", &Gaussian2DSplit::center_x),
      json_field("center_y", &Gaussian2DSplit::center_y),
      json_field("radius", &Gaussian2DSplit::radius),
      json_field("missing_goes_left", &Gaussian2DSplit::missing_goes_left),
  };
};

template <>
struct JsonRecord<PeriodicIntervalSplit> {
  // The ends are kept as given and must not be sorted, since a start phase above the end phase
  // means the interval wraps. With period 24, start 22 and end 3, phases 23 and 1 go left and
  // phase 12 goes right.
  static constexpr auto fields = std::tuple{
      json_field("feature", &PeriodicIntervalSplit::feature),
      json_field("period", &PeriodicIntervalSplit::period),
      json_field("start", &PeriodicIntervalSplit::start),
      json_field("end", &PeriodicIntervalSplit::end),
      json_field("missing_goes_left", &PeriodicIntervalSplit::missing_goes_left),
  };
};

template <>
struct JsonRecord<SparseSetContainsAnySplit> {
  // Here `feature` is a dense matrix column, whereas the list-valued split below uses the key
  // `sparse_feature` for an index into the set-valued columns; the two numberings are unrelated.
  static constexpr auto fields = std::tuple{
      json_field("feature", &SparseSetContainsAnySplit::feature),
      json_field("ids", &SparseSetContainsAnySplit::ids).with_codec<JsonIdListCodec>(),
      json_field("missing_goes_left", &SparseSetContainsAnySplit::missing_goes_left),
  };
};

template <>
struct JsonRecord<SparseListContainsAnySplit> {
  // The ids need exact 64-bit handling. Parent cells made by expand_id_with_parents have bit 63
  // set, far above 2^53, where a double no longer holds every integer, and membership compares ids
  // exactly.
  static constexpr auto fields = std::tuple{
      json_field("sparse_feature", &SparseListContainsAnySplit::sparse_feature),
      json_field("ids", &SparseListContainsAnySplit::ids).with_codec<JsonIdListCodec>(),
      json_field("missing_goes_left", &SparseListContainsAnySplit::missing_goes_left),
  };
};

template <>
struct JsonEnum<FuzzyKernel> {
  static constexpr std::string_view name = "FuzzyKernel";
  // Seven names cover six kernels, so a position in this table is not the enumerator's value:
  // Gaussian stands third here but has the value 1.
  static constexpr auto variants = std::array{
      json_variant_name("Linear", FuzzyKernel::Linear),
      json_variant_name("triangular", FuzzyKernel::Linear),  // read only: the first name is written
      json_variant_name("Gaussian", FuzzyKernel::Gaussian),
      json_variant_name("Exponential", FuzzyKernel::Exponential),
      json_variant_name("Bisquare", FuzzyKernel::Bisquare),
      json_variant_name("Epanechnikov", FuzzyKernel::Epanechnikov),
      json_variant_name("Tricube", FuzzyKernel::Tricube),
  };
};

template <>
struct JsonRecord<FuzzySplit> {
  // The base is a whole Split in its own tagged form, so wrappers can nest: {"base": {"Axis":
  // {...}}, "bandwidth": 0.5, "kernel": "Linear"}. unwrap_fuzzy walks such a chain down to the
  // innermost split.
  static constexpr auto fields = std::tuple{
      json_field("base", &FuzzySplit::base),
      json_field("bandwidth", &FuzzySplit::bandwidth),
      json_field("kernel", &FuzzySplit::kernel),
  };
};

template <>
struct JsonEnum<Split> {
  static constexpr std::string_view name = "Split";
  // The tags are part of the stored format and differ from the C++ type names: AxisSplit is
  // written under "Axis". A type can be renamed freely, but changing a string makes trees written
  // earlier unreadable under the new tag. The entries stand in the order of Split::Variant, and a
  // new split kind needs a place in both lists.
  static constexpr auto variants = std::tuple{
      json_struct_variant<AxisSplit>("Axis"),
      json_struct_variant<Diagonal2DSplit>("Diagonal2D"),
      json_struct_variant<Gaussian2DSplit>("Gaussian2D"),
      json_struct_variant<PeriodicIntervalSplit>("PeriodicInterval"),
      json_struct_variant<SparseSetContainsAnySplit>("SparseSetContainsAny"),
      json_struct_variant<SparseListContainsAnySplit>("SparseListContainsAny"),
      json_struct_variant<FuzzySplit>("Fuzzy"),
  };
  // Gives the codec the variant itself by reference: the mutable overload lets a reader replace
  // the alternative in place, the const one serves writers.
  static auto& get(Split& split) { return split.kind; }
  static const auto& get(const Split& split) { return split.kind; }
};

template <>
struct JsonRecord<LinearLeafModel> {
  static constexpr std::string_view name = "LinearLeafModel";
  static constexpr auto fields = std::tuple{
      json_field("intercept", &LinearLeafModel::intercept),
      json_field("coefficients", &LinearLeafModel::coefficients),
      json_field("features", &LinearLeafModel::features),
  };
};

template <>
struct JsonRecord<Leaf> {
  // The value is stored before the learning rate is applied: predict_stumps scales it, so a value
  // of 2 at rate 0.1 adds 0.2 to a row. That path uses neither of the two statistics.
  static constexpr auto fields = std::tuple{
      json_field("value", &Leaf::value),
      json_field("sample_weight_sum", &Leaf::sample_weight_sum),
      json_field("training_loss", &Leaf::training_loss),
  };
};

template <>
struct JsonRecord<LinearLeaf> {
  // Holds a nested `model` object where a constant leaf has `value`, so the two leaf records are
  // not interchangeable. One such leaf makes compile_stumps refuse the ensemble.
  static constexpr auto fields = std::tuple{
      json_field("model", &LinearLeaf::model),
      json_field("sample_weight_sum", &LinearLeaf::sample_weight_sum),
      json_field("training_loss", &LinearLeaf::training_loss),
  };
};

template <>
struct JsonRecord<Branch> {
  // Each child is again a tagged node, which makes the format recursive: a stump has {"Leaf":
  // {...}} under both `left` and `right`. The left child is the one reached when the split's rule
  // holds, so exchanging the two keys inverts the branch.
  static constexpr auto fields = std::tuple{
      json_field("split", &Branch::split),
      json_field("left", &Branch::left),
      json_field("right", &Branch::right),
      json_field("gain", &Branch::gain),
      json_field("sample_weight_sum", &Branch::sample_weight_sum),
  };
};

template <>
struct JsonEnum<Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto variants = std::tuple{
      json_struct_variant<Leaf>("Leaf"),
      json_struct_variant<LinearLeaf>("LinearLeaf"),
      json_struct_variant<Branch>("Branch"),
  };
  // Node exposes its alternatives through an accessor, where Split has a public member; these
  // overloads hide that difference from the codec.
  static auto& get(Node& node) { return node.variant(); }
  static const auto& get(const Node& node) { return node.variant(); }
};
// Stays below the tables for splits, leaves and branches, because a template specialization must
// be declared before the first use that would instantiate it.
VQ_JSON_EXTERN_ENUM(Node);

template <>
struct JsonRecord<Tree> {
  static constexpr std::string_view name = "Tree";
  // A tree is an object around its root, not a bare node: a one-leaf tree reads {"root": {"Leaf":
  // {...}}}.
  static constexpr auto fields = std::tuple{json_field("root", &Tree::root)};
};
VQ_JSON_EXTERN_RECORD(Tree);

template <>
struct JsonEnum<LeafPredictorKind> {
  static constexpr std::string_view name = "LeafPredictorKind";
  // The "Linear" here means linear leaf models and has nothing to do with the kernel of the same
  // name; the type being read decides which table applies.
  static constexpr auto variants = std::array{
      json_variant_name("Constant", LeafPredictorKind::Constant),
      json_variant_name("Linear", LeafPredictorKind::Linear),
  };
};

template <>
struct JsonEnum<PredictionTransform> {
  static constexpr std::string_view name = "PredictionTransform";
  // The choice must survive storage, since it changes the scale of predictions: a raw sum of 0.693
  // stays 0.693 under Identity but becomes about 1.0 under Expm1.
  static constexpr auto variants = std::array{
      json_variant_name("Identity", PredictionTransform::Identity),
      json_variant_name("Expm1", PredictionTransform::Expm1),
  };
};

// SplitterKind is held as a tag with payloads; its JSON form is that of the tagged union below.
namespace splitter_json {
// The empty structs carry no data; their distinct types are what lets the variant, and from_form,
// tell the kinds apart.
struct Auto {};
struct Axis {};
struct AxisHistogram {
  std::uint64_t bins = 0;
};
struct Diagonal2D {};
struct Gaussian2D {};
struct Periodic {
  double period = 0.0;
};
struct SparseSet {};
using Form = std::variant<Auto, Axis, AxisHistogram, Diagonal2D, Gaussian2D, Periodic, SparseSet>;
// A struct of its own gives JsonEnum a named type to specialize on, instead of the bare
// std::variant behind the alias.
struct Union {
  Form form;
};
Union to_form(const SplitterKind& kind);
SplitterKind from_form(const Union& form);
}  // namespace splitter_json

template <>
struct JsonRecord<splitter_json::AxisHistogram> {
  static constexpr auto fields = std::tuple{json_field("bins", &splitter_json::AxisHistogram::bins)};
};
template <>
struct JsonRecord<splitter_json::Periodic> {
  static constexpr auto fields = std::tuple{json_field("period", &splitter_json::Periodic::period)};
};
template <>
struct JsonEnum<splitter_json::Union> {
  // Carries the name of the public type, not of the helper union that stands in for it.
  static constexpr std::string_view name = "SplitterKind";
  // Kinds without a payload are unit variants and the two with one are struct variants: Auto is
  // written "Auto", a period of 24 as {"Periodic": {"period": 24}}. Giving a unit kind a field
  // would change its stored shape from a string to an object.
  static constexpr auto variants = std::tuple{
      json_unit_variant<splitter_json::Auto>("Auto"),
      json_unit_variant<splitter_json::Axis>("Axis"),
      json_struct_variant<splitter_json::AxisHistogram>("AxisHistogram"),
      json_unit_variant<splitter_json::Diagonal2D>("Diagonal2D"),
      json_unit_variant<splitter_json::Gaussian2D>("Gaussian2D"),
      json_struct_variant<splitter_json::Periodic>("Periodic"),
      json_unit_variant<splitter_json::SparseSet>("SparseSet"),
  };
  static auto& get(splitter_json::Union& u) { return u.form; }
  static const auto& get(const splitter_json::Union& u) { return u.form; }
};

template <>
struct JsonCodec<SplitterKind> {
  using value_type = SplitterKind;
  using Form = JsonCodec<splitter_json::Union>;
  static void write(JsonWriter& w, const SplitterKind& kind) { Form::write(w, splitter_json::to_form(kind)); }
  template <class R>
  static JsonStatus read(R& r, SplitterKind& out) {
    // Starts out as Auto, the first alternative of the variant, until the read replaces it.
    splitter_json::Union form;
    VQ_TRY_VOID(Form::read(r, form));
    // Assigned after the read has succeeded, so a failure leaves the caller's `out` as it was.
    out = splitter_json::from_form(form);
    return {};
  }
  static JsonStatus from_value(const JsonValue& v, SplitterKind& out) {
    splitter_json::Union form;
    // Takes the same route as `read`, from a parsed value instead of a reader, so both accept the
    // tagged form through one table.
    VQ_TRY_VOID(Form::from_value(v, form));
    out = splitter_json::from_form(form);
    return {};
  }
};

// One splitter as a JSON value, for the training configuration written as metadata.
std::expected<JsonValue, JsonError> splitter_kind_to_json_value(const SplitterKind& kind);

}  // namespace velquarion
