// The neural classes' backend resolution.
#include "python/neural/settings.h"

#include <span>
#include <string_view>

#include "python/errors_to_pyerr.h"

namespace velquarion::python {

std::expected<BackendSelection, PyErr> neural_backend_selection(const std::optional<std::string>& name,
                                                                std::span<const AcceleratorOperation> operations) {
  const std::optional<std::string_view> requested = name ? std::optional<std::string_view>(*name) : std::nullopt;
  // One operation takes the single-operation resolution, whose refusal names that operation.
  auto selection = operations.size() == 1 ? select_backend_for_operation(requested, operations.front())
                                          : select_backend_for_operations(requested, operations);
  if (!selection) return std::unexpected(neural_invalid_argument_to_pyerr(selection.error().message()));
  return *std::move(selection);
}

}  // namespace velquarion::python
