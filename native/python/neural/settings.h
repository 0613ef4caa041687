// What the neural classes' constructors share of their settings: the `backend` argument (a name,
// or None for the automatic choice) resolved for the operation or the set of operations a model
// runs, a refusal raised as ValueError "invalid argument: {}" with the compute backend's message.
#pragma once

#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>

#include "accelerator/operations.h"
#include "python/pyerr.h"

namespace velquarion::python {

std::expected<BackendSelection, PyErr> neural_backend_selection(const std::optional<std::string>& name,
                                                                std::span<const AcceleratorOperation> operations);
inline std::expected<BackendSelection, PyErr> neural_backend_selection(
    const std::optional<std::string>& name, std::initializer_list<AcceleratorOperation> operations) {
  return neural_backend_selection(name, std::span(operations.begin(), operations.size()));
}

}  // namespace velquarion::python
