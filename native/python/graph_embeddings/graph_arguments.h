// The argument forms every graph-embedding class and graph function shares: typed edges and edge
// type triples as 3-tuples of counts, the encoders' tuple lists, node feature rows (sequences of
// reals, or a 2-D float64 array read in place) and the str-only path of the artifact files.
// Counts, 32-bit reals, flags, size and pair lists are the frame's own conversions (convert.h).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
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
// an embedded NUL, given to the system as every path argument is (python/file_path.h).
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

// Edges, pairs or edge type triples as the GraphSAGE-family encoders take them: a tuple of another
// length is a TypeError, so that it names the argument like any other refused item. The other graph
// classes take plain vectors, whose tuple-length refusal stays the frame's ValueError without a name.
template <class T>
struct TupleList {
  std::vector<T> items;
};

template <class T>
inline constexpr std::size_t tuple_arity = std::tuple_size_v<T>;
template <>
inline constexpr std::size_t tuple_arity<HeteroTypedEdge> = 3;

PyErr wrong_tuple_length_type_error(std::size_t expected, Py_ssize_t found);

template <class T>
struct FromPython<TupleList<T>> {
  static Converted<TupleList<T>> convert(PyObject* object) {
    TupleList<T> list;
    auto walked = convert_detail::for_each_item(
        object, [&](std::size_t size) { list.items.reserve(size); },
        [&](PyObject* element) -> std::expected<void, PyErr> {
          constexpr auto arity = static_cast<Py_ssize_t>(tuple_arity<T>);
          if (PyTuple_Check(element) && PyTuple_GET_SIZE(element) != arity)
            return std::unexpected(wrong_tuple_length_type_error(tuple_arity<T>, PyTuple_GET_SIZE(element)));
          auto value = FromPython<T>::convert(element);
          if (!value) return std::unexpected(std::move(value).error());
          list.items.push_back(std::move(*value));
          return {};
        });
    if (!walked) return std::unexpected(std::move(walked).error());
    return list;
  }
};

using TripleTuple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
std::vector<TripleTuple> triple_tuples(const std::vector<EdgeTypeTriple>& triples);

}  // namespace velquarion::python
