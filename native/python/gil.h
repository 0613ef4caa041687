// The interpreter lock as the binding layer sees it: this thread's count of lock holds, the list of
// references released by threads without the lock, the process-unique thread identity of the
// thread-bound classes, and `without_gil`, which runs native work with the lock released. Every
// entry of the module (guarded_call.h) and every body that computes at length use it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifdef Py_GIL_DISABLED
#error "velquarion._native relies on the interpreter lock; free-threaded builds are not supported"
#endif

#include <cstdint>
#include <type_traits>
#include <utility>

namespace velquarion::python {

// How many entries of the module hold the interpreter lock on this thread right now.
std::uint32_t gil_count();

// Raises this thread's count for its lifetime (the entry of every call from CPython), and
// releases the references that threads without the lock deferred.
class GilHold {
 public:
  GilHold();
  ~GilHold();
  GilHold(const GilHold&) = delete;
  GilHold& operator=(const GilHold&) = delete;
};

// Drops one reference: at once when this thread holds the lock, otherwise onto the shared
// deferred list, emptied by the next entry on any thread.
void release_reference(PyObject* object);
void release_deferred_references();

// The identity of the calling thread: a counter taken on the thread's first request, never
// reused within the process (unlike OS thread ids, which a new thread may inherit).
std::uint64_t current_thread_identity();

namespace detail {
// Releases the lock and sets this thread's count to 0; the destructor takes both back.
class GilRelease {
 public:
  GilRelease();
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  PyThreadState* state_;
  std::uint32_t count_;
};
}  // namespace detail

// Runs `work` with the interpreter lock released and returns its result; the lock is taken back
// before returning, also when `work` faults. `work` must not touch any Python object; borrows of
// the receiver and of class-typed arguments stay held throughout.
template <class F>
std::invoke_result_t<F&> without_gil(F&& work) {
  detail::GilRelease released;
  return work();
}

}  // namespace velquarion::python
