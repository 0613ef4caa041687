// Error values and faults shared by every family.
//
// A fallible operation returns std::expected<T, E>, E being its family's error type, an instance of
// SubsystemError. A broken internal invariant is not an error but a Fault: it stops the call, and
// only the binding layer catches it (as the panic exception).
#pragma once

#include <expected>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "common/interrupt.h"

namespace velquarion {

// A violated invariant. Never part of an operation's contract.
class Fault : public std::logic_error {
 public:
  using std::logic_error::logic_error;
};

[[noreturn]] void raise_fault(std::string message);

template <class... Args>
[[noreturn]] void fault(fmt::format_string<Args...> format, Args&&... args) {
  raise_fault(fmt::format(format, std::forward<Args>(args)...));
}

// An error of one family: a kind and the message it carries. `Traits` supplies the kind
// enumeration, each kind's display prefix and its variant name (for debug output).
template <class Traits>
class SubsystemError {
 public:
  using Kind = typename Traits::Kind;

  SubsystemError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}
  // A call the user stopped: every family's error takes it, so `VQ_TRY(check_interrupt())` reads
  // like any other step.
  SubsystemError(Interrupted) : kind_(Kind::Interrupted) {}

  template <class... Args>
  static SubsystemError make(Kind kind, fmt::format_string<Args...> format, Args&&... args) {
    return SubsystemError(kind, fmt::format(format, std::forward<Args>(args)...));
  }

  Kind kind() const { return kind_; }
  bool interrupted() const { return kind_ == Kind::Interrupted; }
  const std::string& message() const { return message_; }
  // The display text that users see, e.g. "invalid input: x must be finite".
  std::string display() const { return std::string(Traits::prefix(kind_)) + message_; }
  std::string_view kind_name() const { return Traits::name(kind_); }

  friend bool operator==(const SubsystemError&, const SubsystemError&) = default;

 private:
  Kind kind_;
  std::string message_;
};

template <class T, class E>
using Result = std::expected<T, E>;

}  // namespace velquarion

// Propagation: `auto x = VQ_TRY(step());` yields the value or returns the error from the enclosing
// function (converted to its error type where that type is constructible from it).
#define VQ_TRY(...)                                                          \
  ({                                                                         \
    auto vq_try_result_ = (__VA_ARGS__);                                     \
    if (!vq_try_result_.has_value())                                         \
      return std::unexpected(std::move(vq_try_result_).error());             \
    *std::move(vq_try_result_);                                              \
  })

// The same for steps that yield nothing (std::expected<void, E>).
#define VQ_TRY_VOID(...)                                                     \
  do {                                                                       \
    auto vq_try_result_ = (__VA_ARGS__);                                     \
    if (!vq_try_result_.has_value())                                         \
      return std::unexpected(std::move(vq_try_result_).error());             \
  } while (false)

// An invariant: failing it is a fault, never an error.
#define VQ_ASSERT(condition, ...)                                            \
  do {                                                                       \
    if (!(condition)) [[unlikely]]                                           \
      ::velquarion::fault(__VA_ARGS__);                                      \
  } while (false)
