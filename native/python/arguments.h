// Argument matching: a call's positional and keyword values placed into the slots of its
// parameters, with the TypeError texts of too many positional values, unknown and repeated
// keywords and missing required parameters. The entries of function.h run it before converting.
#pragma once

#include <expected>
#include <span>
#include <string_view>

#include "python/pyerr.h"
#include "python/signature.h"

namespace velquarion::python {

// What messages call the callable: "name()", "Class.name()" or "Class.__new__()".
struct CallableName {
  std::string_view class_name;  // empty for module functions
  std::string_view member;
};

struct ParameterList {
  CallableName callable;
  std::span<const Parameter> parameters;
  std::size_t required;
};

// Fast call: `args` holds `positional` values then one per name of `keyword_names` (a tuple or
// null). Fills `slots` (borrowed references, null where nothing was given).
std::expected<void, PyErr> match_vector_arguments(const ParameterList& list, PyObject* const* args,
                                                  Py_ssize_t positional, PyObject* keyword_names,
                                                  std::span<PyObject*> slots);

// Constructor call: a positional tuple and a keyword dictionary (or null), the dictionary taken
// in its iteration order.
std::expected<void, PyErr> match_tuple_arguments(const ParameterList& list, PyObject* args, PyObject* kwargs,
                                                 std::span<PyObject*> slots);

}  // namespace velquarion::python
