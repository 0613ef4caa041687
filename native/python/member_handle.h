// Member handles: how the ensemble constructor takes forecaster objects it must own outright.
// A handle is a strong reference to a member object together with a shared borrow of its value,
// so the object can be neither fitted nor freed while its value is deep-copied. The conversion
// tries the member classes in order and takes the first whose extraction succeeds; the errors of
// the failed tries are discarded.
#pragma once

#include <optional>
#include <type_traits>

#include "python/class_object.h"

namespace velquarion::python {

template <class C>
class MemberHandle {
 public:
  MemberHandle(PyRef object, const typename C::Native* value, BorrowGuard guard)
      : object_(std::move(object)), value_(value), guard_(std::move(guard)) {}

  const typename C::Native& value() const { return *value_; }
  PyObject* object() const { return object_.get(); }

 private:
  // Destroyed in reverse: the borrow is released first, then the reference.
  PyRef object_;
  const typename C::Native* value_;
  BorrowGuard guard_;
};

// The object as a handle of class C: TypeError for another class, RuntimeError "Already mutably
// borrowed" while it is being fitted.
template <class C>
std::expected<MemberHandle<C>, PyErr> extract_member_handle(PyObject* object) {
  BorrowGuard guard;
  auto value = borrow_self<C>(object, guard);
  if (!value) return std::unexpected(std::move(value).error());
  return MemberHandle<C>(PyRef::borrow(object), *value, std::move(guard));
}

// Calls `convert(handle)` with the handle of the first class of Classes... that the object
// matches, and returns its result; nullopt when none matches.
template <class... Classes, class F>
auto first_member_match(PyObject* object, F&& convert) {
  using First = std::tuple_element_t<0, std::tuple<Classes...>>;
  using R = std::invoke_result_t<F&, MemberHandle<First>>;
  std::optional<R> result;
  auto attempt = [&]<class C>(std::type_identity<C>) {
    if (result) return;
    auto handle = extract_member_handle<C>(object);
    if (handle) result.emplace(convert(std::move(*handle)));
  };
  (attempt(std::type_identity<Classes>{}), ...);
  return result;
}

}  // namespace velquarion::python
