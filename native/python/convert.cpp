// The out-of-line parts of the argument and result conversions (see convert.h).
#include "python/convert.h"

#include <cstring>

#include <fmt/format.h>

namespace velquarion::python {

PyRef made_or_fault(PyObject* object, std::string_view what) {
  if (object == nullptr) {
    PyErr_Clear();
    fault("could not make a Python {} for a result", what);
  }
  return PyRef::steal(object);
}

Converted<bool> FromPython<bool>::convert(PyObject* object) {
  if (object == Py_True) return true;
  if (object == Py_False) return false;
  // NumPy's boolean scalar, recognised by its type name so that NumPy need not be imported.
  const char* name = Py_TYPE(object)->tp_name;
  if (std::strcmp(name, "numpy.bool") == 0 || std::strcmp(name, "numpy.bool_") == 0) {
    int truth = PyObject_IsTrue(object);
    if (truth < 0) return std::unexpected(PyErr::fetch());
    return truth == 1;
  }
  return std::unexpected(downcast_type_error(object, "bool"));
}

namespace convert_detail {

namespace {
// The int itself, or the result of its __index__.
Converted<PyRef> index_of(PyObject* object) {
  if (PyLong_Check(object)) return PyRef::borrow(object);
  PyRef index = PyRef::steal(PyNumber_Index(object));
  if (!index) return std::unexpected(PyErr::fetch());
  return index;
}
}  // namespace

Converted<unsigned long long> unsigned_value(PyObject* object) {
  auto index = index_of(object);
  if (!index) return std::unexpected(std::move(index).error());
  unsigned long long value = PyLong_AsUnsignedLongLong(index->get());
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

}  // namespace velquarion::python
