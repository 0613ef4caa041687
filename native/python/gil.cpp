// This thread's lock count, the deferred releases and the thread identities (see gil.h).
#include "python/gil.h"

#include "python/pyerr.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <pthread.h>

namespace velquarion::python {

namespace {

thread_local std::uint32_t thread_gil_count = 0;

std::atomic<bool> deferred_pending{false};
std::mutex deferred_mutex;
std::vector<PyObject*>& deferred_list() {
  static auto* list = new std::vector<PyObject*>();  // never destroyed: threads may outlive exit
  return *list;
}

std::atomic<std::uint64_t> next_thread_identity{1};

// The innermost release on this thread, whose saved state the signal poll takes the lock with.
thread_local detail::GilRelease* innermost_release = nullptr;
// What a signal handler raised during this thread's released work, until the guarded call takes it.
thread_local PyObject* interrupt_exception = nullptr;

// CPython runs signal handlers on the main thread only: elsewhere taking the lock would only slow
// the work down. Asked once per thread, with the lock held, by plain attribute reads: running any
// Python code here would handle the pending signal itself, and its exception would be lost.
enum class SignalThread : unsigned char { Unknown, Main, Other };
thread_local SignalThread signal_thread = SignalThread::Unknown;

// A child forked from another thread runs on that thread alone, and Python makes it the main one:
// its answer is asked again there.
void forget_signal_thread() { signal_thread = SignalThread::Unknown; }

SignalThread which_signal_thread() {
  static const bool forgotten_after_fork = pthread_atfork(nullptr, nullptr, forget_signal_thread) == 0;
  (void)forgotten_after_fork;
  PyObject* name = PyUnicode_FromString("threading");
  PyObject* threading = name != nullptr ? PyImport_GetModule(name) : nullptr;
  PyObject* main = threading != nullptr ? PyObject_GetAttrString(threading, "_main_thread") : nullptr;
  PyObject* ident = main != nullptr ? PyObject_GetAttrString(main, "_ident") : nullptr;
  SignalThread answer = SignalThread::Main;  // when Python cannot tell, poll anyway
  if (ident != nullptr) {
    const unsigned long main_ident = PyLong_AsUnsignedLong(ident);
    if (!PyErr_Occurred() && main_ident != PyThread_get_thread_ident()) answer = SignalThread::Other;
  }
  Py_XDECREF(ident);
  Py_XDECREF(main);
  Py_XDECREF(threading);
  Py_XDECREF(name);
  PyErr_Clear();
  return answer;
}

}  // namespace

std::uint32_t gil_count() { return thread_gil_count; }

GilHold::GilHold() {
  ++thread_gil_count;
  release_deferred_references();
}

GilHold::~GilHold() { --thread_gil_count; }

void release_reference(PyObject* object) {
  if (object == nullptr) return;
  // Destructors run by CPython itself (an instance's release) hold the lock outside any entry.
  if (thread_gil_count > 0 || PyGILState_Check()) {
    Py_DECREF(object);
    return;
  }
  std::lock_guard lock(deferred_mutex);
  deferred_list().push_back(object);
  deferred_pending.store(true, std::memory_order_release);
}

void release_deferred_references() {
  if (!deferred_pending.load(std::memory_order_acquire)) return;
  std::vector<PyObject*> pending;
  {
    std::lock_guard lock(deferred_mutex);
    pending.swap(deferred_list());
    deferred_pending.store(false, std::memory_order_relaxed);
  }
  for (PyObject* object : pending) Py_DECREF(object);
}

std::uint64_t current_thread_identity() {
  thread_local const std::uint64_t identity = next_thread_identity.fetch_add(1, std::memory_order_relaxed);
  return identity;
}

PyObject* take_interrupt_exception() { return std::exchange(interrupt_exception, nullptr); }

namespace detail {

bool poll_signals() {
  GilRelease* release = innermost_release;
  if (release == nullptr || signal_thread == SignalThread::Other) return false;
  PyEval_RestoreThread(release->state_);
  // A handler may call into the module: its work, run with the lock held, must not poll (taking a
  // lock this thread holds), so it sees no scope until it opens its own.
  const InterruptScopeBorrow hidden(nullptr);
  if (signal_thread == SignalThread::Unknown) signal_thread = which_signal_thread();
  bool stop = false;
  if (signal_thread == SignalThread::Main && PyErr_CheckSignals() != 0) {
    Py_XDECREF(interrupt_exception);
    interrupt_exception = PyErr::fetch().into_exception().release();
    stop = true;
  }
  release->state_ = PyEval_SaveThread();
  return stop;
}

bool signal_raised_since_release() {
  // Only the outermost call asks: an inner one runs inside a handler or within released work.
  if (innermost_release != nullptr || signal_thread == SignalThread::Other) return false;
  if (PyErr_CheckSignals() == 0) return false;
  Py_XDECREF(interrupt_exception);
  interrupt_exception = PyErr::fetch().into_exception().release();
  return true;
}

GilRelease::GilRelease() : count_(thread_gil_count), previous_(innermost_release), interrupt_(poll_signals) {
  thread_gil_count = 0;
  state_ = PyEval_SaveThread();
  innermost_release = this;
}

GilRelease::~GilRelease() {
  innermost_release = previous_;
  PyEval_RestoreThread(state_);
  thread_gil_count = count_;
}

}  // namespace detail

}  // namespace velquarion::python
