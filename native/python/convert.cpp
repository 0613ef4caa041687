// The out-of-line parts of the argument and result conversions (see convert.h).
#include "python/convert.h"

#include <cstring>
#include <new>

#include <fmt/format.h>

namespace velquarion::python {

// Takes over the new reference a CPython constructor returned. Null leaves through bad_alloc or
// fault, not as the error of a Made, so the IntoPython conversions use the result without a check.
PyRef made_or_fault(PyObject* object, std::string_view what) {
  if (object == nullptr) {
    // Memory that ran out is the guard's MemoryError; anything else is a broken conversion.
    const bool memory = PyErr_ExceptionMatches(PyExc_MemoryError) != 0;
    // Cleared only after the exception type has been read, and before the throw, so that no Python
    // error stays pending while C++ unwinds.
    PyErr_Clear();
    if (memory) throw std::bad_alloc();
    fault("could not make a Python {} for a result", what);
  }
  return PyRef::steal(object);
}

Converted<double> FromPython<double>::convert(PyObject* object) {
  // An exact float is read directly and cannot fail; subclasses, ints and objects with __float__
  // take the slower path, which may run Python code.
  if (PyFloat_CheckExact(object)) return PyFloat_AS_DOUBLE(object);
  double value = PyFloat_AsDouble(object);
  // -1.0 is both a legitimate value and CPython's error marker, so only a pending error tells them
  // apart: the int -1 converts normally.
  if (value == -1.0 && PyErr_Occurred()) return std::unexpected(PyErr::fetch());
  return value;
}

Converted<float> FromPython<float>::convert(PyObject* object) {
  auto value = FromPython<double>::convert(object);
  if (!value) return std::unexpected(std::move(value).error());
  // Precision is lost without an error: 16777217.0 becomes 16777216.0f.
  return static_cast<float>(*value);
}

Converted<std::string_view> FromPython<std::string_view>::convert(PyObject* object) {
  if (!PyUnicode_Check(object)) return std::unexpected(downcast_type_error(object, "str"));
  Py_ssize_t size = 0;
  // The UTF-8 buffer belongs to the str object, so the view must not outlive it. A lone surrogate
  // cannot be encoded and fails here.
  const char* utf8 = PyUnicode_AsUTF8AndSize(object, &size);
  if (utf8 == nullptr) return std::unexpected(PyErr::fetch());
  // The size counts bytes and keeps embedded zeros: a single é gives 2.
  return std::string_view(utf8, static_cast<std::size_t>(size));
}

Converted<std::string> FromPython<std::string>::convert(PyObject* object) {
  auto text = FromPython<std::string_view>::convert(object);
  if (!text) return std::unexpected(std::move(text).error());
  // Copied, so the result no longer depends on the str staying alive.
  return std::string(*text);
}

Made IntoPython<std::string_view>::convert(std::string_view text) {
  return made_or_fault(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())), "str");
}

Converted<bool> FromPython<bool>::convert(PyObject* object) {
  // True and False are singletons, so identity is enough; the ints 0 and 1 end in the type error
  // below.
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  // NumPy's boolean scalar, recognised by its type name so that NumPy need not be imported.
  const char* name = Py_TYPE(object)->tp_name;
  // NumPy releases differ in which of the two names they use.
  if (std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0) {
    int truth = PyObject_IsTrue(object);
    if (truth < 0) return std::unexpected(PyErr::fetch());
    return truth == 1;
  }
  return std::unexpected(downcast_type_error(object, "bool"));
}

namespace convert_detail {

std::expected<void, PyErr> run_signal_handlers() {
  // Nonzero means a handler raised; its exception is moved into the result, which ends the
  // caller's loop.
  if (PyErr_CheckSignals() != 0) return std::unexpected(PyErr::fetch());
  return {};
}

namespace {
// The int itself, or the result of its __index__.
Converted<PyRef> index_of(PyObject* object) {
  // A bool is an int subclass, so True reads as 1. A float has no __index__, so 3.0 is refused,
  // not truncated.
  if (PyLong_Check(object)) return PyRef::borrow(object);
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) return std::unexpected(PyErr::fetch());
  return index;
}
}  // namespace

// Negative values and those above 64 bits fail here; narrower types are checked by the caller. For
// uint8_t, -1 fails here, while 300 passes and then meets out_of_range.
Converted<unsigned long long> unsigned_value(PyObject* object) {
  auto index = index_of(object);
  if (!index) return std::unexpected(std::move(index).error());
  unsigned long long value = PyLong_AsUnsignedLongLong(index->get());
  // The largest 64-bit value equals the error marker, so it is accepted when no error is pending.
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return std::unexpected(PyErr::fetch());
  return value;
}

Converted<long long> signed_value(PyObject* object) {
  auto index = index_of(object);
  if (!index) return std::unexpected(std::move(index).error());
  long long value = PyLong_AsLongLong(index->get());
  if (value == -1 && PyErr_Occurred()) return std::unexpected(PyErr::fetch());
  return value;
}

PyErr out_of_range() {
  return PyErr::lazy_static(ExceptionKind::OverflowError, "out of range integral type conversion attempted");
}

PyErr wrong_tuple_length(std::size_t expected, Py_ssize_t found) {
  return value_error_from_text(
      fmt::format("expected tuple of length {}, but got tuple of length {}", expected, found));
}

}  // namespace convert_detail

// Each extern template line in convert.h needs its match here, or its users fail to link; other
// types are instantiated where they are used.
template struct FromPython<std::int64_t>;
template struct FromPython<std::uint64_t>;
template struct FromPython<std::optional<double>>;
template struct FromPython<std::optional<std::int64_t>>;
template struct FromPython<std::optional<std::uint64_t>>;
template struct FromPython<std::optional<std::string>>;
template struct FromPython<std::vector<double>>;
template struct FromPython<std::vector<float>>;
template struct FromPython<std::vector<std::uint8_t>>;
template struct FromPython<std::vector<std::uint64_t>>;
template struct FromPython<std::vector<std::string>>;
template struct FromPython<std::vector<std::vector<double>>>;
template struct FromPython<std::vector<std::vector<float>>>;
template struct FromPython<std::vector<std::vector<std::uint64_t>>>;
template struct FromPython<std::vector<std::vector<std::string>>>;
template struct FromPython<std::optional<std::vector<double>>>;
template struct FromPython<std::optional<std::vector<std::string>>>;
template struct FromPython<std::map<std::string, double>>;
template struct IntoPython<std::vector<double>>;
template struct IntoPython<std::vector<std::uint64_t>>;
template struct IntoPython<std::vector<std::string>>;
// Only the outer list pauses the collector, since its elements are vectors.
template struct IntoPython<std::vector<std::vector<double>>>;

}  // namespace velquarion::python
