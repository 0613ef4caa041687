// Conversions between Python objects and native values, by C++ type. `FromPython<T>` reads one
// argument (a body parameter of type T), `IntoPython<T>` makes the result of a body returning T.
// The entries of function.h pick them from the body's signature; classes (class_object.h) and
// NumPy arrays (numpy.h) add their own specialisations.
//
// Argument forms: a float from a float, an int or anything with __float__; an integer from an int
// or anything with __index__ (OverflowError when out of range, negative included for unsigned
// types); a bool from True, False or a NumPy boolean scalar; a text from a str; a list from any
// sequence except a str; a tuple from a tuple of the same length; a dict from a dict with str
// or integer keys; an optional value from None (absent) or the value; PyObject* is the borrowed
// object.
#pragma once

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/error.h"
#include "python/pyerr.h"
#include "python/signature.h"

namespace velquarion::python {

template <class T>
struct FromPython;

template <class T>
struct IntoPython;

// A converted argument or the error to raise.
template <class T>
using Converted = std::expected<T, PyErr>;
using Made = std::expected<PyRef, PyErr>;

// A reference CPython returned for a result; null (memory exhausted) is a fault.
PyRef made_or_fault(PyObject* object, std::string_view what);

// The message of a str given where a list is expected.
inline constexpr std::string_view str_as_list_message = "a str is not taken as a list";

template <class T>
concept ArgumentType = requires(PyObject* object) {
  { FromPython<T>::convert(object) } -> std::same_as<Converted<T>>;
};

template <class T>
concept ResultType = requires(T value) {
  { IntoPython<T>::convert(std::move(value)) } -> std::same_as<Made>;
};

// Which default literals a parameter of type T may be written with; types without a literal
// form (lists, arrays, classes) take None only through std::optional.
template <class T>
constexpr bool accepts_literal(LiteralKind kind) {
  if constexpr (requires { FromPython<T>::accepts(kind); }) {
    return FromPython<T>::accepts(kind);
  } else {
    return false;
  }
}

// ---- Arguments -------------------------------------------------------------------------------

template <>
struct FromPython<PyObject*> {
  static constexpr bool accepts(LiteralKind) { return true; }
  static Converted<PyObject*> convert(PyObject* object) { return object; }
};

template <>
struct FromPython<double> {
  static constexpr bool accepts(LiteralKind kind) { return kind == LiteralKind::Float || kind == LiteralKind::Int; }
  static Converted<double> convert(PyObject* object);
};

template <>
struct FromPython<float> {
  static constexpr bool accepts(LiteralKind kind) { return FromPython<double>::accepts(kind); }
  static Converted<float> convert(PyObject* object);
};

template <>
struct FromPython<bool> {
  static constexpr bool accepts(LiteralKind kind) { return kind == LiteralKind::Bool; }
  static Converted<bool> convert(PyObject* object);
};

namespace convert_detail {
Converted<unsigned long long> unsigned_value(PyObject* object);
Converted<long long> signed_value(PyObject* object);
PyErr out_of_range();
}  // namespace convert_detail

template <class T>
  requires std::integral<T> && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
struct FromPython<T> {
  static constexpr bool accepts(LiteralKind kind) { return kind == LiteralKind::Int; }
  static Converted<T> convert(PyObject* object);
};

template <class T>
  requires std::integral<T> && (!std::same_as<T, bool>) && (!std::same_as<T, char>)
Converted<T> FromPython<T>::convert(PyObject* object) {
  if constexpr (std::is_unsigned_v<T>) {
    auto value = convert_detail::unsigned_value(object);
    if (!value) return std::unexpected(std::move(value).error());
    if (*value > std::numeric_limits<T>::max()) return std::unexpected(convert_detail::out_of_range());
    return static_cast<T>(*value);
  } else {
    auto value = convert_detail::signed_value(object);
    if (!value) return std::unexpected(std::move(value).error());
    if (*value < std::numeric_limits<T>::min() || *value > std::numeric_limits<T>::max())
      return std::unexpected(convert_detail::out_of_range());
    return static_cast<T>(*value);
  }
}

// A text borrowed from the str argument, valid for the call.
template <>
struct FromPython<std::string_view> {
  static constexpr bool accepts(LiteralKind kind) { return kind == LiteralKind::String; }
  static Converted<std::string_view> convert(PyObject* object);
};

template <>
struct FromPython<std::string> {
  static constexpr bool accepts(LiteralKind kind) { return kind == LiteralKind::String; }
  static Converted<std::string> convert(PyObject* object);
};

template <class T>
struct FromPython<std::optional<T>> {
  static constexpr bool accepts(LiteralKind kind) { return kind == LiteralKind::None || accepts_literal<T>(kind); }
  static Converted<std::optional<T>> convert(PyObject* object);
};

template <class T>
Converted<std::optional<T>> FromPython<std::optional<T>>::convert(PyObject* object) {
  if (object == Py_None) return std::optional<T>();
  auto value = FromPython<T>::convert(object);
  if (!value) return std::unexpected(std::move(value).error());
  return std::optional<T>(std::move(*value));
}

namespace convert_detail {

// Items converted on this thread, either way, since it started: every 1024th runs the signal
// handlers (a few microseconds of conversion apart, where a look at a pending signal costs a few
// nanoseconds), so that Ctrl-C stops the conversion of a long list or dict (a handler that raises ends it
// with that exception, one that does not lets it go on). Without a signal the check changes nothing.
inline thread_local std::uint32_t converted_items = 0;
std::expected<void, PyErr> run_signal_handlers();
inline std::expected<void, PyErr> note_converted_item() {
  if ((++converted_items & 0x3FFu) != 0) [[likely]] return {};
  return run_signal_handlers();
}

// Calls `item(object)` for every item of a sequence argument that is not a str, in order; the
// first failure ends the walk. `size_hint` receives the length when it is known.
template <class Item, class Reserve>
std::expected<void, PyErr> for_each_item(PyObject* sequence, Reserve reserve, Item item) {
  if (PyUnicode_Check(sequence)) return std::unexpected(type_error_from_static_text(str_as_list_message));
  if (PyList_CheckExact(sequence) || PyTuple_CheckExact(sequence)) {
    bool is_list = PyList_CheckExact(sequence);
    reserve(static_cast<std::size_t>(Py_SIZE(sequence)));
    // A list may change while its items convert (an item's __float__ can run any code).
    for (Py_ssize_t i = 0; i < Py_SIZE(sequence); ++i) {
      PyRef element = PyRef::borrow(is_list ? PyList_GET_ITEM(sequence, i) : PyTuple_GET_ITEM(sequence, i));
      auto done = item(element.get());
      if (!done) return done;
      VQ_TRY_VOID(note_converted_item());
    }
    return {};
  }
  if (!PySequence_Check(sequence)) return std::unexpected(downcast_type_error(sequence, "Sequence"));
  Py_ssize_t length = PyObject_Size(sequence);
  if (length >= 0) reserve(static_cast<std::size_t>(length));
  else PyErr_Clear();
  PyRef iterator = PyRef::steal(PyObject_GetIter(sequence));
  if (!iterator) return std::unexpected(PyErr::fetch());
  while (true) {
    PyRef element = PyRef::steal(PyIter_Next(iterator.get()));
    if (!element) break;
    auto done = item(element.get());
    if (!done) return done;
    VQ_TRY_VOID(note_converted_item());
  }
  if (PyErr_Occurred()) return std::unexpected(PyErr::fetch());
  return {};
}

}  // namespace convert_detail

template <class T>
struct FromPython<std::vector<T>> {
  static Converted<std::vector<T>> convert(PyObject* object);
};

template <class T>
Converted<std::vector<T>> FromPython<std::vector<T>>::convert(PyObject* object) {
  std::vector<T> values;
  auto walked = convert_detail::for_each_item(
      object, [&](std::size_t size) { values.reserve(size); },
      [&](PyObject* element) -> std::expected<void, PyErr> {
        auto value = FromPython<T>::convert(element);
        if (!value) return std::unexpected(std::move(value).error());
        values.push_back(std::move(*value));
        return {};
      });
  if (!walked) return std::unexpected(std::move(walked).error());
  return values;
}

namespace convert_detail {
PyErr wrong_tuple_length(std::size_t expected, Py_ssize_t found);

template <class Tuple, std::size_t... I>
Converted<Tuple> tuple_items(PyObject* tuple, std::index_sequence<I...>) {
  Tuple values;
  std::optional<PyErr> failure;
  auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
    if (failure) return;
    using Element = std::tuple_element_t<J, Tuple>;
    auto value = FromPython<Element>::convert(PyTuple_GET_ITEM(tuple, J));
    if (!value) failure.emplace(std::move(value).error());
    else std::get<J>(values) = std::move(*value);
  };
  (one(std::integral_constant<std::size_t, I>{}), ...);
  if (failure) return std::unexpected(std::move(*failure));
  return values;
}
}  // namespace convert_detail

// Tuples of a fixed length; their elements must be default-constructible.
template <class... Ts>
struct FromPython<std::tuple<Ts...>> {
  static Converted<std::tuple<Ts...>> convert(PyObject* object) {
    if (!PyTuple_Check(object)) return std::unexpected(downcast_type_error(object, "tuple"));
    if (PyTuple_GET_SIZE(object) != static_cast<Py_ssize_t>(sizeof...(Ts)))
      return std::unexpected(convert_detail::wrong_tuple_length(sizeof...(Ts), PyTuple_GET_SIZE(object)));
    return convert_detail::tuple_items<std::tuple<Ts...>>(object, std::index_sequence_for<Ts...>{});
  }
};

template <class A, class B>
struct FromPython<std::pair<A, B>> {
  static Converted<std::pair<A, B>> convert(PyObject* object) {
    auto values = FromPython<std::tuple<A, B>>::convert(object);
    if (!values) return std::unexpected(std::move(values).error());
    return std::pair<A, B>(std::move(std::get<0>(*values)), std::move(std::get<1>(*values)));
  }
};

// A dict with str keys, into a map ordered by key (a transparent comparator included).
template <class V, class Compare>
struct FromPython<std::map<std::string, V, Compare>> {
  static Converted<std::map<std::string, V, Compare>> convert(PyObject* object);
};

template <class V, class Compare>
Converted<std::map<std::string, V, Compare>> FromPython<std::map<std::string, V, Compare>>::convert(PyObject* object) {
  if (!PyDict_Check(object)) return std::unexpected(downcast_type_error(object, "dict"));
  std::map<std::string, V, Compare> values;
  Py_ssize_t position = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(object, &position, &key, &value)) {
    PyRef key_hold = PyRef::borrow(key), value_hold = PyRef::borrow(value);
    auto name = FromPython<std::string>::convert(key);
    if (!name) return std::unexpected(std::move(name).error());
    auto item = FromPython<V>::convert(value);
    if (!item) return std::unexpected(std::move(item).error());
    values.insert_or_assign(std::move(*name), std::move(*item));
    VQ_TRY_VOID(convert_detail::note_converted_item());
  }
  return values;
}

// A dict with integer keys (read as K, so OverflowError out of its range), into a map ordered by key.
template <class K, class V>
  requires std::integral<K> && (!std::same_as<K, bool>)
struct FromPython<std::map<K, V>> {
  static Converted<std::map<K, V>> convert(PyObject* object) {
    if (!PyDict_Check(object)) return std::unexpected(downcast_type_error(object, "dict"));
    std::map<K, V> values;
    Py_ssize_t position = 0;
    PyObject *key = nullptr, *value = nullptr;
    while (PyDict_Next(object, &position, &key, &value)) {
      PyRef key_hold = PyRef::borrow(key), value_hold = PyRef::borrow(value);
      auto number = FromPython<K>::convert(key);
      if (!number) return std::unexpected(std::move(number).error());
      auto item = FromPython<V>::convert(value);
      if (!item) return std::unexpected(std::move(item).error());
      values.insert_or_assign(*number, std::move(*item));
      VQ_TRY_VOID(convert_detail::note_converted_item());
    }
    return values;
  }
};

// ---- Results ---------------------------------------------------------------------------------

template <>
struct IntoPython<PyRef> {
  static Made convert(PyRef object) {
    VQ_ASSERT(object, "a body returned a null reference as its result");
    return object;
  }
};

template <>
struct IntoPython<bool> {
  static Made convert(bool value) { return PyRef::borrow(value ? Py_True : Py_False); }
};

template <class T>
  requires std::integral<T> && (!std::same_as<T, bool>)
struct IntoPython<T> {
  static Made convert(T value) {
    if constexpr (std::is_unsigned_v<T>) {
      return made_or_fault(PyLong_FromUnsignedLongLong(static_cast<unsigned long long>(value)), "int");
    } else {
      return made_or_fault(PyLong_FromLongLong(static_cast<long long>(value)), "int");
    }
  }
};

template <class T>
  requires std::floating_point<T>
struct IntoPython<T> {
  static Made convert(T value) { return made_or_fault(PyFloat_FromDouble(static_cast<double>(value)), "float"); }
};

template <>
struct IntoPython<std::string_view> {
  static Made convert(std::string_view text);
};

template <>
struct IntoPython<std::string> {
  static Made convert(const std::string& text) { return IntoPython<std::string_view>::convert(text); }
};

template <>
struct IntoPython<const char*> {
  static Made convert(const char* text) { return IntoPython<std::string_view>::convert(text); }
};

template <class T>
struct IntoPython<std::optional<T>> {
  static Made convert(std::optional<T> value) {
    if (!value) return PyRef::borrow(Py_None);
    return IntoPython<T>::convert(std::move(*value));
  }
};

// The cyclic collector paused while a result of many lists is built: the new lists hold numbers,
// lists and texts only, so no cycle can form, and a full collection's pass over millions of them
// would hold Ctrl-C back (and cost seconds) with the lock held.
class CollectorPause {
 public:
  CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}
  ~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
  }
  CollectorPause(const CollectorPause&) = delete;
  CollectorPause& operator=(const CollectorPause&) = delete;

 private:
  bool was_enabled_;
};

template <class T>
inline constexpr bool is_std_vector = false;
template <class T, class A>
inline constexpr bool is_std_vector<std::vector<T, A>> = true;

// A list made at its final length and filled in order; a failed element releases it.
template <class T>
struct IntoPython<std::vector<T>> {
  static Made convert(std::vector<T> values);
};

template <class T>
Made IntoPython<std::vector<T>>::convert(std::vector<T> values) {
  std::optional<CollectorPause> pause;
  if constexpr (is_std_vector<T>) pause.emplace();
  PyRef list = made_or_fault(PyList_New(static_cast<Py_ssize_t>(values.size())), "list");
  for (std::size_t i = 0; i < values.size(); ++i) {
    Made element = [&] {
      if constexpr (std::same_as<T, bool>) return IntoPython<bool>::convert(static_cast<bool>(values[i]));
      else return IntoPython<T>::convert(std::move(values[i]));
    }();
    if (!element) return element;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), element->release());
    auto checked = convert_detail::note_converted_item();
    if (!checked) return std::unexpected(std::move(checked).error());
  }
  return list;
}

template <class... Ts>
struct IntoPython<std::tuple<Ts...>> {
  static Made convert(std::tuple<Ts...> values) {
    PyRef tuple = made_or_fault(PyTuple_New(sizeof...(Ts)), "tuple");
    std::optional<PyErr> failure;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      auto one = [&]<std::size_t J>(std::integral_constant<std::size_t, J>) {
        if (failure) return;
        using Element = std::tuple_element_t<J, std::tuple<Ts...>>;
        Made element = IntoPython<Element>::convert(std::move(std::get<J>(values)));
        if (!element) failure.emplace(std::move(element).error());
        else PyTuple_SET_ITEM(tuple.get(), J, element->release());
      };
      (one(std::integral_constant<std::size_t, I>{}), ...);
    }(std::index_sequence_for<Ts...>{});
    if (failure) return std::unexpected(std::move(*failure));
    return tuple;
  }
};

template <class A, class B>
struct IntoPython<std::pair<A, B>> {
  static Made convert(std::pair<A, B> values) {
    return IntoPython<std::tuple<A, B>>::convert(std::tuple<A, B>(std::move(values.first), std::move(values.second)));
  }
};

template <class V, class Compare>
struct IntoPython<std::map<std::string, V, Compare>> {
  static Made convert(std::map<std::string, V, Compare> values) {
    PyRef dict = made_or_fault(PyDict_New(), "dict");
    for (auto& [key, value] : values) {
      Made name = IntoPython<std::string_view>::convert(key);
      if (!name) return name;
      Made item = IntoPython<V>::convert(std::move(value));
      if (!item) return item;
      if (PyDict_SetItem(dict.get(), name->get(), item->get()) < 0) return std::unexpected(PyErr::fetch());
      auto checked = convert_detail::note_converted_item();
      if (!checked) return std::unexpected(std::move(checked).error());
    }
    return dict;
  }
};

// The conversions most bindings take or return, compiled once in convert.cpp.
extern template struct FromPython<std::int64_t>;
extern template struct FromPython<std::uint64_t>;
extern template struct FromPython<std::optional<double>>;
extern template struct FromPython<std::optional<std::int64_t>>;
extern template struct FromPython<std::optional<std::uint64_t>>;
extern template struct FromPython<std::optional<std::string>>;
extern template struct FromPython<std::vector<double>>;
extern template struct FromPython<std::vector<float>>;
extern template struct FromPython<std::vector<std::uint8_t>>;
extern template struct FromPython<std::vector<std::uint64_t>>;
extern template struct FromPython<std::vector<std::string>>;
extern template struct FromPython<std::vector<std::vector<double>>>;
extern template struct FromPython<std::vector<std::vector<float>>>;
extern template struct FromPython<std::vector<std::vector<std::uint64_t>>>;
extern template struct FromPython<std::vector<std::vector<std::string>>>;
extern template struct FromPython<std::optional<std::vector<double>>>;
extern template struct FromPython<std::optional<std::vector<std::string>>>;
extern template struct FromPython<std::map<std::string, double>>;
extern template struct IntoPython<std::vector<double>>;
extern template struct IntoPython<std::vector<std::uint64_t>>;
extern template struct IntoPython<std::vector<std::string>>;
extern template struct IntoPython<std::vector<std::vector<double>>>;

// Converts a result of any supported type.
template <class T>
Made into_python(T&& value) {
  return IntoPython<std::remove_cvref_t<T>>::convert(std::forward<T>(value));
}

}  // namespace velquarion::python
