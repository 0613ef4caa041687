// Small records and enumerations shaped like the library's formats, used to exercise the
// declared readers and writers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "json/json.h"

namespace velquarion::json_test {

// Also embedded in Branch as its split, so a change to these fields alters the tree format too.
struct Axis {
  std::size_t feature = 0;
  double threshold = 0;
  bool missing_goes_left = false;
  friend bool operator==(const Axis&, const Axis&) = default;
};

struct Metadata {
  std::string library_name;
  std::string library_version;
  // With its field settings, an empty description is not written, and a text without the key reads
  // back as empty.
  std::optional<std::string> description;
};

// A field with a computed default, an optional field without default, a list defaulted empty.
struct Settings {
  std::size_t n_estimators = 0;
  std::optional<std::string> backend;
  // The member starts at 0, but reading a text without this key gives 1.0. A Settings built in
  // code and one read from minimal JSON therefore differ.
  double offset = 0;
  std::vector<std::int8_t> constraints;
};

// The ids are plain 64-bit integers in memory; their JSON form is chosen by the codec named in the
// field table.
struct SparseSet {
  std::size_t feature = 0;
  std::vector<std::uint64_t> ids;
};

enum class Kernel { Linear, Gaussian, Tricube };

// These two carry no data, so the active alternative of the variant is the whole value.
struct L2 {};
struct L1 {};
struct Huber {
  double delta = 0;
};
struct LogL2 {
  // Another member whose in-memory start, 0, differs from the 1.0 used when the key is missing.
  double offset = 0;
};
using Loss = std::variant<L2, L1, Huber, LogL2>;

struct Numeric {};
struct Periodic {
  std::uint32_t period = 0;
};
using FeatureKind = std::variant<Numeric, Periodic>;

// A recursive enumeration held behind a struct, as tree nodes are.
struct Node;
// First alternative of Node, so a default Node is a leaf with three zeros.
struct Leaf {
  double value = 0;
  double sample_weight_sum = 0;
  double training_loss = 0;
};
// Owns both subtrees. The pointers are needed because a Branch holding a Node by value would
// contain itself. They also make nodes, trees and forests movable but not copyable.
struct Branch {
  Axis split;
  std::unique_ptr<Node> left;
  std::unique_ptr<Node> right;
};
// A struct is needed here: it can be declared ahead and named by Branch, which an alias for the
// variant could not.
struct Node {
  std::variant<Leaf, Branch> kind;
};
struct Tree {
  Node root;
};
struct Forest {
  std::uint32_t artifact_version = 0;
  std::vector<Tree> trees;
};

}  // namespace velquarion::json_test

namespace velquarion {

template <>
struct JsonRecord<json_test::Axis> {
  static constexpr std::string_view name = "Axis";
  static constexpr auto fields = std::tuple{
      json_field("feature", &json_test::Axis::feature),
      json_field("threshold", &json_test::Axis::threshold),
      json_field("missing_goes_left", &json_test::Axis::missing_goes_left),
  };
};

template <>
struct JsonRecord<json_test::Metadata> {
  static constexpr std::string_view name = "Metadata";
  // The two settings belong together: the writer may drop the key only because the reader accepts
  // its absence.
  static constexpr auto fields = std::tuple{
      json_field("library_name", &json_test::Metadata::library_name),
      json_field("library_version", &json_test::Metadata::library_version),
      json_field("description", &json_test::Metadata::description).or_default().omit_when_absent(),
  };
};

template <>
struct JsonRecord<json_test::Settings> {
  static constexpr std::string_view name = "Settings";
  // Each field shows a different rule. `backend` has no setting, `offset` computes its default
  // with a function on reading, and `constraints` is dropped when empty and read back as empty.
  static constexpr auto fields = std::tuple{
      json_field("n_estimators", &json_test::Settings::n_estimators),
      json_field("backend", &json_test::Settings::backend),
      json_field("offset", &json_test::Settings::offset).or_default([] { return 1.0; }),
      json_field("constraints", &json_test::Settings::constraints).or_default().omit_when_empty(),
  };
  // A check that runs after a successful read.
  static JsonStatus after_read(const json_test::Settings& s) {
    // A document can be well formed and still be refused here. A default-constructed Settings has
    // zero estimators and would not pass this check either.
    if (s.n_estimators == 0) return std::unexpected(JsonError::custom("n_estimators must be positive"));
    return {};
  }
};

template <>
struct JsonRecord<json_test::SparseSet> {
  static constexpr std::string_view name = "SparseSet";
  // The codec is spelled out as a list codec around an element codec, in place of the one picked
  // from the member's type.
  static constexpr auto fields = std::tuple{
      json_field("feature", &json_test::SparseSet::feature),
      json_field("ids", &json_test::SparseSet::ids).with_codec<JsonListCodec<JsonU64Codec>>(),
  };
};

template <>
struct JsonEnum<json_test::Kernel> {
  static constexpr std::string_view name = "Kernel";
  // Two names lead to Linear, so the value does not record which one was read. The array has four
  // entries for three enumerators.
  static constexpr auto variants = std::array{
      json_variant_name("Linear", json_test::Kernel::Linear),
      json_variant_name("triangular", json_test::Kernel::Linear),
      json_variant_name("Gaussian", json_test::Kernel::Gaussian),
      json_variant_name("Tricube", json_test::Kernel::Tricube),
  };
};

template <>
struct JsonRecord<json_test::Huber> {
  static constexpr std::string_view name = "HuberLossConfig";
  static constexpr auto fields = std::tuple{json_field("delta", &json_test::Huber::delta)};
};
template <>
struct JsonRecord<json_test::LogL2> {
  static constexpr std::string_view name = "LogL2LossConfig";
  // The default is given as a plain value here, where Settings passes a function for the same 1.0.
  static constexpr auto fields = std::tuple{json_field("offset", &json_test::LogL2::offset).or_default(1.0)};
};
template <>
struct JsonEnum<json_test::Loss> {
  static constexpr std::string_view name = "LossConfig";
  // Huber and LogL2 are newtype variants: the payload is a record in its own right, with its own
  // declared name such as HuberLossConfig.
  static constexpr auto variants = std::tuple{
      json_unit_variant<json_test::L2>("L2"),
      json_unit_variant<json_test::L1>("L1"),
      json_newtype_variant<json_test::Huber>("Huber"),
      json_newtype_variant<json_test::LogL2>("LogL2"),
  };
};

template <>
struct JsonRecord<json_test::Periodic> {
  // No name is declared. The record serves only as a struct variant, and messages for those are
  // built from the enum and variant names.
  static constexpr auto fields = std::tuple{json_field("period", &json_test::Periodic::period)};
};
template <>
struct JsonEnum<json_test::FeatureKind> {
  static constexpr std::string_view name = "FeatureKind";
  static constexpr auto variants = std::tuple{
      json_unit_variant<json_test::Numeric>("Numeric"),
      json_struct_variant<json_test::Periodic>("Periodic"),
  };
};

template <>
struct JsonRecord<json_test::Leaf> {
  static constexpr auto fields = std::tuple{
      json_field("value", &json_test::Leaf::value),
      json_field("sample_weight_sum", &json_test::Leaf::sample_weight_sum),
      json_field("training_loss", &json_test::Leaf::training_loss),
  };
};
template <>
struct JsonRecord<json_test::Branch> {
  // The children are pointers to Node, whose own table follows below, so reading or writing a
  // branch recurses until it reaches leaves.
  static constexpr auto fields = std::tuple{
      json_field("split", &json_test::Branch::split),
      json_field("left", &json_test::Branch::left),
      json_field("right", &json_test::Branch::right),
  };
};
template <>
struct JsonEnum<json_test::Node> {
  static constexpr std::string_view name = "Node";
  static constexpr auto variants = std::tuple{
      json_struct_variant<json_test::Leaf>("Leaf"),
      json_struct_variant<json_test::Branch>("Branch"),
  };
  // Node is a struct and not itself a variant, so these accessors hand over the variant inside it.
  // They return references because a branch cannot be copied, and the non-const one gives access
  // to a node that can be changed.
  static auto& get(json_test::Node& node) { return node.kind; }
  static const auto& get(const json_test::Node& node) { return node.kind; }
};
template <>
struct JsonRecord<json_test::Tree> {
  static constexpr std::string_view name = "Tree";
  // The tree adds one object level with the key "root" around the node's own variant form.
  static constexpr auto fields = std::tuple{json_field("root", &json_test::Tree::root)};
};
template <>
struct JsonRecord<json_test::Forest> {
  static constexpr std::string_view name = "Forest";
  static constexpr auto fields = std::tuple{
      json_field("artifact_version", &json_test::Forest::artifact_version),
      json_field("trees", &json_test::Forest::trees),
  };
};

}  // namespace velquarion
