// This thread's lock count, the deferred releases and the thread identities (see gil.h).
#include "python/gil.h"

#include <atomic>
#include <mutex>
#include <vector>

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

namespace detail {

GilRelease::GilRelease() : count_(thread_gil_count) {
  thread_gil_count = 0;
  state_ = PyEval_SaveThread();
}

GilRelease::~GilRelease() {
  PyEval_RestoreThread(state_);
  thread_gil_count = count_;
}

}  // namespace detail

}  // namespace velquarion::python
