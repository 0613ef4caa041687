// The NumPy bridge: array arguments read in place (`ArrayView<T, Dims>`), result arrays built over
// a native buffer without a copy (`OwnedArray<T>`), and the two readers that turn a 2-D array
// into row vectors. NumPy's C API is imported lazily, at the first array argument or result, so
// importing the module does not import NumPy; only numpy.cpp includes NumPy's headers.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "python/convert.h"

namespace velquarion::python {

enum class ElementType { Float64, Float32, Bool, Int64, Int32, UInt64, UInt32 };

template <class T>
constexpr ElementType element_type_of() {
  if constexpr (std::is_same_v<T, double>) return ElementType::Float64;
  else if constexpr (std::is_same_v<T, float>) return ElementType::Float32;
  else if constexpr (std::is_same_v<T, bool>) return ElementType::Bool;
  else if constexpr (std::is_same_v<T, std::int64_t>) return ElementType::Int64;
  else if constexpr (std::is_same_v<T, std::int32_t>) return ElementType::Int32;
  else if constexpr (std::is_same_v<T, std::uint64_t>) return ElementType::UInt64;
  else if constexpr (std::is_same_v<T, std::uint32_t>) return ElementType::UInt32;
  else static_assert(sizeof(T) == 0, "no NumPy element type for this C++ type");
}

// How elements are stored: NumPy booleans are bytes that are not always 0 or 1.
template <class T>
using ArrayStorage = std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>;

namespace numpy_detail {
struct ArrayInfo {
  PyRef array;
  const char* data = nullptr;
  int dims = 0;
  std::array<Py_ssize_t, 3> shape{};
  std::array<Py_ssize_t, 3> strides{};  // in bytes
  bool c_contiguous = false;
  bool f_contiguous = false;
};
// An array of exactly `dims` dimensions and the given element type in native byte order, or
// TypeError ("'{}' object cannot be converted to 'ndarray'" for other objects).
std::expected<ArrayInfo, PyErr> extract_array(PyObject* object, ElementType type, int dims);
PyErr not_contiguous_error();
// A result array over `data`, owned from then on by a buffer holder object.
Made array_over_buffer(ElementType type, std::span<const Py_ssize_t> shape, std::size_t count, void* data,
                       void (*free_buffer)(void*), void* buffer);
}  // namespace numpy_detail

// A NumPy array argument of one, two or three dimensions, read in place. It holds a reference to
// the array for the call; the module never writes into argument arrays.
template <class T, int Dims>
class ArrayView {
  static_assert(Dims >= 1 && Dims <= 3);

 public:
  using Element = ArrayStorage<T>;
  explicit ArrayView(numpy_detail::ArrayInfo info) : info_(std::move(info)) {}

  std::size_t size() const { return rows() * columns() * depth(); }
  std::size_t rows() const { return static_cast<std::size_t>(info_.shape[0]); }
  std::size_t columns() const { return Dims >= 2 ? static_cast<std::size_t>(info_.shape[1]) : 1; }
  std::size_t depth() const { return Dims == 3 ? static_cast<std::size_t>(info_.shape[2]) : 1; }
  bool is_c_contiguous() const { return info_.c_contiguous && info_.data != nullptr; }
  bool is_f_contiguous() const { return info_.f_contiguous && info_.data != nullptr; }

  // The elements in row-major order, in place; TypeError "The given array is not contiguous"
  // for any other layout.
  std::expected<std::span<const Element>, PyErr> row_major() const {
    if (!is_c_contiguous()) return std::unexpected(numpy_detail::not_contiguous_error());
    return std::span<const Element>(reinterpret_cast<const Element*>(info_.data), size());
  }

  // One element by its logical position, whatever the memory order.
  T at(std::size_t row, std::size_t column = 0, std::size_t layer = 0) const {
    const char* place = info_.data + static_cast<Py_ssize_t>(row) * info_.strides[0] +
                        (Dims >= 2 ? static_cast<Py_ssize_t>(column) * info_.strides[1] : 0) +
                        (Dims == 3 ? static_cast<Py_ssize_t>(layer) * info_.strides[2] : 0);
    Element value = *reinterpret_cast<const Element*>(place);
    if constexpr (std::is_same_v<T, bool>) return value != 0;
    else return value;
  }

  PyObject* object() const { return info_.array.get(); }

 private:
  numpy_detail::ArrayInfo info_;
};

template <class T, int Dims>
struct FromPython<ArrayView<T, Dims>> {
  static Converted<ArrayView<T, Dims>> convert(PyObject* object) {
    auto info = numpy_detail::extract_array(object, element_type_of<T>(), Dims);
    if (!info) return std::unexpected(std::move(info).error());
    return ArrayView<T, Dims>(std::move(*info));
  }
};

// The rows of a 2-D array that is contiguous in row-major or column-major order, copied: row i
// holds the elements (i, 0), (i, 1), ... as Python indexes them. Any other layout is refused with
// TypeError "The given array is not contiguous". The array is released on return.
std::expected<std::vector<std::vector<double>>, PyErr> float64_rows_from_2d_array(ArrayView<double, 2> array,
                                                                                  std::string_view parameter);
std::expected<std::vector<std::vector<bool>>, PyErr> bool_rows_from_2d_array(ArrayView<bool, 2> array,
                                                                             std::string_view parameter);

// A result array over a native buffer (no copy): C-ordered with the given shape, whose product
// must be the number of values.
template <class T>
struct OwnedArray {
  std::vector<T> values;
  std::vector<Py_ssize_t> shape;
};

template <class T>
struct IntoPython<OwnedArray<T>> {
  static_assert(!std::is_same_v<T, bool>, "boolean result arrays are not supported");
  static Made convert(OwnedArray<T> array) {
    if (array.shape.empty()) array.shape.push_back(static_cast<Py_ssize_t>(array.values.size()));
    auto* buffer = new std::vector<T>(std::move(array.values));
    return numpy_detail::array_over_buffer(
        element_type_of<T>(), array.shape, buffer->size(), buffer->data(),
        [](void* owned) { delete static_cast<std::vector<T>*>(owned); }, buffer);
  }
};

}  // namespace velquarion::python
