// Helpers of the graph forecaster tests: the display text of a failed result or read, running a
// call on a pool of a given size, and a small valid frame over a directed ring of nodes.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "common/pool.h"
#include "geo_st/graph_frame.h"
#include "json/json.h"

namespace velquarion::testing {

template <class R>
std::string display_of(const R& result) {
  if (result.has_value()) return "<no error>";
  return result.error().display();
}

// The reader's message for a text that should fail, or "<read>".
template <class T>
std::string read_error(std::string_view text) {
  const auto read = read_json<T>(text);
  return read ? "<read>" : read.error().display();
}

template <class F>
auto on_threads(std::size_t threads, F&& work) {
  auto pool = ThreadPoolCache::global().get(threads);
  return (*pool)->install(std::forward<F>(work));
}

// Node i feeds node i + 1 (weight 1 + i) and itself (weight 0.5); targets are phase-shifted waves.
inline GraphTemporalFrame ring_frame(std::size_t nodes, std::size_t steps, std::uint64_t horizon) {
  GraphTemporalFrame frame;
  for (std::size_t i = 0; i < nodes; ++i) frame.node_ids.push_back(std::string("n").append(std::to_string(i)));
  for (std::size_t t = 0; t < steps; ++t) {
    frame.timestamps.push_back(static_cast<std::int64_t>(t));
    std::vector<double> row(nodes);
    for (std::size_t i = 0; i < nodes; ++i) {
      row[i] = 10.0 + 3.0 * std::sin(0.4 * static_cast<double>(t) + 0.7 * static_cast<double>(i)) +
               0.1 * static_cast<double>(i * t % 7);
    }
    frame.target.push_back(std::move(row));
  }
  frame.adjacency.indptr.push_back(0);
  for (std::size_t i = 0; i < nodes; ++i) {
    frame.adjacency.indices.push_back(i);
    frame.adjacency.data.push_back(0.5);
    frame.adjacency.indices.push_back((i + 1) % nodes);
    frame.adjacency.data.push_back(1.0 + static_cast<double>(i));
    frame.adjacency.indptr.push_back(frame.adjacency.indices.size());
  }
  frame.horizon = horizon;
  frame.frequency = "5min";
  return frame;
}

}  // namespace velquarion::testing
