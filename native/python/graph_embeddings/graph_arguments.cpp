// The shared argument forms of graph_arguments.h.
#include "python/graph_embeddings/graph_arguments.h"

#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "python/file_path.h"
#include "python/numpy.h"

namespace velquarion::python {
namespace {

// Converts Python objects into argument values that own their data, each converter returning the
// value or the error of the step that failed. Feature rows have two routes: an ndarray is tried as
// one contiguous block, and whatever that route declines goes through the nested sequence
// conversion. The ndarray test compares the type's name alone, so a subclass with another name
// takes the sequence route.
bool is_ndarray(PyObject* object) { return std::string_view(Py_TYPE(object)->tp_name) == "numpy.ndarray"; }

// A C-contiguous 2-D float64 array, read row by row in place; nothing for any other array, which
// then takes the sequence path (with the same values).
std::optional<FeatureRowsArgument> rows_from_array(PyObject* object) {
  auto info = numpy_detail::extract_array(object, ElementType::Float64, 2);
  if (!info) return std::nullopt;
  ArrayView<double, 2> view(std::move(*info));
  auto values = view.row_major();
  // No row-major view means the rows do not lie one after another, as in the transpose of a 2 × 3
  // array. Returning nullopt declines the fast route and raises nothing.
  if (!values) return std::nullopt;
  const std::size_t width = view.columns();
  FeatureRowsArgument argument;
  argument.rows.resize(view.rows());
  const double* data = values->data();
  for (std::size_t r = 0; r < argument.rows.size(); ++r) {
    std::vector<float>& row = argument.rows[r];
    row.resize(width);
    // With width 3, row 2 starts at value 6 and reads values 6 to 8. Each double is narrowed to 32
    // bits, and the copy lets later work run without the array.
    const double* source = data + r * width;
    for (std::size_t c = 0; c < width; ++c) row[c] = static_cast<float>(source[c]);
  }
  return argument;
}

}  // namespace

Converted<FeatureRowsArgument> FromPython<FeatureRowsArgument>::convert(PyObject* object) {
  if (is_ndarray(object)) {
    if (auto rows = rows_from_array(object)) return std::move(*rows);
  }
  auto rows = FromPython<std::vector<std::vector<float>>>::convert(object);
  if (!rows) return std::unexpected(std::move(rows).error());
  return FeatureRowsArgument{std::move(*rows)};
}

Converted<TextPath> FromPython<TextPath>::convert(PyObject* object) {
  // The type test comes first, so the file system conversion is only given a str.
  if (!PyUnicode_Check(object)) return std::unexpected(downcast_type_error(object, "str"));
  auto name = file_system_name(object);
  if (!name) return std::unexpected(std::move(name).error());
  return TextPath{std::move(*name)};
}

Converted<HeteroTypedEdge> FromPython<HeteroTypedEdge>::convert(PyObject* object) {
  // Positions are kept: (4, 9, 1) is source 4, target 9, relation 1.
  auto values = FromPython<TripleTuple>::convert(object);
  if (!values) return std::unexpected(std::move(values).error());
  return HeteroTypedEdge{std::get<0>(*values), std::get<1>(*values), std::get<2>(*values)};
}

Converted<EdgeTypeTriple> FromPython<EdgeTypeTriple>::convert(PyObject* object) {
  // The relation sits in the middle here, not last as in a typed edge: (0, 3, 1) is source type 0,
  // relation 3, target type 1.
  auto values = FromPython<TripleTuple>::convert(object);
  if (!values) return std::unexpected(std::move(values).error());
  return EdgeTypeTriple{std::get<0>(*values), std::get<1>(*values), std::get<2>(*values)};
}

// Returns the error for the caller to pass on; a pair among typed edges reads "expected tuple of
// length 3, but got tuple of length 2".
PyErr wrong_tuple_length_type_error(std::size_t expected, Py_ssize_t found) {
  return type_error_from_text(fmt::format("expected tuple of length {}, but got tuple of length {}", expected, found));
}

std::vector<TripleTuple> triple_tuples(const std::vector<EdgeTypeTriple>& triples) {
  std::vector<TripleTuple> tuples;
  tuples.reserve(triples.size());
  for (const EdgeTypeTriple& t : triples) tuples.emplace_back(t[0], t[1], t[2]);
  return tuples;
}

}  // namespace velquarion::python
