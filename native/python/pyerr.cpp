// The pending Python error and its builders (see pyerr.h).
#include "python/pyerr.h"

#include <fmt/format.h>

#include "common/error.h"

namespace velquarion::python {

namespace {

// A Python str from UTF-8 text; undecodable bytes become U+FFFD rather than a second error.
PyRef text_object(std::string_view text) {
  PyRef object = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
  if (!object) {
    // CPython's error is cleared first, so that it does not stay set beside the exception being
    // built.
    PyErr_Clear();
    fault("could not make the message of a pending exception");
  }
  return object;
}

std::string type_qualified_name(PyObject* type) {
  PyRef name = PyRef::steal(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type)));
  if (!name) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  Py_ssize_t size = 0;
  // The UTF-8 bytes belong to the str object, so they are copied into the result before that
  // reference is dropped.
  const char* utf8 = PyUnicode_AsUTF8AndSize(name.get(), &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return "<failed to extract type name>";
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

}  // namespace

PyObject* exception_class(ExceptionKind kind) {
  switch (kind) {
    case ExceptionKind::ValueError:
      return PyExc_ValueError;
    case ExceptionKind::RuntimeError:
      return PyExc_RuntimeError;
    case ExceptionKind::OSError:
      return PyExc_OSError;
    case ExceptionKind::TypeError:
      return PyExc_TypeError;
    case ExceptionKind::OverflowError:
      return PyExc_OverflowError;
    case ExceptionKind::ImportError:
      return PyExc_ImportError;
    case ExceptionKind::SystemError:
      return PyExc_SystemError;
    case ExceptionKind::MemoryError:
      return PyExc_MemoryError;
  }
  return PyExc_SystemError;
}

std::string object_text(PyObject* object, std::string_view fallback) {
  // This can run a Python-level __str__, which may raise; that error is discarded in favour of the
  // fallback. A str holding lone surrogates fails at the UTF-8 step below and ends the same way.
  PyRef text = PyRef::steal(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return std::string(fallback);
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return std::string(fallback);
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

PyErr::~PyErr() = default;

PyErr PyErr::lazy(ExceptionKind kind, std::string message) {
  return PyErr(Pending{kind, std::move(message), {}, false});
}

// Only the view is stored, and is_fixed tells into_exception to read it instead of the owned
// string.
PyErr PyErr::lazy_static(ExceptionKind kind, std::string_view message) {
  return PyErr(Pending{kind, {}, message, true});
}

PyErr PyErr::downcast(PyObject* object, std::string_view expected_name) {
  // Holds a reference to the type, not to the object: the message needs only the type's name, and
  // the object may be gone by the time it is made.
  return PyErr(Downcast{PyRef::borrow(reinterpret_cast<PyObject*>(Py_TYPE(object))), std::string(expected_name)});
}

PyErr PyErr::fetch() {
#if PY_VERSION_HEX >= 0x030C0000
  // From Python 3.12 on, one call returns the exception object with its traceback attached and
  // clears the error indicator.
  PyObject* exception = PyErr_GetRaisedException();
#else
  PyObject *type = nullptr, *value = nullptr, *traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyObject* exception = nullptr;
  if (type != nullptr) {
    // Older versions may hold the value as null or as bare arguments; normalizing turns it into a
    // real exception instance.
    PyErr_NormalizeException(&type, &value, &traceback);
    // Only the value is kept, so the traceback has to be attached to it or it would be lost with
    // the reference dropped below.
    if (traceback != nullptr && value != nullptr) PyException_SetTraceback(value, traceback);
    exception = value;
    Py_XDECREF(type);
    Py_XDECREF(traceback);
  }
#endif
  // A caller that fetches with no error set still gets a usable error rather than a null
  // exception.
  if (exception == nullptr) {
    return lazy_static(ExceptionKind::SystemError, "attempted to fetch exception but none was set");
  }
  return PyErr(Made{PyRef::steal(exception)});
}

PyErr PyErr::from_exception(PyRef exception) { return PyErr(Made{std::move(exception)}); }

PyErr PyErr::with_cause(ExceptionKind kind, std::string_view message, PyErr cause) {
  PyRef exception = lazy(kind, std::string(message)).into_exception();
  PyRef cause_exception = std::move(cause).into_exception();
  // PyException_SetCause takes over the reference to the cause, hence the release.
  PyException_SetCause(exception.get(), cause_exception.release());
  return from_exception(std::move(exception));
}

PyRef PyErr::into_exception() && {
  // The object is moved out, leaving this error empty, so an error can be turned into its
  // exception only once.
  if (auto* made = std::get_if<Made>(&state_)) return std::move(made->exception);
  PyObject* cls = nullptr;
  PyRef message;
  if (auto* pending = std::get_if<Pending>(&state_)) {
    cls = exception_class(pending->kind);
    message = text_object(pending->is_fixed ? pending->fixed : std::string_view(pending->owned));
  } else {
    auto& downcast = std::get<Downcast>(state_);
    cls = PyExc_TypeError;
    // A list given where an array is expected reads "'list' object cannot be converted to
    // 'ndarray'".
    message = text_object(fmt::format("'{}' object cannot be converted to '{}'", type_qualified_name(downcast.type.get()),
                                      downcast.expected));
  }
  PyRef exception = PyRef::steal(PyObject_CallOneArg(cls, message.get()));
  // If the constructor call itself fails, for instance for lack of memory, that failure takes the
  // place of the intended exception. An error fetched from CPython is already an object, so the
  // nested call returns it at once.
  if (!exception) return PyErr::fetch().into_exception();
  return exception;
}

void PyErr::restore() && {
  PyRef exception = std::move(*this).into_exception();
#if PY_VERSION_HEX >= 0x030C0000
  PyErr_SetRaisedException(exception.release());
#else
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(exception.get()));
  // PyErr_Restore takes over all three references. Py_TYPE gives a borrowed one, so it is raised
  // to an owned one here; the traceback is already owned, or null, which is accepted.
  Py_INCREF(type);
  PyObject* traceback = PyException_GetTraceback(exception.get());
  PyErr_Restore(type, exception.release(), traceback);
#endif
}

// Pending and downcast errors are answered without making a Python object. A made exception is
// compared by class identity, so a UnicodeDecodeError does not count as ValueError although it
// derives from it.
bool PyErr::is_exactly(ExceptionKind kind) const {
  if (auto* pending = std::get_if<Pending>(&state_)) return pending->kind == kind;
  if (std::holds_alternative<Downcast>(state_)) return kind == ExceptionKind::TypeError;
  return reinterpret_cast<PyObject*>(Py_TYPE(std::get<Made>(state_).exception.get())) == exception_class(kind);
}

void PyErr::write_unraisable() && {
  // PyErr_WriteUnraisable reports whatever error is currently set, so this one has to be set
  // first; the call then clears it.
  std::move(*this).restore();
  PyErr_WriteUnraisable(nullptr);
}

PyErr value_error_from_text(std::string message) { return PyErr::lazy(ExceptionKind::ValueError, std::move(message)); }
// The view is kept until the error is raised, so pass a string literal; the text of a temporary
// string would be gone by then.
PyErr value_error_from_static_text(std::string_view message) {
  return PyErr::lazy_static(ExceptionKind::ValueError, message);
}
PyErr runtime_error_from_text(std::string message) {
  return PyErr::lazy(ExceptionKind::RuntimeError, std::move(message));
}
PyErr runtime_error_from_static_text(std::string_view message) {
  return PyErr::lazy_static(ExceptionKind::RuntimeError, message);
}
PyErr os_error_from_text(std::string message) { return PyErr::lazy(ExceptionKind::OSError, std::move(message)); }
PyErr type_error_from_text(std::string message) { return PyErr::lazy(ExceptionKind::TypeError, std::move(message)); }
PyErr type_error_from_static_text(std::string_view message) {
  return PyErr::lazy_static(ExceptionKind::TypeError, message);
}

PyErr downcast_type_error(PyObject* object, std::string_view expected_name) {
  return PyErr::downcast(object, expected_name);
}

PyErr shared_borrow_conflict_error() { return runtime_error_from_static_text("Already mutably borrowed"); }
PyErr exclusive_borrow_conflict_error() { return runtime_error_from_static_text("Already borrowed"); }

PyErr argument_conversion_error(std::string_view parameter, PyErr error) {
  // An OverflowError, or a subclass of TypeError, goes back without the parameter name.
  if (!error.is_exactly(ExceptionKind::TypeError)) return error;
  PyRef first = std::move(error).into_exception();
  // For a parameter named values, the text becomes "argument 'values': 'list' object cannot be
  // converted to 'ndarray'".
  std::string message = fmt::format("argument '{}': {}", parameter, object_text(first.get(), ""));
  PyRef wrapped = PyErr::lazy(ExceptionKind::TypeError, std::move(message)).into_exception();
  // PyException_GetCause returns a new reference and PyException_SetCause takes one over, so the
  // counts balance without a release; null means there was no cause to carry over.
  if (PyObject* cause = PyException_GetCause(first.get())) PyException_SetCause(wrapped.get(), cause);
  return PyErr::from_exception(std::move(wrapped));
}

}  // namespace velquarion::python
