// The test-only extension `_native_testing`: bodies that exercise the binding frame through its
// real machinery without joining `_native`'s registered names: a faulting body, bodies that wait
// with the interpreter lock released (borrow conflicts), a thread-bound class, probes of every
// argument and result form, and the error converters. Built only with VELQUARION_TESTS, never
// installed; the Python tests import it from the build tree.
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>

#include "python/binding_helpers.h"
#include "python/json_argument.h"
#include "python/member_handle.h"
#include "python/module.h"
#include "python/numpy.h"
#include "python/testing/free_parameters.h"

namespace velquarion::python::testing {

// ---- Classes ------------------------------------------------------------------------------------

// A gate that a body waits at without the interpreter lock until the test opens it.
struct GateState {
  // Guards both flags below: pass(), entered() and open() each take it before they read or write
  // them.
  std::mutex mutex;
  std::condition_variable changed;
  // Set by the first body that reaches pass() and not cleared afterwards, so a test can poll
  // entered() to learn that a body is inside its wait.
  bool entered = false;
  // Stays true once set, so a gate opens for good: a body that reaches pass() later returns
  // without blocking.
  bool open = false;
};
// The state sits behind a shared pointer because a mutex and a condition variable can be neither
// moved nor copied, while a Gate is returned by value from its constructor lambda. Copies of a
// Gate would share one state.
struct Gate {
  std::shared_ptr<GateState> state = std::make_shared<GateState>();
  // Const although it changes the flags, since only the pointed-to state changes. The interpreter
  // lock is released for the whole wait; if it were held, no other Python thread could run open()
  // and the wait would not end.
  void pass() const {
    without_gil([&] {
      std::unique_lock lock(state->mutex);
      state->entered = true;
      state->changed.notify_all();
      // Waiting gives up the mutex, so entered() and open() can lock it meanwhile. The predicate
      // covers spurious wakeups and a gate that was opened before the body arrived.
      state->changed.wait(lock, [&] { return state->open; });
    });
  }
};
struct GateClass : ClassTag<GateClass, Gate> {
  static constexpr std::string_view name = "Gate";
  static const ClassDefinition& definition();
};

// The C++ value behind two Python classes, Workbench and Opaque; the class tag, not this type,
// tells them apart.
struct Workbench {
  double value = 0.0;
};
struct WorkbenchClass : ClassTag<WorkbenchClass, Workbench> {
  static constexpr std::string_view name = "Workbench";
  static const ClassDefinition& definition();
};

// Instances are made only by Workbench.opaque().
struct OpaqueClass : ClassTag<OpaqueClass, Workbench> {
  static constexpr std::string_view name = "Opaque";
  static const ClassDefinition& definition();
};

// Counts destroyed models that still owned their value. It is atomic, so it can be changed and
// read without a lock, and nothing resets it: a test has to compare the count before and after.
std::atomic<int> bound_model_drops{0};
struct BoundModel {
  double level = 0.0;
  bool owns = true;
  BoundModel() = default;
  // Passes the ownership mark on, so a moved-from temporary adds nothing when it is destroyed. A
  // model built in the constructor lambda and then moved into place still counts once, at its
  // final destruction. Declaring this move also removes the implicit copy, so no second owner can
  // appear.
  BoundModel(BoundModel&& other) noexcept : level(other.level), owns(std::exchange(other.owns, false)) {}
  ~BoundModel() {
    if (owns) ++bound_model_drops;
  }
};
struct BoundModelClass : ClassTag<BoundModelClass, BoundModel> {
  static constexpr std::string_view name = "BoundModel";
  // Of the four classes here only this one declares an unsendable_name, which makes it the
  // thread-bound one. The text differs from the Python-visible name above.
  static constexpr std::string_view unsendable_name = "_native_testing::NativeBoundModel";
  static const ClassDefinition& definition();
};

const ClassDefinition& GateClass::definition() {
  // A function-local static is built once, on the first call, even when threads race to it, and
  // the returned reference stays valid until the program ends. The other definition() functions
  // rely on the same thing.
  static const ClassDefinition definition = define_class<GateClass>(
      constructor<"()">([] { return Gate{}; }),
      method<"wait">([](const Gate& self) { self.pass(); }),
      method<"entered">([](const Gate& self) {
        std::lock_guard lock(self.state->mutex);
        return self.state->entered;
      }),
      method<"open">([](const Gate& self) {
        std::lock_guard lock(self.state->mutex);
        self.state->open = true;
        // Wakes all waiting bodies, not just one, as several may be held at the same gate.
        self.state->changed.notify_all();
      }));
  return definition;
}

// The methods take self as const or mutable on purpose: fit and fit_from need exclusive access,
// while read, plus and opaque only read. With a gate, a test can hold one of these borrows open
// and try another from a second thread.
const ClassDefinition& WorkbenchClass::definition() {
  static const ClassDefinition definition = define_class<WorkbenchClass>(
      constructor<"(value=0.0)">([](double value) { return Workbench{value}; }),
      method<"fit", "(value, gate=None)">([](Workbench& self, double value, std::optional<Ref<GateClass>> gate) {
        // The wait comes before the write, so the mutable borrow of self is held while the gate is
        // shut and the old value is still in place.
        if (gate) (*gate)->pass();
        self.value = value;
      }),
      method<"read", "(gate=None)">([](const Workbench& self, std::optional<Ref<GateClass>> gate) {
        // Waits with self borrowed as const, the shared counterpart of the wait in fit.
        if (gate) (*gate)->pass();
        return self.value;
      }),
      method<"fit_from", "(other)">([](Workbench& self, Ref<WorkbenchClass> other) { self.value = other->value; }),
      method<"plus", "(other)">([](const Workbench& self, Ref<WorkbenchClass> other) { return self.value + other->value; }),
      method<"fault", "()", "Stops on a broken invariant.">([](const Workbench&) -> double {
        fault("workbench fault");
      }),
      method<"opaque">([](const Workbench& self) { return ClassObject<OpaqueClass>{Workbench{self.value}}; }),
      static_method<"make", "(value)">([](double value) { return ClassObject<WorkbenchClass>{Workbench{value}}; }),
      class_method<"from_text", "(text)">([](std::string_view text) -> std::expected<ClassObject<WorkbenchClass>, PyErr> {
        // The error travels as a return value, not as a C++ exception, so this entry covers a
        // class method that can fail.
        if (text.empty()) return std::unexpected(value_error_from_static_text("empty text"));
        // The value is the text's length in bytes: "abc" makes a bench with value 3.0.
        return ClassObject<WorkbenchClass>{Workbench{static_cast<double>(text.size())}};
      }),
      getter<"value">([](const Workbench& self) { return self.value; }));
  return definition;
}

const ClassDefinition& OpaqueClass::definition() {
  // No constructor entry is given, so Python code cannot create an instance by calling the class.
  // The class is also absent from the module's member list below.
  static const ClassDefinition definition =
      define_class<OpaqueClass>(getter<"value">([](const Workbench& self) { return self.value; }));
  return definition;
}

const ClassDefinition& BoundModelClass::definition() {
  static const ClassDefinition definition = define_class<BoundModelClass>(
      constructor<"()">([] { return BoundModel{}; }),
      method<"fit", "(level)">([](BoundModel& self, double level) { self.level = level; }),
      method<"predict">([](const BoundModel& self) { return self.level; }));
  return definition;
}

// ---- Functions ----------------------------------------------------------------------------------

VQ_MODULE_FUNCTION(fault_now, "(message=\"\")", [](std::string message) -> bool { fault("{}", message); });
// An allocation that fails inside a body, with the lock released as heavy work runs.
VQ_MODULE_FUNCTION(allocation_failure_now, "(length_error=False)", [](bool length_error) -> bool {
  // Both exceptions leave through without_gil, so the interpreter lock has to be held again by the
  // time the frame turns them into a Python error.
  return without_gil([&]() -> bool {
    if (length_error) throw std::length_error("vector::reserve");
    throw std::bad_alloc();
  });
});

// Covers the empty parameter list; the fixed text shows that the body ran.
VQ_MODULE_FUNCTION(no_arguments, "()", [] { return std::string("none"); });

VQ_MODULE_FUNCTION_WITH_DOC(two_required, "(rows, encoder_json)", "Takes two required parameters.",
                            [](PyObject* rows, PyObject* encoder_json) {
                              // The parameters are plain borrowed pointers, so each is wrapped in
                              // an owning reference before it goes into the result. The caller
                              // gets the same two objects back in the order given.
                              return std::make_tuple(PyRef::borrow(rows), PyRef::borrow(encoder_json));
                            });

// Defaults live in the signature text and conversions come from the lambda's parameter types; the
// two are matched by position, so both lists must keep one order. All eight values are returned,
// which shows what each default became.
VQ_MODULE_FUNCTION(defaults_probe,
                   "(values, bucket_count=5, nugget=1.0e-6, z=1.959963984540054, backend=\"cpu\", flag=True, "
                   "limit=None, len=4096)",
                   [](std::vector<double> values, std::uint64_t bucket_count, double nugget, double z,
                      std::string backend, bool flag, std::optional<std::uint64_t> limit, std::int64_t len) {
                     return std::make_tuple(values, bucket_count, nugget, z, backend, flag, limit, len);
                   });

VQ_MODULE_FUNCTION(take_float, "(value)", [](double value) { return value; });
VQ_MODULE_FUNCTION(take_count, "(value)", [](std::uint64_t value) { return value; });
// Widened to int because std::int8_t is a character type on the usual platforms and could
// otherwise be taken for text.
VQ_MODULE_FUNCTION(take_int8, "(value)", [](std::int8_t value) { return static_cast<int>(value); });
VQ_MODULE_FUNCTION(take_flag, "(value)", [](bool value) { return value; });
VQ_MODULE_FUNCTION(take_text, "(value)", [](std::string value) { return value; });
VQ_MODULE_FUNCTION(take_floats, "(value)", [](std::vector<double> value) { return value; });
// None and an empty list stay distinct: the first gives an empty optional, the second an optional
// holding an empty vector.
VQ_MODULE_FUNCTION(take_texts, "(value=None)",
                   [](std::optional<std::vector<std::string>> value) { return value; });
VQ_MODULE_FUNCTION(take_rows, "(value)", [](std::vector<std::vector<double>> value) { return value; });
VQ_MODULE_FUNCTION(take_pairs, "(value)",
                   [](std::vector<std::tuple<std::string, std::uint64_t>> value) { return value; });
// std::map orders its keys, so the entries come back sorted by name and not in the order of the
// caller's dict.
VQ_MODULE_FUNCTION(take_counts_by_name, "(value)",
                   [](std::map<std::string, std::uint64_t> value) { return value; });
VQ_MODULE_FUNCTION(free_parameters, "()", [] { return saved_form_free_parameters(); });
VQ_MODULE_FUNCTION(take_workbench, "(bench)", [](Ref<WorkbenchClass> bench) { return bench->value; });
VQ_MODULE_FUNCTION(take_bound_model, "(model)", [](Ref<BoundModelClass> model) { return model->level; });

VQ_MODULE_FUNCTION(array_sum, "(values)", [](ArrayView<double, 1> values) -> std::expected<double, PyErr> {
  // Reading the elements can fail, and that error is passed on unchanged. An empty array gives a
  // sum of 0.0.
  auto elements = values.row_major();
  if (!elements) return std::unexpected(std::move(elements).error());
  double sum = 0.0;
  for (double v : *elements) sum += v;
  return sum;
});

VQ_MODULE_FUNCTION(matrix_row_major, "(values)",
                   [](ArrayView<double, 2> values) -> std::expected<std::vector<double>, PyErr> {
                     auto elements = values.row_major();
                     if (!elements) return std::unexpected(std::move(elements).error());
                     // Copies the elements into a vector the result owns, row after row: [[1, 2],
                     // [3, 4]] becomes [1, 2, 3, 4].
                     return std::vector<double>(elements->begin(), elements->end());
                   });

VQ_MODULE_FUNCTION(float_rows, "(target)", [](ArrayView<double, 2> target) {
  return float64_rows_from_2d_array(std::move(target), "target");
});

VQ_MODULE_FUNCTION(bool_rows, "(target_mask)", [](ArrayView<bool, 2> target_mask) {
  return bool_rows_from_2d_array(std::move(target_mask), "target_mask");
});

VQ_MODULE_FUNCTION(make_array, "(rows, columns)", [](std::size_t rows, std::size_t columns) {
  OwnedArray<double> array;
  // Each element holds its own flat index, so a wrong shape or order shows at once: 2 rows by 3
  // columns hold 0 to 5, with 3 at row 1, column 0.
  for (std::size_t i = 0; i < rows * columns; ++i) array.values.push_back(static_cast<double>(i));
  // The product of the shape must equal the number of values pushed above. With zero rows both are
  // zero.
  array.shape = {static_cast<Py_ssize_t>(rows), static_cast<Py_ssize_t>(columns)};
  return array;
});

VQ_MODULE_FUNCTION(decision_rows, "(rows)", [](std::vector<std::tuple<std::string, double, double, double>> rows)
                                                -> std::expected<std::vector<std::tuple<bool, double, double, double>>, PyErr> {
  // Takes the rows over and may reject them; on success each row's text has become the is_short
  // flag that is returned first.
  auto decisions = collect_decision_rows(std::move(rows));
  if (!decisions) return std::unexpected(std::move(decisions).error());
  std::vector<std::tuple<bool, double, double, double>> out;
  for (const DecisionRow& d : *decisions) out.emplace_back(d.is_short, d.weight, d.actual_return, d.predicted_return);
  return out;
});

// Raises the error of one family's kind (by its index) through the named converter.
VQ_MODULE_FUNCTION(convert_error, "(converter, kind, message)",
                   [](std::string_view converter, int kind, std::string message) -> std::expected<void, PyErr> {
                     // The type_identity argument only carries the error type into the generic
                     // lambda. The cast does no range check, so kind must be a value of that
                     // family's Kind.
                     auto as = [&]<class E>(std::type_identity<E>) { return E(static_cast<typename E::Kind>(kind), message); };
                     if (converter == "core_error_to_pyerr") return std::unexpected(core_error_to_pyerr(as(std::type_identity<CoreError>{})));
                     // The same CoreError goes through a second converter, so a test can compare
                     // how the two map one kind.
                     if (converter == "core_artifact_error_to_pyerr")
                       return std::unexpected(core_artifact_error_to_pyerr(as(std::type_identity<CoreError>{})));
                     if (converter == "geo_st_error_to_pyerr") return std::unexpected(geo_st_error_to_pyerr(as(std::type_identity<GeoStError>{})));
                     if (converter == "spatial_econ_error_to_pyerr")
                       return std::unexpected(spatial_econ_error_to_pyerr(as(std::type_identity<SpatialEconError>{})));
                     if (converter == "geo_core_error_to_pyerr")
                       return std::unexpected(geo_core_error_to_pyerr(as(std::type_identity<GeoCoreError>{})));
                     if (converter == "geostats_error_to_pyerr")
                       return std::unexpected(geostats_error_to_pyerr(as(std::type_identity<GeostatsError>{})));
                     if (converter == "geo_causal_error_to_pyerr")
                       return std::unexpected(geo_causal_error_to_pyerr(as(std::type_identity<GeoCausalError>{})));
                     if (converter == "neural_error_to_pyerr") return std::unexpected(neural_error_to_pyerr(as(std::type_identity<NeuralError>{})));
                     // This converter takes only the message, so kind has no effect here.
                     if (converter == "neural_invalid_argument_to_pyerr") return std::unexpected(neural_invalid_argument_to_pyerr(message));
                     // A misspelt converter name ends in an error that quotes it, so it is not
                     // mistaken for a converted one.
                     return std::unexpected(value_error_from_text("unknown converter " + std::string(converter)));
                   });

// The result of a body that returns a family error directly (to_pyerr's default converter).
VQ_MODULE_FUNCTION(core_failure, "(message)", [](std::string message) -> std::expected<double, CoreError> {
  // The message is passed as a format argument, not as the format, so braces in it come through as
  // they are.
  return std::unexpected(core_invalid("{}", message));
});

// A JSON text argument read inside the body, written back compactly.
VQ_MODULE_FUNCTION(json_round_trip, "(payload)", [](std::string_view payload) -> std::expected<std::string, PyErr> {
  auto value = read_json_argument<JsonValue>(payload);
  if (!value) return std::unexpected(std::move(value).error());
  return write_json(*value);
});

// Compares the exact type, so an instance of a subclass or of Opaque gets the TypeError. The class
// must be known before the call because borrow_flag_of is instantiated per class.
VQ_MODULE_FUNCTION(borrow_flag, "(obj)", [](PyObject* obj) -> std::expected<std::uint64_t, PyErr> {
  if (Py_TYPE(obj) == WorkbenchClass::type_slot) return borrow_flag_of<WorkbenchClass>(obj);
  if (Py_TYPE(obj) == BoundModelClass::type_slot) return borrow_flag_of<BoundModelClass>(obj);
  if (Py_TYPE(obj) == GateClass::type_slot) return borrow_flag_of<GateClass>(obj);
  return std::unexpected(type_error_from_static_text("not an instance of a test class"));
});

VQ_MODULE_FUNCTION(bound_model_drop_count, "()", [] { return bound_model_drops.load(); });

// The member conversion: the first matching class of (Workbench, Gate) names the member.
VQ_MODULE_FUNCTION(member_kind, "(member)", [](PyObject* member) -> std::expected<std::string, PyErr> {
  auto kind = first_member_match<WorkbenchClass, GateClass>(member, [](auto handle) -> std::string {
    using Handle = decltype(handle);
    // The lambda is instantiated once for each class listed in the call. Every handle that is not
    // a Workbench is reported as Gate, so a third class would need its own branch.
    return std::is_same_v<Handle, MemberHandle<WorkbenchClass>> ? "Workbench" : "Gate";
  });
  if (!kind) return std::unexpected(value_error_from_static_text("members must be native test objects"));
  return *kind;
});

// Drops a reference on a thread that does not hold the interpreter lock.
VQ_MODULE_FUNCTION(release_off_thread, "(obj)", [](PyObject* obj) {
  // The new reference is taken here, where the interpreter lock is held, and then moved into the
  // thread, so the drop on that thread is the only one for it.
  PyRef held = PyRef::borrow(obj);
  // The calling thread keeps the interpreter lock through join(), so reset() must finish without
  // waiting for that lock or both threads would hang. The lambda is mutable because reset()
  // changes its captured reference.
  std::thread([held = std::move(held)]() mutable { held.reset(); }).join();
});

VQ_MODULE_FUNCTION(slow_sum, "(values)", [](std::vector<double> values) {
  // The list has already been copied into a C++ vector, so the loop touches no Python object and
  // can run with the lock released.
  return without_gil([&] {
    double sum = 0.0;
    for (double v : values) sum += v;
    return sum;
  });
});

// The single list of what the module exposes. A function or class defined above but missing here
// compiles and yet cannot be reached from Python.
#define VQ_TESTING_MODULE_MEMBERS(FUNCTION, CLASS)                                                             \
  CLASS(Gate) CLASS(Workbench) CLASS(BoundModel) FUNCTION(fault_now) FUNCTION(allocation_failure_now) FUNCTION(no_arguments) FUNCTION(two_required) \
  FUNCTION(defaults_probe) FUNCTION(take_float) FUNCTION(take_count) FUNCTION(take_int8) FUNCTION(take_flag)        \
  FUNCTION(take_text) FUNCTION(take_floats) FUNCTION(take_texts) FUNCTION(take_rows) FUNCTION(take_pairs)           \
  FUNCTION(take_counts_by_name) FUNCTION(take_workbench) FUNCTION(take_bound_model) FUNCTION(array_sum) FUNCTION(matrix_row_major)            \
  FUNCTION(float_rows) FUNCTION(bool_rows) FUNCTION(make_array) FUNCTION(decision_rows) FUNCTION(convert_error)     \
  FUNCTION(core_failure) FUNCTION(json_round_trip) FUNCTION(borrow_flag) FUNCTION(bound_model_drop_count) FUNCTION(member_kind)             \
  FUNCTION(release_off_thread) FUNCTION(slow_sum) FUNCTION(free_parameters)

namespace {

// Each entry fills one of two pointers and leaves the other null: functions use the first, classes
// the second.
#define VQ_FUNCTION_MEMBER(name) ModuleMember{&name##_function, nullptr},
#define VQ_CLASS_MEMBER(name) ModuleMember{nullptr, &register_class<name##Class>},
// Expands the list once, with the two macros choosing the form of each entry; they are undefined
// right after, as nothing else needs them.
constexpr ModuleMember testing_module_members[] = {VQ_TESTING_MODULE_MEMBERS(VQ_FUNCTION_MEMBER, VQ_CLASS_MEMBER)};
#undef VQ_FUNCTION_MEMBER
#undef VQ_CLASS_MEMBER

std::expected<void, PyErr> register_testing_module(PyObject* module) {
  return register_members(module, testing_module_members);
}

// The method table is null because functions and classes are added by register_testing_module. The
// size of 0 says that the module keeps no per-module state.
PyModuleDef testing_module_definition = {
    PyModuleDef_HEAD_INIT, "_native_testing", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};
NativeModule testing_module{&testing_module_definition, &register_testing_module};

}  // namespace

}  // namespace velquarion::python::testing

// The interpreter looks for PyInit_ followed by the module name, and the name itself starts with
// an underscore, hence the two in a row. It stands outside the namespaces, next to the C linkage
// that PyMODINIT_FUNC gives it.
PyMODINIT_FUNC PyInit__native_testing() {
  return velquarion::python::init_native_module(velquarion::python::testing::testing_module);
}
