// The `path` argument of the booster file methods: a str, or an object of the file-system path
// protocol that yields a str, encoded with the interpreter's file-system encoding. A bytes path is
// refused with TypeError, and a path holding a NUL character with ValueError (the operating
// system would silently cut it there).
#pragma once

#include <filesystem>

#include "python/convert.h"

namespace velquarion::python {

struct FilePath {
  std::filesystem::path path;
};

template <>
struct FromPython<FilePath> {
  static Converted<FilePath> convert(PyObject* object);
};

}  // namespace velquarion::python
