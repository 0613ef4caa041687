// The JSON pair that every geo record class shares: `to_json()`, the record's compact text, and
// the static `from_json(value)`, which reads and checks the text into a new instance of the class.
// Both run with the interpreter lock released, so Ctrl-C stops a long text's writing or reading.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "common/errors.h"
#include "python/function.h"
#include "python/gil.h"

namespace velquarion::python {

template <class C, auto ToJson>
constexpr auto record_to_json_member() {
  return method<"to_json">([](const typename C::Native& self) -> std::string {
    return without_gil([&] { return ToJson(self); });
  });
}

template <class C, auto FromJson>
constexpr auto record_from_json_member() {
  return static_method<"from_json", "(value)">(
      [](std::string_view value) -> std::expected<ClassObject<C>, GeoCoreError> {
        auto record = without_gil([&] { return FromJson(value); });
        if (!record) return std::unexpected(std::move(record).error());
        return ClassObject<C>{std::move(*record)};
      });
}

}  // namespace velquarion::python
