// The NumPy bridge (see numpy.h): the lazy import of NumPy's C API, array extraction, the buffer
// holder that owns the memory of result arrays, and the 2-D row readers.
#include "python/numpy.h"

#include <fmt/format.h>

// Has to stand before the NumPy include, which reads it: it hides the API deprecated as of 1.7, so
// array fields are reached through accessors such as PyArray_NDIM.
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#include <numpy/arrayobject.h>

namespace velquarion::python {

namespace numpy_detail {

namespace {

int type_number(ElementType type) {
  switch (type) {
    case ElementType::Float64:
      return NPY_FLOAT64;
    case ElementType::Float32:
      return NPY_FLOAT32;
    case ElementType::Bool:
      return NPY_BOOL;
    case ElementType::Int64:
      return NPY_INT64;
    case ElementType::Int32:
      return NPY_INT32;
    case ElementType::UInt64:
      return NPY_UINT64;
    case ElementType::UInt32:
      return NPY_UINT32;
  }
  // Reached only for a value outside the enumerators. Without a default label, a compiler that
  // checks enum switches can report an enumerator missing above.
  return NPY_NOTYPE;
}

// Used for the expected half of the mismatch message in extract_array; the spellings match NumPy's
// own dtype names, so both halves read alike.
std::string_view type_name(ElementType type) {
  switch (type) {
    case ElementType::Float64:
      return "float64";
    case ElementType::Float32:
      return "float32";
    case ElementType::Bool:
      return "bool";
    case ElementType::Int64:
      return "int64";
    case ElementType::Int32:
      return "int32";
    case ElementType::UInt64:
      return "uint64";
    case ElementType::UInt32:
      return "uint32";
  }
  return "?";
}

// Imports NumPy's C API on first need.
std::expected<void, PyErr> import_numpy_api() {
  if (PyArray_ImportNumPyAPI() < 0) return std::unexpected(PyErr::fetch());
  return {};
}

// NumPy's function table pointer stays null until the import fills it. PyArray_Check and
// PyArray_New go through that table, so both entry points test this before using them.
bool numpy_api_imported() { return PyArray_API != nullptr; }

// The holder of a result array's native buffer: its base object, which frees the buffer with it.
struct BufferHolder {
  // Must stay the first member: the code casts between PyObject* and BufferHolder*.
  PyObject header;
  void* buffer;
  void (*free_buffer)(void*);
};

void release_buffer_holder(PyObject* object) {
  auto* holder = reinterpret_cast<BufferHolder*>(object);
  if (holder->buffer != nullptr) holder->free_buffer(holder->buffer);
  // The type is read before tp_free because the object's memory is gone afterwards. An instance of
  // a heap type holds a reference to its type, which is dropped last.
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);
}

std::expected<PyTypeObject*, PyErr> buffer_holder_type() {
  // The reference from PyType_FromSpec is kept for the life of the process. After a failure the
  // pointer is still null, so the next result array tries again.
  static PyTypeObject* type = nullptr;
  if (type != nullptr) return type;
  PyType_Slot slots[] = {
      {Py_tp_dealloc, reinterpret_cast<void*>(&release_buffer_holder)},
      {Py_tp_doc, const_cast<char*>("Keeps the native buffer of a NumPy array alive as the array's base.")},
      {0, nullptr},
  };
  // Python code cannot instantiate this type; array_over_buffer allocates through tp_alloc and
  // fills the fields itself.
  PyType_Spec type_layout{"builtins.NativeBuffer", static_cast<int>(sizeof(BufferHolder)), 0,
                   Py_TPFLAGS_DEFAULT | Py_TPFLAGS_DISALLOW_INSTANTIATION, slots};
  PyObject* created = PyType_FromSpec(&type_layout);
  if (created == nullptr) return std::unexpected(PyErr::fetch());
  type = reinterpret_cast<PyTypeObject*>(created);
  return type;
}

}  // namespace

std::expected<ArrayInfo, PyErr> extract_array(PyObject* object, ElementType type, int dims) {
  if (!numpy_api_imported()) {
    // Without NumPy in sys.modules no NumPy array can exist: no need to import it for a refusal.
    if (PyDict_GetItemString(PyImport_GetModuleDict(), "numpy") == nullptr)
      return std::unexpected(downcast_type_error(object, "ndarray"));
    auto imported = import_numpy_api();
    if (!imported) return std::unexpected(std::move(imported).error());
  }
  if (!PyArray_Check(object)) return std::unexpected(downcast_type_error(object, "ndarray"));
  auto* array = reinterpret_cast<PyArrayObject*>(object);
  int found_dims = PyArray_NDIM(array);
  // Equivalence rather than equality of type numbers lets two C integer types of the same size
  // both pass as int64. Swapped byte order is refused because ArrayView reads the raw bytes as
  // native values.
  bool element_ok = PyArray_EquivTypenums(PyArray_TYPE(array), type_number(type)) && PyArray_ISNOTSWAPPED(array);
  if (found_dims != dims || !element_ok) {
    // The dtype's own text also tells byte order apart: on a little-endian machine a big-endian
    // float64 array is reported as >f8, not float64.
    std::string found_type = object_text(reinterpret_cast<PyObject*>(PyArray_DESCR(array)), "?");
    return std::unexpected(type_error_from_text(fmt::format("expected a {}-dimensional {} array, got a {}-dimensional {} array",
                                                            dims, type_name(type), found_dims, found_type)));
  }
  ArrayInfo info;
  info.array = PyRef::borrow(object);
  info.data = PyArray_BYTES(array);
  info.dims = dims;
  // Strides are in bytes: a 3 by 4 float64 array has strides 32 and 8 in row-major order, 8 and 24
  // in column-major order. Both arrays in ArrayInfo have three slots, so dims must not exceed 3.
  for (int d = 0; d < dims; ++d) {
    info.shape[d] = PyArray_DIM(array, d);
    info.strides[d] = PyArray_STRIDE(array, d);
  }
  // An unaligned array cannot be read in place; it counts as not contiguous.
  bool aligned = PyArray_ISALIGNED(array);
  info.c_contiguous = aligned && PyArray_IS_C_CONTIGUOUS(array);
  info.f_contiguous = aligned && PyArray_IS_F_CONTIGUOUS(array);
  return info;
}

PyErr not_contiguous_error() { return type_error_from_static_text("The given array is not contiguous"); }

Made array_over_buffer(ElementType type, std::span<const Py_ssize_t> shape, std::size_t count, void* data,
                       void (*free_buffer)(void*), void* buffer) {
  // The holder owns the buffer from here on, also on every failure below.
  struct Owner {
    void* buffer;
    void (*free_buffer)(void*);
    // Covers the early returns before the holder exists; once the buffer is handed over, the
    // pointer here is null and nothing is freed twice.
    ~Owner() {
      if (buffer != nullptr) free_buffer(buffer);
    }
  } owner{buffer, free_buffer};

  Py_ssize_t elements = 1;
  // A shape of {3, 4} needs exactly 12 values; an extent of 0 needs none, and an empty shape
  // counts as one element.
  for (Py_ssize_t extent : shape) elements *= extent;
  VQ_ASSERT(elements == static_cast<Py_ssize_t>(count), "a result array of {} values was given a shape of {} elements",
            count, elements);
  if (!numpy_api_imported()) {
    auto imported = import_numpy_api();
    if (!imported) return std::unexpected(std::move(imported).error());
  }
  auto holder_type = buffer_holder_type();
  if (!holder_type) return std::unexpected(std::move(holder_type).error());
  PyObject* holder = (*holder_type)->tp_alloc(*holder_type, 0);
  if (holder == nullptr) return std::unexpected(PyErr::fetch());
  auto* fields = reinterpret_cast<BufferHolder*>(holder);
  // Ownership passes here: the exchange clears the guard's pointer, and from now on
  // release_buffer_holder frees the buffer when the last reference to the holder goes.
  fields->buffer = std::exchange(owner.buffer, nullptr);
  fields->free_buffer = free_buffer;
  PyRef holder_ref = PyRef::steal(holder);

  std::vector<npy_intp> dims(shape.begin(), shape.end());
  // Null strides make NumPy derive row-major ones from the shape. NumPy does not free memory
  // passed in as data, hence the base object set below. If an empty vector's data is null, NumPy
  // allocates a block of its own, and the holder is still attached.
  PyObject* array = PyArray_New(&PyArray_Type, static_cast<int>(dims.size()), dims.data(), type_number(type), nullptr,
                                data, 0, NPY_ARRAY_CARRAY, nullptr);
  if (array == nullptr) return std::unexpected(PyErr::fetch());
  PyRef array_ref = PyRef::steal(array);
  // PyArray_SetBaseObject takes over the holder's reference even when it fails, so it is released
  // to the call in either case.
  if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(array), holder_ref.release()) < 0)
    return std::unexpected(PyErr::fetch());
  return array_ref;
}

}  // namespace numpy_detail

namespace {

template <class T>
std::expected<std::vector<std::vector<T>>, PyErr> rows_from_2d_array(const ArrayView<T, 2>& array) {
  if (!array.is_c_contiguous() && !array.is_f_contiguous()) return std::unexpected(numpy_detail::not_contiguous_error());
  // With the lock held (the array is read in place): the signal handlers run every so many values,
  // so that Ctrl-C stops the copy of a matrix of a hundred million distances.
  constexpr std::size_t kValuesPerLook = std::size_t{1} << 16;
  std::vector<std::vector<T>> rows(array.rows());
  std::size_t since_look = 0;
  for (std::size_t i = 0; i < array.rows(); ++i) {
    // Counted before the row is copied and tested once per row: with 1000 columns the handlers run
    // before every 66th row, at 66000 values, and with rows of 65536 values or more before each
    // one. An error from a handler leaves the function and drops the rows copied so far.
    since_look += array.columns();
    if (since_look >= kValuesPerLook) {
      since_look = 0;
      VQ_TRY_VOID(convert_detail::run_signal_handlers());
    }
    rows[i].reserve(array.columns());
    // Indexing goes through the strides, so a column-major array still yields its logical rows.
    for (std::size_t j = 0; j < array.columns(); ++j) rows[i].push_back(array.at(i, j));
  }
  return rows;
}

}  // namespace

std::expected<std::vector<std::vector<double>>, PyErr> float64_rows_from_2d_array(ArrayView<double, 2> array,
                                                                                  std::string_view) {
  return rows_from_2d_array(array);
}

std::expected<std::vector<std::vector<bool>>, PyErr> bool_rows_from_2d_array(ArrayView<bool, 2> array,
                                                                             std::string_view) {
  return rows_from_2d_array(array);
}

}  // namespace velquarion::python
