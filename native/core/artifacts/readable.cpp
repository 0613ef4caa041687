// The texts of the readability scan: where an unreadable value stands and why a save refuses it.
#include "core/artifacts/readable.h"

#include <fmt/format.h>

namespace velquarion {
namespace artifact_detail {

namespace {

void append_segment(std::string& out, const PathSegment& segment) {
  if (segment.is_index) {
    fmt::format_to(std::back_inserter(out), "[{}]", segment.index);
    return;
  }
  if (!out.empty()) out.push_back('.');
  out.append(segment.name);
}

}  // namespace

std::string render_path(const std::vector<PathSegment>& path) {
  // Up to a tree's root the path is written in full; below it, the hops to children are counted.
  std::size_t root = path.size();
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!path[i].is_index && path[i].name == "root") {
      root = i;
      break;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < root; ++i) append_segment(out, path[i]);
  if (root == path.size()) return out;
  std::size_t depth = 0;
  std::size_t tail = root + 1;
  for (std::size_t i = root + 1; i < path.size(); ++i) {
    if (!path[i].is_index && (path[i].name == "left" || path[i].name == "right")) {
      ++depth;
      tail = i + 1;
    }
  }
  std::string rest;
  for (std::size_t i = tail; i < path.size(); ++i) append_segment(rest, path[i]);
  fmt::format_to(std::back_inserter(out), " at node depth {}", depth);
  if (!rest.empty()) fmt::format_to(std::back_inserter(out), ": {}", rest);
  return out;
}

}  // namespace artifact_detail

std::string describe_unreadable(const UnreadableValue& problem, std::string_view what) {
  if (problem.reason == UnreadableValue::Reason::NotFinite) {
    return fmt::format("cannot save the {}: {} is not finite, and the null written in its place would not load again",
                       what, problem.where);
  }
  return fmt::format("cannot save the {}: {} nests the JSON text deeper than the {} levels that loading accepts", what,
                     problem.where, kReadableJsonLevels);
}

}  // namespace velquarion
