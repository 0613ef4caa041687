// Type-object creation and the thread checks of class instances (see class_object.h).
#include "python/class_object.h"

#include <fmt/format.h>

namespace velquarion::python::class_detail {

// Turns a class definition into a live Python type and guards instances that are bound to their
// creating thread. Slots are added only for what the definition has, and a failed creation carries
// the interpreter's error as its cause. Use on a wrong thread ends in a fault, whereas a release
// there is reported and answered with false, so that the caller can skip destroying the value.
std::expected<PyTypeObject*, PyErr> create_type_object(const ClassDefinition& definition) {
  std::vector<PyType_Slot> slots;
  slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(definition.dealloc)});
  if (!definition.doc.empty()) slots.push_back({Py_tp_doc, const_cast<char*>(definition.doc.c_str())});
  if (definition.constructor != nullptr)
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(definition.constructor)});
  // The list ends with a zeroed sentinel, so a size of 1 means no methods at all. The getters
  // below follow the same rule.
  if (definition.methods.size() > 1)
    slots.push_back({Py_tp_methods, const_cast<PyMethodDef*>(definition.methods.data())});
  if (definition.getters.size() > 1)
    slots.push_back({Py_tp_getset, const_cast<PyGetSetDef*>(definition.getters.data())});
  slots.push_back({0, nullptr});

  // No subclassing, no instance dictionary or weak references; classes without a constructor
  // cannot be called.
  unsigned int flags = Py_TPFLAGS_DEFAULT;
  if (definition.constructor == nullptr) flags |= Py_TPFLAGS_DISALLOW_INSTANTIATION;
  // The type keeps pointing at the method and getter tables, so the definition has to outlive it.
  PyType_Spec type_layout{definition.type_name.c_str(), static_cast<int>(definition.basic_size), 0, flags, slots.data()};
  PyObject* type = PyType_FromSpec(&type_layout);
  if (type == nullptr) {
    return std::unexpected(PyErr::with_cause(
        ExceptionKind::RuntimeError, fmt::format("An error occurred while initializing class {}", definition.name),
        PyErr::fetch()));
  }
  return reinterpret_cast<PyTypeObject*>(type);
}

void type_object_fault(std::string_view class_name, PyErr cause) {
  std::move(cause).write_unraisable();
  fault("failed to create type object for `{}`", class_name);
}

void ensure_creating_thread(std::uint64_t owner, std::string_view unsendable_name) {
  std::uint64_t current = current_thread_identity();
  if (current == owner) [[likely]]
    return;
  fault("assertion `left == right` failed: {} is unsendable, but sent to another thread\n  left: thread {}\n right: thread {}",
        unsendable_name, current, owner);
}

bool can_release_on_this_thread(std::uint64_t owner, std::string_view unsendable_name) {
  if (current_thread_identity() == owner) return true;
  // A release can happen while an exception propagates; keep it set around the report.
  std::optional<PyErr> propagating;
  if (PyErr_Occurred()) propagating.emplace(PyErr::fetch());
  runtime_error_from_text(fmt::format("{} is unsendable, but is being dropped on another thread", unsendable_name))
      .write_unraisable();
  // Writing the report clears the error indicator, so the earlier exception is put back last.
  if (propagating) std::move(*propagating).restore();
  return false;
}

PyErr allocation_error() {
  // Fetching also clears the pending error, leaving the returned one as its sole holder.
  if (PyErr_Occurred()) return PyErr::fetch();
  return PyErr::lazy_static(ExceptionKind::SystemError, "the allocator failed without setting an exception");
}

}  // namespace velquarion::python::class_detail
