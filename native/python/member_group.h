// Several class members handed to define_class as one table entry: a group shared by look-alike
// classes installs its members, in its own order, at its place in each class's table.
#pragma once

#include "python/class_object.h"

namespace velquarion::python {

template <class... Members>
struct MemberGroup {
  template <class C>
  static void install(ClassDefinition& definition) {
    (Members::template install<C>(definition), ...);
  }
};

template <class... Members>
constexpr MemberGroup<Members...> member_group(Members...) {
  return {};
}

}  // namespace velquarion::python
