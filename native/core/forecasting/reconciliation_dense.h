// What the reconciliation methods share about the dense layer: when a problem goes to it, the one
// call in 32-bit floats, and the error its failures become. Used by reconciliation.cpp and
// least_squares_reconciliation.cpp only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "accelerator/backend.h"
#include "common/errors.h"
#include "core/forecasting/reconciliation.h"

namespace velquarion {

CoreError reconciliation_backend_error(const AcceleratorError& error);

// The selected backend is not "cpu", horizons × inputs × outputs reaches the accelerated size (an
// overflowing product does), and the inputs × outputs weight table stays within its bound.
bool reconciliation_runs_dense_layer(const BackendSelection& backend, std::uint64_t horizons, std::uint64_t inputs,
                                     std::uint64_t outputs);

// rows (narrowed to 32 bits) times the input-major weight table, zero biases, widened back; nothing
// when a row value, a weight or a product is past the 32-bit range, for the caller's 64-bit path.
Result<std::optional<ForecastMatrix>, CoreError> dense_product_f32(const BackendSelection& backend,
                                                                   const ForecastMatrix& rows,
                                                                   std::span<const float> weights, std::size_t outputs);

}  // namespace velquarion
