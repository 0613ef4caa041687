// The lock-released call of the forecasting functions and their reading of JSON arguments.
// `unlocked_core_call` runs one core computation (or a short chain of them) with the interpreter
// lock released and hands back its value, or its CoreError as a pending ValueError ("invalid
// input: {}") once the lock is back. `read_prefixed_json` reads an argument's text as a record
// with the lock released (a long text takes a second to read; the text is the call's own argument,
// alive throughout), a failure raising ValueError with the function's prefix before the JSON
// reader's message.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/errors.h"
#include "json/json.h"
#include "python/errors_to_pyerr.h"
#include "python/gil.h"

namespace velquarion::python {

// `work` returns Result<T, CoreError>; it must touch no Python object.
template <class F>
auto unlocked_core_call(F&& work) -> std::expected<typename std::invoke_result_t<F&>::value_type, PyErr> {
  return to_py_result(without_gil(work));
}

template <class T>
std::expected<T, PyErr> read_prefixed_json(std::string_view text, std::string_view prefix) {
  auto value = without_gil([&] { return read_json<T>(text); });
  if (!value) return std::unexpected(value_error_from_text(std::string(prefix) + value.error().display()));
  return *std::move(value);
}

}  // namespace velquarion::python
