// The panic exception and the last-resort abort of the guarded call (see guarded_call.h).
#include "python/guarded_call.h"

#include "common/error.h"

namespace velquarion::python {

namespace {
constexpr std::string_view generic_fault_text = "the native code stopped on an internal fault";
}  // namespace

PyObject* binding_panic_exception() {
  static PyObject* panic = nullptr;
  if (panic == nullptr) {
    panic = PyErr_NewExceptionWithDoc(
        "velquarion._native.PanicException",
        "An internal fault of the native code (a broken invariant), not an error of the input.\n\n"
        "It derives from BaseException so that `except Exception` does not swallow it.",
        PyExc_BaseException, nullptr);
    if (panic == nullptr) {
      PyErr_Clear();
      fault("could not create the panic exception class");
    }
  }
  return panic;
}

namespace detail {

PyErr panic_error(std::string_view message) {
  // A CPython error left set by the body when it stopped is superseded by the panic.
  if (PyErr_Occurred()) PyErr_Clear();
  PyObject* panic = binding_panic_exception();
  std::string_view text = message.empty() ? generic_fault_text : message;
  PyRef argument = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!argument) fault("could not make the message of the panic exception");
  PyRef exception = PyRef::steal(PyObject_CallOneArg(panic, argument.get()));
  if (!exception) return PyErr::fetch();
  return PyErr::from_exception(std::move(exception));
}

PyErr memory_error() {
  if (PyErr_Occurred()) PyErr_Clear();
  return PyErr::lazy_static(ExceptionKind::MemoryError, "not enough memory for the result of this call");
}

void abort_uncaught_panic() {
  std::fputs("uncaught panic at ffi boundary\n", stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

}  // namespace velquarion::python
