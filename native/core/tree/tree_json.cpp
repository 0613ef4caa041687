// The tagged-union form of SplitterKind and its value-tree form.
#include "core/tree/tree_json.h"

namespace velquarion {
namespace splitter_json {

// Copies just the payload that belongs to the tag, so a period left on an AxisHistogram kind is
// dropped and does not survive a round trip. The fault is reached when the tag holds a number
// outside the enumerators, as a bad cast could produce.
Union to_form(const SplitterKind& kind) {
  switch (kind.tag) {
    case SplitterKind::Tag::Auto: return {Auto{}};
    case SplitterKind::Tag::Axis: return {Axis{}};
    case SplitterKind::Tag::AxisHistogram: return {AxisHistogram{kind.bins}};
    case SplitterKind::Tag::Diagonal2D: return {Diagonal2D{}};
    case SplitterKind::Tag::Gaussian2D: return {Gaussian2D{}};
    case SplitterKind::Tag::Periodic: return {Periodic{kind.period}};
    case SplitterKind::Tag::SparseSet: return {SparseSet{}};
  }
  fault("splitter kind with tag {}", static_cast<int>(kind.tag));
}

// Dispatches on the alternative's type at compile time. The last else stands for SparseSet, so an
// alternative added to Form needs its own branch before it, or it would come back as SparseSet.
SplitterKind from_form(const Union& form) {
  return std::visit(
      [](const auto& f) -> SplitterKind {
        using F = std::decay_t<decltype(f)>;
        if constexpr (std::is_same_v<F, AxisHistogram>) {
          return SplitterKind::axis_histogram(f.bins);
        } else if constexpr (std::is_same_v<F, Periodic>) {
          return SplitterKind::periodic(f.period);
        } else if constexpr (std::is_same_v<F, Auto>) {
          return SplitterKind::of(SplitterKind::Tag::Auto);
        } else if constexpr (std::is_same_v<F, Axis>) {
          return SplitterKind::of(SplitterKind::Tag::Axis);
        } else if constexpr (std::is_same_v<F, Diagonal2D>) {
          return SplitterKind::of(SplitterKind::Tag::Diagonal2D);
        } else if constexpr (std::is_same_v<F, Gaussian2D>) {
          return SplitterKind::of(SplitterKind::Tag::Gaussian2D);
        } else {
          return SplitterKind::of(SplitterKind::Tag::SparseSet);
        }
      },
      form.form);
}

}  // namespace splitter_json

// Goes through text, writing the kind and parsing the result, so the value has the same shape as
// the written form: a plain Auto kind becomes the string "Auto". A parse error is passed to the
// caller.
std::expected<JsonValue, JsonError> splitter_kind_to_json_value(const SplitterKind& kind) {
  return parse_json(write_json(kind));
}

}  // namespace velquarion

// The one instance of the tree codecs every unit reading or writing a tree calls.
namespace velquarion {
// Pairs with the extern declarations for Node and Tree in the header; removing one side means
// removing the other.
VQ_JSON_INSTANTIATE_ENUM(Node);
VQ_JSON_INSTANTIATE_RECORD(Tree);
}  // namespace velquarion
