// The declarative layer: a module function or class member is its text signature plus a typed
// C++ body (a lambda without captures). From these the templates here derive the CPython entry,
// argument matching, conversion of every argument (FromPython of the body's parameter types),
// the defaults (parsed from the signature, so shown and used defaults are one text), receiver
// borrowing, error conversion (to_pyerr) and result conversion (IntoPython), all run inside the
// guarded call. How to add a function or a class: see the comments of `VQ_MODULE_FUNCTION` and
// `define_class` below.
#pragma once

#include <array>
#include <concepts>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/arguments.h"
#include "python/class_object.h"
#include "python/convert.h"
#include "python/errors_to_pyerr.h"
#include "python/guarded_call.h"
#include "python/signature.h"

namespace velquarion::python {

using FastEntry = PyObject* (*)(PyObject*, PyObject* const*, Py_ssize_t, PyObject*);

// One module function's registration record: name, calling form and entry, flags, docstring.
struct FunctionRecord {
  const char* name;
  int flags;                 // METH_FASTCALL | METH_KEYWORDS, or METH_NOARGS
  PyCFunction noargs_entry;  // set for METH_NOARGS
  FastEntry fast_entry;      // set for the fast-call form
  const char* doc;
};

// The generic attribute getter entry: `closure` is the attribute's getter body.
using GetterBody = Outcome (*)(PyObject* self);
PyObject* attribute_getter_entry(PyObject* self, void* closure);

enum class MemberKind { Function, Method, ClassMethod, StaticMethod, Constructor, Getter };

namespace binding_detail {

template <class F>
struct Callable : Callable<decltype(&F::operator())> {};
template <class L, class R, class... A>
struct Callable<R (L::*)(A...) const> {
  using Return = R;
  using Args = std::tuple<A...>;
};
template <class L, class R, class... A>
struct Callable<R (L::*)(A...) const noexcept> : Callable<R (L::*)(A...) const> {};

template <class T>
struct IsExpected : std::false_type {};
template <class T, class E>
struct IsExpected<std::expected<T, E>> : std::true_type {};

template <std::size_t Offset, class Tuple, class Seq = std::make_index_sequence<std::tuple_size_v<Tuple> - Offset>>
struct DropFront;
template <std::size_t Offset, class Tuple, std::size_t... I>
struct DropFront<Offset, Tuple, std::index_sequence<I...>> {
  using type = std::tuple<std::remove_cvref_t<std::tuple_element_t<I + Offset, Tuple>>...>;
};

// The object of a default literal, made at first use and kept for the process.
PyObject* make_default_object(const Parameter& parameter);

struct NoClass {
  static constexpr std::string_view name = "";
};

template <class Parameters, std::size_t N, std::size_t... I>
consteval bool defaults_fit(const ParameterTable<N>& table, std::index_sequence<I...>) {
  return ((!table.parameters[I].has_default ||
           accepts_literal<std::tuple_element_t<I, Parameters>>(table.parameters[I].kind)) &&
          ...);
}

template <MemberKind Kind, FixedString Name, FixedString Signature, FixedString Extra, class Body>
struct MemberDeclaration {
  static_assert(std::is_empty_v<Body> && std::is_default_constructible_v<Body>,
                "a body is a lambda without captures");
  using Traits = Callable<Body>;
  using Args = typename Traits::Args;
  using Return = typename Traits::Return;
  using BodyType = Body;
  static constexpr MemberKind kind = Kind;
  static constexpr bool takes_receiver = Kind == MemberKind::Method || Kind == MemberKind::Getter;
  static_assert(!takes_receiver || std::tuple_size_v<Args> >= 1,
                "a method or getter body takes the receiver first: (const Native& self, ...) or (Native& self, ...)");
  static constexpr std::size_t offset = takes_receiver && std::tuple_size_v<Args> >= 1 ? 1 : 0;
  using Parameters = typename DropFront<offset, Args>::type;
  static constexpr std::size_t count = count_parameters(Signature.view());
  static_assert(count == std::tuple_size_v<Parameters>,
                "the text signature and the body disagree on the number of parameters");
  static constexpr ParameterTable<count> table = parse_parameters<count>(Signature.view());
  static_assert(defaults_fit<Parameters>(table, std::make_index_sequence<count>{}),
                "a default in the text signature does not suit the type of its body parameter");
  static constexpr std::string_view member = Kind == MemberKind::Constructor ? std::string_view("__new__") : Name.view();
};

template <class S, std::size_t I>
PyObject* default_object() {
  static PyObject* const object = make_default_object(S::table.parameters[I]);
  return object;
}

template <class S, std::size_t I, class Arguments>
bool convert_argument(std::span<PyObject*> slots, Arguments& arguments, std::optional<PyErr>& failure) {
  using T = std::tuple_element_t<I, typename S::Parameters>;
  PyObject* object = slots[I] != nullptr ? slots[I] : default_object<S, I>();
  auto value = FromPython<T>::convert(object);
  if (!value) {
    failure.emplace(argument_conversion_error(S::table.parameters[I].name, std::move(value).error()));
    return false;
  }
  std::get<I>(arguments).emplace(std::move(*value));
  return true;
}

// A body's returned value (or error) as the call's outcome.
template <class R>
Outcome finish(R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (IsExpected<T>::value) {
    if (!result.has_value()) return std::unexpected(to_pyerr(std::move(result).error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return PyRef::borrow(Py_None);
    } else {
      return into_python(*std::move(result));  // not value(): it needs a copyable error
    }
  } else {
    return into_python(std::forward<R>(result));
  }
}

// The results most bodies return, finished once in function.cpp.
extern template Outcome finish(std::expected<void, PyErr>&&);
extern template Outcome finish(std::expected<double, PyErr>&&);
extern template Outcome finish(std::expected<std::string, PyErr>&&);
extern template Outcome finish(std::expected<std::vector<double>, PyErr>&&);
extern template Outcome finish(std::expected<std::vector<std::vector<double>>, PyErr>&&);

// A constructor body's value as a new instance of `type`.
template <class C, class R>
Outcome finish_constructor(PyTypeObject* type, R&& result) {
  using T = std::remove_cvref_t<R>;
  if constexpr (IsExpected<T>::value) {
    static_assert(std::same_as<typename T::value_type, typename C::Native>,
                  "a constructor body returns the class's native value");
    if (!result.has_value()) return std::unexpected(to_pyerr(std::move(result).error()));
    return new_class_object<C>(type, *std::move(result));
  } else {
    static_assert(std::same_as<T, typename C::Native>, "a constructor body returns the class's native value");
    return new_class_object<C>(type, std::forward<R>(result));
  }
}

// After matching: receiver extraction, conversion in signature order, the body, the
// result; then the receiver's guard is released, then the arguments' guards.
template <class C, class S>
Outcome invoke(PyObject* receiver, PyTypeObject* new_type, std::span<PyObject*> slots) {
  using Parameters = typename S::Parameters;
  return [&]<std::size_t... I>(std::index_sequence<I...>) -> Outcome {
    std::tuple<std::optional<std::tuple_element_t<I, Parameters>>...> arguments;
    BorrowGuard receiver_guard;  // declared after the arguments: released before their guards
    auto call = [&](auto&&... self) -> Outcome {
      std::optional<PyErr> failure;
      if (!(convert_argument<S, I>(slots, arguments, failure) && ...)) return std::unexpected(std::move(*failure));
      typename S::BodyType body{};
      if constexpr (S::kind == MemberKind::Constructor) {
        return finish_constructor<C>(new_type, body(std::move(*std::get<I>(arguments))...));
      } else if constexpr (std::is_void_v<typename S::Return>) {
        body(self..., std::move(*std::get<I>(arguments))...);
        return PyRef::borrow(Py_None);
      } else {
        return finish(body(self..., std::move(*std::get<I>(arguments))...));
      }
    };
    if constexpr (S::takes_receiver) {
      using Receiver = std::tuple_element_t<0, typename S::Args>;
      using Native = typename C::Native;
      static_assert(std::is_lvalue_reference_v<Receiver> && std::same_as<std::remove_cvref_t<Receiver>, Native>,
                    "the receiver parameter is `const Native&` (shared borrow) or `Native&` (exclusive borrow)");
      constexpr bool exclusive = !std::is_const_v<std::remove_reference_t<Receiver>>;
      static_assert(!(exclusive && S::kind == MemberKind::Getter), "a getter borrows its receiver shared");
      if constexpr (exclusive) {
        auto self = borrow_self_mut<C>(receiver, receiver_guard);
        if (!self) return std::unexpected(std::move(self).error());
        return call(**self);
      } else {
        auto self = borrow_self<C>(receiver, receiver_guard);
        if (!self) return std::unexpected(std::move(self).error());
        return call(**self);
      }
    } else {
      return call();
    }
  }(std::make_index_sequence<S::count>{});
}

template <class C, class S>
constexpr ParameterList parameter_list{CallableName{C::name, S::member}, std::span(S::table.parameters),
                                       S::table.required};

template <class C, class S>
PyObject* fast_entry(PyObject* receiver, PyObject* const* args, Py_ssize_t positional, PyObject* keyword_names) {
  return run_guarded_call([&]() -> Outcome {
    std::array<PyObject*, S::count> slots{};
    auto matched = match_vector_arguments(parameter_list<C, S>, args, positional, keyword_names, slots);
    if (!matched) return std::unexpected(std::move(matched).error());
    return invoke<C, S>(receiver, nullptr, slots);
  });
}

template <class C, class S>
PyObject* noargs_entry(PyObject* receiver, PyObject*) {
  return run_guarded_call([&]() -> Outcome { return invoke<C, S>(receiver, nullptr, {}); });
}

template <class C, class S>
PyObject* constructor_entry(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  return run_guarded_call([&]() -> Outcome {
    std::array<PyObject*, S::count> slots{};
    auto matched = match_tuple_arguments(parameter_list<C, S>, args, kwargs, slots);
    if (!matched) return std::unexpected(std::move(matched).error());
    return invoke<C, S>(nullptr, type, slots);
  });
}

template <class C, class S>
Outcome getter_body(PyObject* self) {
  return invoke<C, S>(self, nullptr, {});
}

template <class C, class S>
inline constexpr GetterBody getter_record = &getter_body<C, S>;

constexpr ReceiverMark receiver_mark(MemberKind kind) {
  return kind == MemberKind::Method ? ReceiverMark::Self
         : kind == MemberKind::ClassMethod ? ReceiverMark::Cls
                                           : ReceiverMark::None;
}

// A class member as define_class takes it: installs its entry into the class's definition.
template <MemberKind Kind, FixedString Name, FixedString Signature, FixedString Extra, class Body>
struct Member {
  using S = MemberDeclaration<Kind, Name, Signature, Extra, Body>;

  template <class C>
  static void install(ClassDefinition& definition) {
    if constexpr (Kind == MemberKind::Getter) {
      definition.getters.push_back(PyGetSetDef{Name.text, &attribute_getter_entry, nullptr, "",
                                               const_cast<GetterBody*>(&getter_record<C, S>)});
    } else if constexpr (Kind == MemberKind::Constructor) {
      definition.constructor = &constructor_entry<C, S>;
      definition.doc = std::string(C::name) + std::string(Signature.view()) + "\n--\n\n";
    } else {
      const char* doc = Docstring<Name, Signature, receiver_mark(Kind), Extra>::text.data();
      int flags = 0;
      PyCFunction entry = nullptr;
      if constexpr (Kind == MemberKind::Method && S::count == 0) {
        flags = METH_NOARGS;
        entry = &noargs_entry<C, S>;
      } else {
        flags = METH_FASTCALL | METH_KEYWORDS;
        if constexpr (Kind == MemberKind::ClassMethod) flags |= METH_CLASS;
        if constexpr (Kind == MemberKind::StaticMethod) flags |= METH_STATIC;
        entry = reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&fast_entry<C, S>));
      }
      definition.methods.push_back(PyMethodDef{Name.text, entry, flags, doc});
    }
  }
};

}  // namespace binding_detail

// ---- Module functions ---------------------------------------------------------------------------

// The registration record of a module function. Prefer the macro below.
template <FixedString Name, FixedString Signature, FixedString Extra = "", class Body>
constexpr FunctionRecord module_function(Body) {
  using S = binding_detail::MemberDeclaration<MemberKind::Function, Name, Signature, Extra, Body>;
  using C = binding_detail::NoClass;
  const char* doc = Docstring<Name, Signature, ReceiverMark::None, Extra>::text.data();
  if constexpr (S::count == 0) {
    return FunctionRecord{Name.text, METH_NOARGS, &binding_detail::noargs_entry<C, S>, nullptr, doc};
  } else {
    return FunctionRecord{Name.text, METH_FASTCALL | METH_KEYWORDS, nullptr, &binding_detail::fast_entry<C, S>,
                          doc};
  }
}

// Defines the record `<name>_function` of a module function, for the registration table
// (registry.cpp). Inside namespace velquarion::python:
//
//   VQ_MODULE_FUNCTION(rank_buckets_value, "(values, bucket_count=5)",
//                      [](std::vector<double> values, std::uint64_t bucket_count) -> Result<...> {...});
//
// The signature names the parameters and writes their defaults as Python literals (None, True,
// False, integers, floats, "strings"); the body takes one parameter per signature parameter, of a
// type with a FromPython conversion (std::optional<T> where None is allowed). The body returns a
// value with an IntoPython conversion, void (None), or std::expected<T, E> whose error is a
// PyErr or a family error (converted by to_pyerr; call another converter yourself, e.g.
// core_artifact_error_to_pyerr, where the function's Part says so). Long work runs inside
// without_gil([&] { ... }). A function without parameters takes the no-argument form.
#define VQ_MODULE_FUNCTION(name, signature, ...)                      \
  extern const ::velquarion::python::FunctionRecord name##_function; \
  constinit const ::velquarion::python::FunctionRecord name##_function = \
      ::velquarion::python::module_function<#name, signature>(__VA_ARGS__)

// The same with a paragraph after the signature, which becomes the function's __doc__.
#define VQ_MODULE_FUNCTION_WITH_DOC(name, signature, doc, ...)       \
  extern const ::velquarion::python::FunctionRecord name##_function; \
  constinit const ::velquarion::python::FunctionRecord name##_function = \
      ::velquarion::python::module_function<#name, signature, doc>(__VA_ARGS__)

// ---- Class members ------------------------------------------------------------------------------

// A method; its body takes the receiver first: `const Native&` borrows it shared, `Native&`
// exclusively (the fitting methods). The signature leaves out the receiver: "(frame)"; "()" is
// a method without arguments.
template <FixedString Name, FixedString Signature = "()", FixedString Extra = "", class Body>
constexpr binding_detail::Member<MemberKind::Method, Name, Signature, Extra, Body> method(Body) {
  return {};
}

// A class method: called on the class or an instance; the body has no receiver and any instance
// it returns is of the defining class.
template <FixedString Name, FixedString Signature, FixedString Extra = "", class Body>
constexpr binding_detail::Member<MemberKind::ClassMethod, Name, Signature, Extra, Body> class_method(Body) {
  return {};
}

template <FixedString Name, FixedString Signature, FixedString Extra = "", class Body>
constexpr binding_detail::Member<MemberKind::StaticMethod, Name, Signature, Extra, Body> static_method(Body) {
  return {};
}

// The constructor (`__new__`): the body returns the native value (or std::expected of it).
template <FixedString Signature, class Body>
constexpr binding_detail::Member<MemberKind::Constructor, "__new__", Signature, "", Body> constructor(Body) {
  return {};
}

// A read-only attribute; its body takes `const Native&`.
template <FixedString Name, class Body>
constexpr binding_detail::Member<MemberKind::Getter, Name, "()", "", Body> getter(Body) {
  return {};
}

// A class's definition from its members, in table order:
//
//   const ClassDefinition& TimeIndexClass::definition() {
//     static const ClassDefinition definition = define_class<TimeIndexClass>(
//         constructor<"(timestamps, frequency=None, timezone=None)">(
//             [](std::vector<std::string> timestamps, std::optional<std::string> frequency,
//                std::optional<std::string> timezone) -> Result<TimeIndex, CoreError> { ... }),
//         method<"len">([](const TimeIndex& self) { return self.size(); }),
//         static_method<"from_json", "(value)">([](std::string_view value) -> ... {
//           return ClassObject<TimeIndexClass>{...}; }),
//         getter<"frequency">([](const TimeIndex& self) { return self.frequency_name(); }));
//     return definition;
//   }
template <class C, class... Members>
ClassDefinition define_class(Members...) {
  ClassDefinition definition;
  definition.name = std::string(C::name);
  definition.type_name = "builtins." + definition.name;
  definition.dealloc = &release_instance<C>;
  definition.basic_size = static_cast<Py_ssize_t>(sizeof(Instance<C>));
  (Members::template install<C>(definition), ...);
  definition.methods.push_back(PyMethodDef{nullptr, nullptr, 0, nullptr});
  definition.getters.push_back(PyGetSetDef{nullptr, nullptr, nullptr, nullptr, nullptr});
  return definition;
}

}  // namespace velquarion::python
