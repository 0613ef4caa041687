// Module creation and registration services (see module.h).
#include "python/module.h"

#include <fmt/format.h>

namespace velquarion::python {

namespace {

// Handed to PyModule_Create2 explicitly, where the PyModule_Create macro would take the value from
// the Python headers.
constexpr int module_api_version = 1013;

Made make_native_module(NativeModule& native_module) {
  std::int64_t interpreter = PyInterpreterState_GetID(PyInterpreterState_Get());
  if (interpreter < 0) return std::unexpected(PyErr::fetch());
  std::int64_t first = -1;
  // The first import stores its interpreter's id over -1. Later the exchange fails and writes the
  // stored id into `first`: with 0 stored, interpreter 0 passes and interpreter 1 gets
  // ImportError.
  if (!native_module.interpreter.compare_exchange_strong(first, interpreter) && first != interpreter) {
    return std::unexpected(PyErr::lazy(
        ExceptionKind::ImportError,
        fmt::format("the extension module {} does not support sub-interpreters", native_module.definition->m_name)));
  }

  // A second importer waits without the interpreter lock, then finds the kept module.
  std::unique_lock lock(native_module.creation, std::try_to_lock);
  // Blocking on the mutex with the interpreter lock held could deadlock, since the thread creating
  // the module may need that lock to finish. The mutex stays owned by `lock` after the interpreter
  // lock is back.
  if (!lock.owns_lock()) without_gil([&] { lock.lock(); });
  if (native_module.module != nullptr) return PyRef::borrow(native_module.module);

  PyRef module = PyRef::steal(PyModule_Create2(native_module.definition, module_api_version));
  if (!module) return std::unexpected(PyErr::fetch());
  auto registered = native_module.body(module.get());
  if (!registered) return std::unexpected(std::move(registered).error());
  // Takes a second reference for the process to keep, beside the one returned. Storing it after
  // the body succeeded lets an import that follows a failure start again with a new module.
  native_module.module = PyRef::borrow(module.get()).release();
  return module;
}

}  // namespace

PyObject* init_native_module(NativeModule& native_module) noexcept {
  return run_guarded_call([&]() -> Outcome { return make_native_module(native_module); });
}

// The record's flags must match the entry chosen here, because CPython picks the calling
// convention from the flags and not from the pointer's type.
Made create_module_function(PyObject* module, const FunctionRecord& record) {
  // CPython keeps a pointer to the definition for the function's whole life.
  auto* definition = new PyMethodDef{
      record.name,
      record.fast_entry != nullptr ? reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(record.fast_entry))
                                   : record.noargs_entry,
      record.flags, record.doc};
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return std::unexpected(PyErr::fetch());
  PyObject* function = PyCFunction_NewEx(definition, module, module_name.get());
  if (function == nullptr) return std::unexpected(PyErr::fetch());
  return PyRef::steal(function);
}

std::expected<void, PyErr> add_module_function(PyObject* module, PyObject* function) {
  PyRef name = PyRef::steal(PyObject_GetAttrString(function, "__name__"));
  if (!name) return std::unexpected(PyErr::fetch());
  if (!PyUnicode_Check(name.get())) return std::unexpected(downcast_type_error(name.get(), "str"));
  return add_module_member(module, name.get(), function);
}

std::expected<void, PyErr> add_module_member(PyObject* module, PyObject* name, PyObject* value) {
  PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
  if (!all) {
    // Only a missing attribute leads to a new list; another error is passed on.
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return std::unexpected(PyErr::fetch());
    PyErr_Clear();
    all = PyRef::steal(PyList_New(0));
    if (!all) return std::unexpected(PyErr::fetch());
    if (PyObject_SetAttrString(module, "__all__", all.get()) < 0) return std::unexpected(PyErr::fetch());
  } else if (!PyList_Check(all.get())) {
    return std::unexpected(downcast_type_error(all.get(), "list"));
  }
  // A failed append stops as a fault, which the guarded call raises as the panic exception.
  if (PyList_Append(all.get(), name) < 0) {
    PyErr_Clear();
    fault("could not append __name__ to __all__");
  }
  if (PyObject_SetAttr(module, name, value) < 0) return std::unexpected(PyErr::fetch());
  return {};
}

std::expected<void, PyErr> register_function(PyObject* module, const FunctionRecord& record) {
  auto function = create_module_function(module, record);
  if (!function) return std::unexpected(std::move(function).error());
  return add_module_function(module, function->get());
}

// A non-null function decides the case, so an entry without one must carry register_class. An
// empty table succeeds.
std::expected<void, PyErr> register_members(PyObject* module, std::span<const ModuleMember> members) {
  for (const ModuleMember& member : members) {
    auto registered = member.function != nullptr ? register_function(module, *member.function)
                                                 : member.register_class(module);
    if (!registered) return registered;
  }
  return {};
}

}  // namespace velquarion::python
