// The out-of-line parts of the declarative layer (see function.h): the objects of default
// literals and the generic attribute getter entry.
#include "python/function.h"

namespace velquarion::python {

// Runs attribute reads, turns the default literals of text signatures into Python objects, and
// instantiates the common result conversions. A getter arrives with its body behind `closure` and
// runs inside the guarded call. A default is made when an argument is first left out, then kept in
// a static by default_object and converted like a passed argument.
PyObject* attribute_getter_entry(PyObject* self, void* closure) {
  // `closure` points to a stored function pointer, not to the function itself, hence the extra
  // dereference.
  GetterBody body = *static_cast<GetterBody*>(closure);
  return run_guarded_call([&]() -> Outcome { return body(self); });
}

namespace binding_detail {

namespace {

// The text inside a double-quoted literal, with \" and \\ (and the other backslash escapes of
// the signature's strings) undone.
std::string string_literal_text(std::string_view literal) {
  std::string text;
  std::string_view inner = literal.substr(1, literal.size() - 2);
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] == '\\' && i + 1 < inner.size()) {
      char next = inner[++i];
      // Escapes other than \n and \t yield the character after the backslash, so \" gives a quote.
      // A lone backslash at the end is kept by the other branch.
      text += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      text += inner[i];
    }
  }
  return text;
}

}  // namespace

PyObject* make_default_object(const Parameter& parameter) {
  VQ_ASSERT(parameter.has_default, "parameter `{}` has no default", parameter.name);
  std::string text(parameter.default_text);
  PyObject* object = nullptr;
  switch (parameter.kind) {
    case LiteralKind::None:
      object = Py_NewRef(Py_None);
      break;
    case LiteralKind::Bool:
      object = Py_NewRef(text == "True" ? Py_True : Py_False);
      break;
    case LiteralKind::Int:
      object = PyLong_FromString(text.c_str(), nullptr, 10);
      break;
    case LiteralKind::Float: {
      // PyFloat_FromString takes a Python object, so the digits go through a temporary str; if
      // that fails, `object` stays null for the check below.
      PyRef digits = PyRef::steal(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
      if (digits) object = PyFloat_FromString(digits.get());
      break;
    }
    case LiteralKind::String: {
      std::string value = string_literal_text(text);
      object = PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
      break;
    }
  }
  if (object == nullptr) {
    PyErr_Clear();
    fault("could not make the default {} of parameter `{}`", text, parameter.name);
  }
  return object;
}

// These match the extern template declarations in function.h; one declared there but absent here
// would fail at link time.
template Outcome finish(std::expected<void, PyErr>&&);
template Outcome finish(std::expected<double, PyErr>&&);
template Outcome finish(std::expected<std::string, PyErr>&&);
template Outcome finish(std::expected<std::vector<double>, PyErr>&&);
template Outcome finish(std::expected<std::vector<std::vector<double>>, PyErr>&&);

}  // namespace binding_detail

}  // namespace velquarion::python
