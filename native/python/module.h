// Module creation and the services that fill a module: function objects from their records,
// members appended to `__all__` and set as attributes, and class registration. `_native`
// (native_module.cpp) and the test-only extension are made with them.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <mutex>

#include "python/function.h"

namespace velquarion::python {

using ModuleBody = std::expected<void, PyErr> (*)(PyObject* module);

// One extension module: its definition, its body, and what creation keeps.
struct NativeModule {
  NativeModule(PyModuleDef* module_definition, ModuleBody module_body)
      : definition(module_definition), body(module_body) {}

  PyModuleDef* definition;
  ModuleBody body;
  std::atomic<std::int64_t> interpreter{-1};  // the interpreter that first imported it
  PyObject* module = nullptr;                 // kept once the body succeeded
  std::mutex creation;
};

// The whole of an extension's PyInit function: creates the module once per process (API version
// 1013, single-phase) and runs its body, inside the guarded call. A later import returns the kept
// module; a failed body keeps nothing; a second interpreter gets ImportError.
PyObject* init_native_module(NativeModule& native_module) noexcept;

// A built-in function object for a record, its self the module and its __module__ the module's
// current __name__. The method definition gets a heap block of its own, never freed.
Made create_module_function(PyObject* module, const FunctionRecord& record);
// Adds a function object under its __name__.
std::expected<void, PyErr> add_module_function(PyObject* module, PyObject* function);
// Appends `name` to the module's `__all__` (made on first use) and sets the attribute.
std::expected<void, PyErr> add_module_member(PyObject* module, PyObject* name, PyObject* value);

std::expected<void, PyErr> register_function(PyObject* module, const FunctionRecord& record);

template <class C>
std::expected<void, PyErr> register_class(PyObject* module) {
  auto type = class_type_object<C>();
  if (!type) return std::unexpected(std::move(type).error());
  PyRef name = PyRef::steal(PyUnicode_FromStringAndSize(C::name.data(), static_cast<Py_ssize_t>(C::name.size())));
  if (!name) {
    PyErr_Clear();
    fault("could not make the class name {} as a str", C::name);
  }
  return add_module_member(module, name.get(), reinterpret_cast<PyObject*>(*type));
}

// One entry of a module's registration table: a function record or a class's registration.
struct ModuleMember {
  const FunctionRecord* function = nullptr;
  ModuleBody register_class = nullptr;
};

// Registers the members in table order; the first failure ends it.
std::expected<void, PyErr> register_members(PyObject* module, std::span<const ModuleMember> members);

}  // namespace velquarion::python
