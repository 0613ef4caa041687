// The path arguments of every file method: a str, or an object of the file-system path protocol
// that yields a str, given to the operating system as os.fsencode gives it (the interpreter's
// file-system encoding and error handler, so a name os.fsdecode made of bytes that are not UTF-8
// reaches the system as those bytes). A bytes path is refused with TypeError, and a path holding a
// NUL character with ValueError (the operating system would silently cut it there).
#pragma once

#include <filesystem>
#include <string>

#include "python/convert.h"

namespace velquarion::python {

// A str's bytes as the operating system takes them for a file name, NUL refused (see above).
Converted<std::string> file_system_name(PyObject* text);

struct FilePath {
  std::filesystem::path path;
};

template <>
struct FromPython<FilePath> {
  static Converted<FilePath> convert(PyObject* object);
};

}  // namespace velquarion::python
