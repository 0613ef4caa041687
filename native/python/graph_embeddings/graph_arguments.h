// The argument forms every graph-embedding class and graph function shares: typed edges and edge
// type triples as 3-tuples of counts, node feature rows (sequences of reals, or a 2-D float64
// array read in place) and the str-only path of the artifact files. Counts, 32-bit reals, flags,
// size and pair lists are the frame's own conversions (convert.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "neural/graphsage/hinsage.h"
#include "python/convert.h"

namespace velquarion::python {

// Rows of 32-bit floats; rows may differ in length here (the models check the widths).
struct FeatureRowsArgument {
  std::vector<std::vector<float>> rows;
};

template <>
struct FromPython<FeatureRowsArgument> {
  static Converted<FeatureRowsArgument> convert(PyObject* object);
};

// An artifact file's path: a str only (path objects are refused like any other type), without
// an embedded NUL.
struct TextPath {
  std::string path;
};

template <>
struct FromPython<TextPath> {
  static constexpr bool accepts(LiteralKind kind) { return kind == LiteralKind::String; }
  static Converted<TextPath> convert(PyObject* object);
};

// (source, target, relation).
template <>
struct FromPython<HeteroTypedEdge> {
  static Converted<HeteroTypedEdge> convert(PyObject* object);
};

// (source node type, relation id, target node type).
template <>
struct FromPython<EdgeTypeTriple> {
  static Converted<EdgeTypeTriple> convert(PyObject* object);
};

using TripleTuple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
std::vector<TripleTuple> triple_tuples(const std::vector<EdgeTypeTriple>& triples);

}  // namespace velquarion::python
