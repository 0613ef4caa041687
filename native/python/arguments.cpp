// Argument matching (see arguments.h).
#include "python/arguments.h"

#include <string>
#include <vector>

#include <fmt/format.h>

namespace velquarion::python {

namespace {

// An empty class name marks a module function: member "f" alone gives "f()", and with class "C" it
// gives "C.f()".
std::string display(const CallableName& name) {
  if (name.class_name.empty()) return fmt::format("{}()", name.member);
  return fmt::format("{}.{}()", name.class_name, name.member);
}

// Both matchers call this only once `given` exceeds the parameter count. If some parameters are
// optional the text names a range: with 1 required of 3 and 4 given it reads "f() takes from 1 to
// 3 positional arguments but 4 were given".
PyErr too_many_positional(const ParameterList& list, std::size_t given) {
  std::string_view verb = given == 1 ? "was" : "were";
  std::size_t count = list.parameters.size();
  if (list.required < count) {
    return type_error_from_text(fmt::format("{} takes from {} to {} positional arguments but {} {} given",
                                            display(list.callable), list.required, count, given, verb));
  }
  return type_error_from_text(
      fmt::format("{} takes {} positional arguments but {} {} given", display(list.callable), count, given, verb));
}

// check_required stops at its first gap and calls this, which scans the required slots again from
// the start so that one message names all the missing parameters.
PyErr missing_required(const ParameterList& list, std::span<PyObject*> slots) {
  std::vector<std::string_view> missing;
  for (std::size_t i = 0; i < list.required; ++i)
    if (slots[i] == nullptr) missing.push_back(list.parameters[i].name);
  std::string names;
  for (std::size_t i = 0; i < missing.size(); ++i) {
    // Two names join as "'a' and 'b'". With three, index 1 gets ", " and index 2 gets ", and ",
    // giving "'a', 'b', and 'c'".
    if (i > 0) names += missing.size() == 2 ? " and " : (i + 1 == missing.size() ? ", and " : ", ");
    names += fmt::format("'{}'", missing[i]);
  }
  return type_error_from_text(fmt::format("{} missing {} required positional {}: {}", display(list.callable),
                                          missing.size(), missing.size() == 1 ? "argument" : "arguments", names));
}

// Places one keyword value; the name is a str (CPython checks keyword names before the call).
std::expected<void, PyErr> place_keyword(const ParameterList& list, PyObject* name, PyObject* value,
                                         std::span<PyObject*> slots) {
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str object, so the view made from it below is valid only while
  // `name` is alive. The conversion gives null for text that UTF-8 cannot encode, such as a lone
  // surrogate.
  const char* utf8 = PyUnicode_Check(name) ? PyUnicode_AsUTF8AndSize(name, &size) : nullptr;
  if (utf8 == nullptr) {
    // A failed conversion leaves its own exception pending; it is cleared so that the TypeError
    // about the keyword takes its place.
    PyErr_Clear();
    return std::unexpected(type_error_from_text(fmt::format("{} got an unexpected keyword argument '{}'",
                                                            display(list.callable), object_text(name, "?"))));
  }
  std::string_view keyword(utf8, static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < list.parameters.size(); ++i) {
    if (list.parameters[i].name != keyword) continue;
    // A filled slot means that a positional value or an earlier keyword already took this
    // parameter, as in f(1, a=2) where `a` comes first. The slots must therefore arrive all null.
    if (slots[i] != nullptr) {
      return std::unexpected(type_error_from_text(
          fmt::format("{} got multiple values for argument '{}'", display(list.callable), keyword)));
    }
    slots[i] = value;
    return {};
  }
  return std::unexpected(type_error_from_text(
      fmt::format("{} got an unexpected keyword argument '{}'", display(list.callable), keyword)));
}

std::expected<void, PyErr> check_required(const ParameterList& list, std::span<PyObject*> slots) {
  // Required parameters come first in the list, so the gaps after them are legal and stay null.
  for (std::size_t i = 0; i < list.required; ++i)
    if (slots[i] == nullptr) return std::unexpected(missing_required(list, slots));
  return {};
}

}  // namespace

std::expected<void, PyErr> match_vector_arguments(const ParameterList& list, PyObject* const* args,
                                                  Py_ssize_t positional, PyObject* keyword_names,
                                                  std::span<PyObject*> slots) {
  auto given = static_cast<std::size_t>(positional);
  // This test bounds the copy below, which writes `slots` by index; the span needs one entry per
  // parameter.
  if (given > list.parameters.size()) return std::unexpected(too_many_positional(list, given));
  for (std::size_t i = 0; i < given; ++i) slots[i] = args[i];
  if (keyword_names != nullptr) {
    Py_ssize_t count = PyTuple_GET_SIZE(keyword_names);
    for (Py_ssize_t k = 0; k < count; ++k) {
      // Keyword values follow the positional ones in the same array: with two positional values,
      // keyword 0 is args[2].
      auto placed = place_keyword(list, PyTuple_GET_ITEM(keyword_names, k), args[positional + k], slots);
      if (!placed) return placed;
    }
  }
  return check_required(list, slots);
}

std::expected<void, PyErr> match_tuple_arguments(const ParameterList& list, PyObject* args, PyObject* kwargs,
                                                 std::span<PyObject*> slots) {
  auto given = static_cast<std::size_t>(PyTuple_GET_SIZE(args));
  if (given > list.parameters.size()) return std::unexpected(too_many_positional(list, given));
  for (std::size_t i = 0; i < given; ++i) slots[i] = PyTuple_GET_ITEM(args, static_cast<Py_ssize_t>(i));
  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject *name = nullptr, *value = nullptr;
    // PyDict_Next lends its references, so the stored values last only as long as the dictionary
    // holds them.
    while (PyDict_Next(kwargs, &position, &name, &value)) {
      auto placed = place_keyword(list, name, value, slots);
      if (!placed) return placed;
    }
  }
  return check_required(list, slots);
}

}  // namespace velquarion::python
