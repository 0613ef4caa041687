// The interpreter lock as the binding layer sees it: this thread's count of lock holds, the list of
// references released by threads without the lock, the process-unique thread identity of the
// thread-bound classes, and `without_gil`, which runs native work with the lock released and lets
// Ctrl-C stop it. Every entry of the module (guarded_call.h) and every body that computes at length
// use it.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifdef Py_GIL_DISABLED
#error "velquarion._native relies on the interpreter lock; free-threaded builds are not supported"
#endif

#include <cstdint>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/interrupt.h"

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

// The exception a signal handler raised while this thread ran native work with the lock released
// (a new reference, taken from the thread), or null. The guarded call raises it in place of the
// call's outcome. Lock held.
PyObject* take_interrupt_exception();

namespace detail {
// Releases the lock and sets this thread's count to 0; the destructor takes both back. Meanwhile
// the work's interrupt checks poll for signals: at most every interrupt_poll_interval the lock is
// taken back for PyErr_CheckSignals, so CPython's handlers run (on the main thread); a handler
// that raises (KeyboardInterrupt for SIGINT) stops the work.
class GilRelease {
 public:
  GilRelease();
  ~GilRelease();
  GilRelease(const GilRelease&) = delete;
  GilRelease& operator=(const GilRelease&) = delete;

 private:
  friend bool poll_signals();

  PyThreadState* state_;
  std::uint32_t count_;
  GilRelease* previous_;
  InterruptScope interrupt_;

 public:
  bool stopped() const { return interrupt_.stopped(); }
};

// With the lock held again after released work: runs the signal handlers a signal that arrived
// since the work's last poll calls for, and keeps what a handler raised for the guarded call; true
// when one raised.
bool signal_raised_since_release();

// Whether R is a family's result, whose error can say the call was stopped.
template <class R>
struct StoppableResult : std::false_type {};
template <class T, class E>
struct StoppableResult<std::expected<T, E>> : std::is_constructible<E, Interrupted> {};
}  // namespace detail

// Runs `work` with the interpreter lock released and returns its result; the lock is taken back
// before returning, also when `work` faults. `work` must not touch any Python object; borrows of
// the receiver and of class-typed arguments stay held throughout. Its `check_interrupt()` calls
// fail once a signal handler raised, and the guarded call then raises that exception.
template <class F>
std::invoke_result_t<F&> without_gil(F&& work) {
  using R = std::invoke_result_t<F&>;
  if constexpr (detail::StoppableResult<R>::value) {
    std::optional<R> result;
    bool stopped = false;
    {
      detail::GilRelease released;
      result.emplace(work());
      stopped = released.stopped();
    }
    // A stop that no check passed on (a failure the work set aside), or a signal that came after
    // the work's last poll, still fails the call, so that nothing it made is installed.
    if (*result && (stopped || detail::signal_raised_since_release())) return std::unexpected(Interrupted{});
    return std::move(*result);
  } else {
    detail::GilRelease released;
    return work();
  }
}

}  // namespace velquarion::python
