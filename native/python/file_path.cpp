// The conversion of a file method's path argument (see file_path.h).
#include "python/file_path.h"

#include <cstring>
#include <string>

#include <fmt/format.h>

namespace velquarion::python {
namespace {

// Turns a Python path argument into a native path in two steps: convert reduces the argument to a
// str, then file_system_name encodes that str to bytes.
PyErr not_a_text_path(PyObject* object) {
  return type_error_from_text(fmt::format("expected str or os.PathLike object, not {}", Py_TYPE(object)->tp_name));
}

}  // namespace

Converted<FilePath> FromPython<FilePath>::convert(PyObject* object) {
  PyRef text;
  if (PyUnicode_Check(object)) {
    text = PyRef::borrow(object);
  } else {
    // PyOS_FSPath would hand bytes back unchanged, so they are refused before it is called.
    if (PyBytes_Check(object)) return std::unexpected(not_a_text_path(object));
    text = PyRef::steal(PyOS_FSPath(object));
    if (!text) {
      // Only a TypeError is swapped for the uniform message; any other exception raised by
      // `__fspath__` reaches the caller as it was.
      if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        return std::unexpected(not_a_text_path(object));
      }
      return std::unexpected(PyErr::fetch());
    }
    // `__fspath__` may itself return bytes; the message then names the returned type, not the
    // object's.
    if (!PyUnicode_Check(text.get())) return std::unexpected(not_a_text_path(text.get()));
  }
  auto name = file_system_name(text.get());
  if (!name) return std::unexpected(std::move(name).error());
  return FilePath{std::filesystem::path(std::move(*name))};
}

Converted<std::string> file_system_name(PyObject* text) {
  PyRef encoded = PyRef::steal(PyUnicode_EncodeFSDefault(text));
  if (!encoded) return std::unexpected(PyErr::fetch());
  char* bytes = nullptr;
  Py_ssize_t size = 0;
  if (PyBytes_AsStringAndSize(encoded.get(), &bytes, &size) < 0) return std::unexpected(PyErr::fetch());
  // Searched by explicit size, since a C string function would stop at the very NUL being looked
  // for.
  if (std::memchr(bytes, '\0', static_cast<std::size_t>(size)) != nullptr) {
    return std::unexpected(value_error_from_static_text("path must not contain a NUL character"));
  }
  return std::string(bytes, static_cast<std::size_t>(size));
}

}  // namespace velquarion::python
