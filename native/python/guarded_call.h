// The trampoline of every call from CPython into the module: `run_guarded_call` runs a body with
// this thread's lock count raised and faults contained, and turns its outcome into what CPython
// expects (a new reference, or null with an exception set). A fault becomes the binding layer's
// panic exception, which derives from BaseException so that `except Exception` does not catch it;
// a failed allocation becomes MemoryError. When a signal handler raised while the body's work ran
// with the lock released (gil.h), that exception is raised instead of the outcome: the work stopped
// on it, and a result computed after it would lose the user's Ctrl-C.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <expected>
#include <new>
#include <stdexcept>
#include <string_view>

#include "python/gil.h"
#include "python/pyerr.h"

namespace velquarion::python {

// What a body returns: a new reference (never null) or the error to raise.
using Outcome = std::expected<PyRef, PyErr>;

// The panic exception class (a borrowed reference), created on first use and kept for the
// process. Lock held.
PyObject* binding_panic_exception();

namespace detail {
// The panic exception made from a fault's message (empty: a fixed generic text).
PyErr panic_error(std::string_view message);
// MemoryError for an allocation that failed (a pending CPython error is superseded).
PyErr memory_error();
[[noreturn]] void abort_uncaught_panic();
}  // namespace detail

template <class Body>
PyObject* run_guarded_call(Body&& body) noexcept {
  try {
    GilHold hold;
    Outcome outcome = [&]() -> Outcome {
      try {
        return body();
      } catch (const std::bad_alloc&) {
        // An allocation the machine cannot serve is the caller's request, not a broken invariant.
        return std::unexpected(detail::memory_error());
      } catch (const std::length_error&) {
        return std::unexpected(detail::memory_error());
      } catch (const std::exception& stop) {
        return std::unexpected(detail::panic_error(stop.what()));
      } catch (...) {
        return std::unexpected(detail::panic_error({}));
      }
    }();
    if (PyObject* raised = take_interrupt_exception()) {
      PyErr::from_exception(PyRef::steal(raised)).restore();
      return nullptr;
    }
    if (outcome) return outcome->release();
    std::move(outcome).error().restore();
    return nullptr;
  } catch (...) {
    detail::abort_uncaught_panic();
  }
}

}  // namespace velquarion::python
