// Shared fixtures of the spatial regression tests: error texts of results, ring and complete
// weights, and the backend selections a fit resolves.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "accelerator/operations.h"
#include "spatial_econ/spatial_weights_builder.h"

namespace velquarion::testing {

template <class T>
std::string message(const SpatialEconResult<T>& r) {
  return r ? std::string() : r.error().display();
}

// A ring of n nodes, each linked to both neighbours, row-standardised (every weight 0.5).
inline SpatialWeights ring(std::uint64_t n) {
  std::vector<std::uint64_t> rows, cols;
  std::vector<double> values;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j : {(i + 1) % n, (i + n - 1) % n}) {
      rows.push_back(i);
      cols.push_back(j);
      values.push_back(1.0);
    }
  }
  return *build_spatial_weights(n, n, rows, cols, values, true);
}

// Every node linked to every other, row-standardised: n (n - 1) stored entries.
inline SpatialWeights complete(std::uint64_t n) {
  std::vector<std::uint64_t> rows, cols;
  for (std::uint64_t i = 0; i < n; ++i) {
    for (std::uint64_t j = 0; j < n; ++j) {
      if (i == j) continue;
      rows.push_back(i);
      cols.push_back(j);
    }
  }
  return *build_spatial_weights(n, n, rows, cols, std::vector<double>(rows.size(), 1.0), true);
}

// The selection a fit resolves for `name`.
inline BackendSelection fit_selection(std::string_view name) {
  constexpr std::array operations{AcceleratorOperation::CsrDiffusion, AcceleratorOperation::Affine,
                                  AcceleratorOperation::Dense};
  return *select_backend_for_operations(name, operations);
}

// The software devices this build offers.
inline std::vector<std::string> device_backends() {
  std::vector<std::string> out;
  for (auto& name : available_compute_backends())
    if (name != "cpu") out.push_back(name);
  return out;
}

}  // namespace velquarion::testing
