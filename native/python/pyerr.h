// PyErr, the pending Python error of the binding layer: an exception class with a message that is
// made into the exception object only when raised, or an exception already made by CPython. Bodies
// return it; the guarded call (guarded_call.h) raises it. The builders below make the pending
// errors of the bodies' own messages; errors_to_pyerr.h turns the families' errors into them.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "python/pyref.h"

namespace velquarion::python {

// The CPython exception classes that pending errors name.
enum class ExceptionKind {
  ValueError,
  RuntimeError,
  OSError,
  TypeError,
  OverflowError,
  ImportError,
  SystemError,
  MemoryError,
};

class PyErr {
 public:
  // A class and an owned message. Makes no Python object, so it can be built without the lock.
  static PyErr lazy(ExceptionKind kind, std::string message);
  // A class and a message that lives for the whole process.
  static PyErr lazy_static(ExceptionKind kind, std::string_view message);
  // TypeError "'{}' object cannot be converted to '{}'": the qualified name of the object's type
  // (taken when the message is made) and the expected name. Lock held.
  static PyErr downcast(PyObject* object, std::string_view expected_name);
  // The error CPython has set (taken from it), or SystemError "attempted to fetch exception but
  // none was set". Lock held.
  static PyErr fetch();
  // An exception object already made.
  static PyErr from_exception(PyRef exception);
  // A new exception of `kind` with `message` whose __cause__ is `cause`. Lock held.
  static PyErr with_cause(ExceptionKind kind, std::string_view message, PyErr cause);

  PyErr(PyErr&&) noexcept = default;
  PyErr& operator=(PyErr&&) noexcept = default;
  // Out of line: inlined into every caller's error path, the strings' destructors there make g++'s
  // flow analysis at -O1 see an uninitialised string in each moved-from `unexpected` (a false
  // -Wmaybe-uninitialized in every unit), and error paths gain nothing from inlining.
  ~PyErr();

  // Sets this error as CPython's current exception. Lock held.
  void restore() &&;
  // Makes the exception object. Lock held.
  PyRef into_exception() &&;
  // Whether the exception's class is exactly `kind` (not a subclass).
  bool is_exactly(ExceptionKind kind) const;
  // Reports the error through the interpreter's unraisable-exception hook. Lock held.
  void write_unraisable() &&;

 private:
  struct Pending {
    ExceptionKind kind;
    std::string owned;
    std::string_view fixed;
    bool is_fixed;
  };
  struct Downcast {
    PyRef type;
    std::string expected;
  };
  struct Made {
    PyRef exception;
  };
  explicit PyErr(Pending pending) : state_(std::move(pending)) {}
  explicit PyErr(Downcast downcast) : state_(std::move(downcast)) {}
  explicit PyErr(Made made) : state_(std::move(made)) {}

  std::variant<Pending, Downcast, Made> state_;
};

// The builders of the bodies' own messages.
PyErr value_error_from_text(std::string message);
PyErr value_error_from_static_text(std::string_view message);
PyErr runtime_error_from_text(std::string message);
PyErr runtime_error_from_static_text(std::string_view message);
PyErr os_error_from_text(std::string message);
PyErr type_error_from_text(std::string message);
PyErr type_error_from_static_text(std::string_view message);

// TypeError "'{}' object cannot be converted to '{}'" for an object of the wrong class.
PyErr downcast_type_error(PyObject* object, std::string_view expected_name);
// RuntimeError "Already mutably borrowed": a shared borrow met an exclusive one.
PyErr shared_borrow_conflict_error();
// RuntimeError "Already borrowed": an exclusive borrow met another borrow.
PyErr exclusive_borrow_conflict_error();

// A failed conversion of one argument: an error whose class is exactly TypeError becomes the
// TypeError "argument '{}': {}" (parameter name, first message) keeping the first error's cause;
// any other error passes unchanged. Lock held.
PyErr argument_conversion_error(std::string_view parameter, PyErr error);

// The CPython class object of a kind (a borrowed reference).
PyObject* exception_class(ExceptionKind kind);

// The text of str(object), or `fallback` when it cannot be had. Lock held.
std::string object_text(PyObject* object, std::string_view fallback);

}  // namespace velquarion::python
