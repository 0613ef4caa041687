// Instances of the module's classes across the boundary. An instance is one allocation: the
// object header, the class's native value inline, an atomic 64-bit borrow counter and, for
// thread-bound classes, the identity of the creating thread. This header holds the class tags,
// the type-object slots, instance creation (`into_class_object`, `new_class_object`), receiver
// borrowing (`borrow_self`, `borrow_self_mut`), class-typed arguments (`Ref<C>`) and release.
//
// A class is a tag type:
//   struct TimeIndexClass : ClassTag<TimeIndexClass, TimeIndex> {
//     static constexpr std::string_view name = "TimeIndex";
//     static const ClassDefinition& definition();  // function.h: define_class<TimeIndexClass>(...)
//   };
// and a thread-bound class adds `static constexpr std::string_view unsendable_name = "...";`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "python/convert.h"

namespace velquarion::python {

// What CPython needs to build a class's type object; made once per class by define_class.
struct ClassDefinition {
  std::string name;       // the Python name, e.g. "TimeIndex"
  std::string type_name;  // "builtins.TimeIndex": every class reports builtins as its module
  std::string doc;        // "Name(signature)\n--\n\n"; empty without a constructor
  newfunc constructor = nullptr;
  std::vector<PyMethodDef> methods;  // ends with a zeroed sentinel
  std::vector<PyGetSetDef> getters;  // ends with a zeroed sentinel
  destructor dealloc = nullptr;
  Py_ssize_t basic_size = 0;
  // No base-type flag: no class of the module can be derived from in Python.
};

template <class Self, class NativeValue>
struct ClassTag {
  using Native = NativeValue;
  // The process-wide type-object slot: empty until first requested, then kept for the process.
  static inline PyTypeObject* type_slot = nullptr;
};

template <class C>
concept ThreadBound = requires { C::unsendable_name; };

// ---- Borrow counter -----------------------------------------------------------------------------

inline constexpr std::uint64_t exclusively_borrowed = ~std::uint64_t{0};

inline bool try_acquire_shared(std::atomic<std::uint64_t>& flag) {
  std::uint64_t seen = flag.load(std::memory_order_relaxed);
  while (true) {
    if (seen == exclusively_borrowed) return false;
    if (flag.compare_exchange_weak(seen, seen + 1, std::memory_order_acquire, std::memory_order_relaxed)) return true;
  }
}
inline bool try_acquire_exclusive(std::atomic<std::uint64_t>& flag) {
  std::uint64_t expected = 0;
  return flag.compare_exchange_strong(expected, exclusively_borrowed, std::memory_order_acquire,
                                      std::memory_order_relaxed);
}
inline void release_shared(std::atomic<std::uint64_t>& flag) { flag.fetch_sub(1, std::memory_order_release); }
inline void release_exclusive(std::atomic<std::uint64_t>& flag) { flag.store(0, std::memory_order_release); }

// A held borrow; releases it when it goes (or when refilled).
class BorrowGuard {
 public:
  BorrowGuard() = default;
  BorrowGuard(BorrowGuard&& other) noexcept
      : flag_(std::exchange(other.flag_, nullptr)), exclusive_(other.exclusive_) {}
  BorrowGuard& operator=(BorrowGuard&& other) noexcept {
    if (this != &other) {
      release();
      flag_ = std::exchange(other.flag_, nullptr);
      exclusive_ = other.exclusive_;
    }
    return *this;
  }
  ~BorrowGuard() { release(); }

  void hold(std::atomic<std::uint64_t>& flag, bool exclusive) {
    release();
    flag_ = &flag;
    exclusive_ = exclusive;
  }
  void release() {
    if (flag_ == nullptr) return;
    if (exclusive_) release_exclusive(*flag_);
    else release_shared(*flag_);
    flag_ = nullptr;
  }

 private:
  std::atomic<std::uint64_t>* flag_ = nullptr;
  bool exclusive_ = false;
};

// ---- Instance layout ----------------------------------------------------------------------------

template <class C, bool Bound = ThreadBound<C>>
struct Instance {
  PyObject header;
  alignas(typename C::Native) unsigned char native_value[sizeof(typename C::Native)];
  std::atomic<std::uint64_t> borrow_flag;
};

template <class C>
struct Instance<C, true> {
  PyObject header;
  alignas(typename C::Native) unsigned char native_value[sizeof(typename C::Native)];
  std::atomic<std::uint64_t> borrow_flag;
  std::uint64_t owner_thread;
};

template <class C>
Instance<C>* instance_of(PyObject* object) {
  return reinterpret_cast<Instance<C>*>(object);
}

template <class C>
typename C::Native& native_value_of(Instance<C>* instance) {
  return *std::launder(reinterpret_cast<typename C::Native*>(instance->native_value));
}

// ---- Type objects -------------------------------------------------------------------------------

namespace class_detail {
// Builds a type object from its definition, or RuntimeError "An error occurred while
// initializing class {}" with the interpreter's error as its cause.
std::expected<PyTypeObject*, PyErr> create_type_object(const ClassDefinition& definition);
// The receiver's class could not be built: the cause goes to the unraisable hook, then a fault.
[[noreturn]] void type_object_fault(std::string_view class_name, PyErr cause);
// The thread check of thread-bound instances: a fault naming both identities on a mismatch.
void ensure_creating_thread(std::uint64_t owner, std::string_view unsendable_name);
// The release check: false (after reporting RuntimeError to the unraisable hook) off the
// creating thread.
bool can_release_on_this_thread(std::uint64_t owner, std::string_view unsendable_name);
// An allocation failure's error: the pending one, or a SystemError when none is pending.
PyErr allocation_error();
}  // namespace class_detail

// The class's type object, built at the first request of the process and kept in its slot.
template <class C>
std::expected<PyTypeObject*, PyErr> class_type_object() {
  if (PyTypeObject* type = C::type_slot) [[likely]]
    return type;
  auto created = class_detail::create_type_object(C::definition());
  if (!created) return created;
  if (C::type_slot == nullptr) C::type_slot = *created;
  else Py_DECREF(*created);  // another request won while the interpreter lock was released
  return C::type_slot;
}

template <class C>
PyTypeObject* class_type_object_or_fault() {
  auto type = class_type_object<C>();
  if (!type) class_detail::type_object_fault(C::name, std::move(type).error());
  return *type;
}

// ---- Instances ----------------------------------------------------------------------------------

// A new instance of `type` (the class itself, or what __new__ received) holding `value`. On an
// allocation failure the value is dropped and the allocator's error returned.
template <class C>
Made new_class_object(PyTypeObject* type, typename C::Native value) {
  PyObject* object = type->tp_alloc(type, 0);
  if (object == nullptr) return std::unexpected(class_detail::allocation_error());
  auto* instance = instance_of<C>(object);
  new (instance->native_value) typename C::Native(std::move(value));
  new (&instance->borrow_flag) std::atomic<std::uint64_t>(0);
  if constexpr (ThreadBound<C>) instance->owner_thread = current_thread_identity();
  return PyRef::steal(object);
}

template <class C>
Made into_class_object(typename C::Native value) {
  return new_class_object<C>(class_type_object_or_fault<C>(), std::move(value));
}

// A body's result that becomes a new instance of C.
template <class C>
struct ClassObject {
  typename C::Native value;
};

template <class C>
struct IntoPython<ClassObject<C>> {
  static Made convert(ClassObject<C> object) { return into_class_object<C>(std::move(object.value)); }
};

// The release routine of every class: drops the native value and frees the object. A
// thread-bound instance released on another thread keeps its value (reported, never dropped).
template <class C>
void release_instance(PyObject* object) {
  auto* instance = instance_of<C>(object);
  bool drop = true;
  if constexpr (ThreadBound<C>)
    drop = class_detail::can_release_on_this_thread(instance->owner_thread, C::unsendable_name);
  if (drop) std::destroy_at(&native_value_of<C>(instance));
  PyTypeObject* type = Py_TYPE(object);
  type->tp_free(object);
  Py_DECREF(type);
}

// ---- Borrowing ----------------------------------------------------------------------------------

namespace class_detail {
template <class C>
std::expected<Instance<C>*, PyErr> checked_instance(PyObject* object) {
  PyTypeObject* type = class_type_object_or_fault<C>();
  if (Py_TYPE(object) != type && !PyType_IsSubtype(Py_TYPE(object), type))
    return std::unexpected(downcast_type_error(object, C::name));
  auto* instance = instance_of<C>(object);
  if constexpr (ThreadBound<C>) ensure_creating_thread(instance->owner_thread, C::unsendable_name);
  return instance;
}
}  // namespace class_detail

// The receiver borrowed shared: type check, thread check (thread-bound classes), then the borrow,
// held in `slot` until the call ends. The failing cases leave the counter and the slot unchanged.
template <class C>
std::expected<const typename C::Native*, PyErr> borrow_self(PyObject* object, BorrowGuard& slot) {
  auto instance = class_detail::checked_instance<C>(object);
  if (!instance) return std::unexpected(std::move(instance).error());
  if (!try_acquire_shared((*instance)->borrow_flag)) return std::unexpected(shared_borrow_conflict_error());
  slot.hold((*instance)->borrow_flag, false);
  return &native_value_of<C>(*instance);
}

// The receiver borrowed exclusively (the fitting methods).
template <class C>
std::expected<typename C::Native*, PyErr> borrow_self_mut(PyObject* object, BorrowGuard& slot) {
  auto instance = class_detail::checked_instance<C>(object);
  if (!instance) return std::unexpected(std::move(instance).error());
  if (!try_acquire_exclusive((*instance)->borrow_flag)) return std::unexpected(exclusive_borrow_conflict_error());
  slot.hold((*instance)->borrow_flag, true);
  return &native_value_of<C>(*instance);
}

// A class-typed argument: the native value of an instance of C, borrowed shared for the call.
// As a body parameter, `Ref<ForecastFrameClass> frame`; optional ones are std::optional<Ref<C>>.
template <class C>
class Ref {
 public:
  Ref(const typename C::Native* value, BorrowGuard guard) : value_(value), guard_(std::move(guard)) {}
  const typename C::Native& operator*() const { return *value_; }
  const typename C::Native* operator->() const { return value_; }
  const typename C::Native& get() const { return *value_; }

 private:
  const typename C::Native* value_;
  BorrowGuard guard_;
};

template <class C>
struct FromPython<Ref<C>> {
  static Converted<Ref<C>> convert(PyObject* object) {
    BorrowGuard guard;
    auto value = borrow_self<C>(object, guard);
    if (!value) return std::unexpected(std::move(value).error());
    return Ref<C>(*value, std::move(guard));
  }
};

// The counter of an instance of C, for tests and diagnostics.
template <class C>
std::uint64_t borrow_flag_of(PyObject* object) {
  return instance_of<C>(object)->borrow_flag.load(std::memory_order_acquire);
}

}  // namespace velquarion::python
