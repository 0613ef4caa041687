// Small graphs, feature rows and encoders shared by the GraphSAGE-family tests.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "neural/graphsage/artifact.h"

namespace velquarion::testing {

inline FeatureRows ramp_rows(std::size_t rows, std::size_t width, float step = 0.25f) {
  FeatureRows out(rows, std::vector<float>(width));
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t k = 0; k < width; ++k) out[r][k] = 0.5f + step * static_cast<float>((r * 7 + k * 3) % 11);
  }
  return out;
}

// A ring with chords, in the caller's order, a duplicate and a self edge included.
inline std::vector<SageEdge> ring_edges(std::uint64_t n) {
  std::vector<SageEdge> edges;
  for (std::uint64_t v = 0; v < n; ++v) {
    edges.push_back({v, (v + 1) % n});
    edges.push_back({v, (v + 3) % n});
  }
  edges.push_back({0, 1});
  edges.push_back({2, 2});
  return edges;
}

inline GraphSageConfig small_config(std::vector<std::uint64_t> hidden = {4, 3}, std::uint64_t epochs = 3) {
  GraphSageConfig config;
  config.hidden_dims = std::move(hidden);
  config.epochs = epochs;
  return config;
}

template <class T>
std::string message(const Result<T, NeuralError>& result) {
  return result ? std::string("ok") : result.error().display();
}

}  // namespace velquarion::testing
