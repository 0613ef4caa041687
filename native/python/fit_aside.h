// The road of the methods that change their object's state (fits, refits, shard rounds, warm
// starts): the work runs with the interpreter lock released on a model of its own, a fresh one or
// a copy of the receiver, which replaces the receiver only once the call has succeeded and was not
// stopped. A call stopped by a signal fails even when its work had finished (`without_gil`), so work
// that changed the receiver itself would leave the new state behind a KeyboardInterrupt.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error.h"
#include "python/errors_to_pyerr.h"
#include "python/gil.h"
#include "python/pyerr.h"

namespace velquarion::python {

namespace fit_aside_detail {

template <class Native, class Work>
using Value = typename std::invoke_result_t<Work&, Native&>::value_type;

// `start()` makes the model the work runs on, with the lock released.
template <class Native, class Start, class Work>
std::expected<Value<Native, Work>, PyErr> fit_into(Native& self, Start&& start, Work&& work) {
  using T = Value<Native, Work>;
  using Kept = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
  using Error = typename std::invoke_result_t<Work&, Native&>::error_type;
  auto done = VQ_TRY(to_py_result(without_gil([&]() -> std::expected<std::pair<Native, Kept>, Error> {
    Native model = start();
    if constexpr (std::is_void_v<T>) {
      VQ_TRY_VOID(work(model));
      return std::pair<Native, Kept>(std::move(model), Kept{});
    } else {
      Kept value = VQ_TRY(work(model));
      return std::pair<Native, Kept>(std::move(model), std::move(value));
    }
  })));
  self = std::move(done.first);
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(done.second);
  }
}

}  // namespace fit_aside_detail

// Runs `work(model)` (returning a family's std::expected<T, E>) with the lock released on a copy of
// `self` made there, installs the copy in `self` when the call succeeded and returns the work's value.
template <class Native, class Work>
std::expected<fit_aside_detail::Value<Native, Work>, PyErr> fit_aside(Native& self, Work&& work) {
  return fit_aside_detail::fit_into(self, [&]() -> Native { return self; }, work);
}

// The same on `fresh`, for a model whose fit does not start from the receiver's state (or that
// cannot be copied).
template <class Native, class Work>
std::expected<fit_aside_detail::Value<Native, Work>, PyErr> fit_aside(Native& self, Work&& work,
                                                                      std::type_identity_t<Native> fresh) {
  return fit_aside_detail::fit_into(self, [&]() -> Native { return std::move(fresh); }, work);
}

}  // namespace velquarion::python
