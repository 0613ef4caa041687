// JSON texts given as arguments: `read_json_argument<T>(text)` reads a str argument's text as a
// T (a declared record, a JsonValue, ...) inside the body, with the interpreter lock released so
// that Ctrl-C stops a long text's reading (the text is the call's own argument, alive throughout),
// a failure raising ValueError with the JSON reader's message and position and no prefix
// (json_error_to_pyerr).
#pragma once

#include <string_view>

#include "json/json.h"
#include "python/errors_to_pyerr.h"
#include "python/gil.h"

namespace velquarion::python {

template <class T>
std::expected<T, PyErr> read_json_argument(std::string_view text) {
  return to_py_result(without_gil([&] { return read_json<T>(text); }));
}

}  // namespace velquarion::python
