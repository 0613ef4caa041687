// What both halves of the software compute device (standing in for the Metal and WebGPU GPUs) use:
// typed access to device memory, and the invocation executor that runs a kernel once per
// position of a three-dimensional grid, spread over the pool, or one after another in index order
// for kernels whose invocations meet through atomic additions (so their sums come out in one
// fixed order and results stay deterministic).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "common/pool.h"

namespace velquarion::software_gpu {

// Device memory is untyped bytes; shaders read and write 32-bit (or, for opcodes, 8-bit) values
// at element positions.
template <class T>
T load_element(const std::byte* bytes, std::uint64_t byte_offset) {
  T value;
  std::memcpy(&value, bytes + byte_offset, sizeof(T));
  return value;
}

template <class T>
void store_element(std::byte* bytes, std::uint64_t byte_offset, T value) {
  std::memcpy(bytes + byte_offset, &value, sizeof(T));
}

struct Dim3 {
  std::uint32_t x = 1;
  std::uint32_t y = 1;
  std::uint32_t z = 1;

  std::uint64_t count() const { return std::uint64_t{x} * y * z; }
};

// Invocations per pool task: a kernel invocation is small, so tasks take many.
inline constexpr std::uint64_t kInvocationsPerTask = 2048;

// Calls invoke(position) for every position of `grid`, x varying fastest. The invocations look for
// a stop by time (an invocation may cross a whole row of a sparse matrix) and, once the call is stopped, the rest of its run is skipped: a grid can be a
// dispatch of seconds, and a stopped call's outputs are never used (the binding layer fails the
// call however its work ends).
template <class Invoke>
void run_grid(Dim3 grid, bool in_order, Invoke&& invoke) {
  const std::uint64_t total = grid.count();
  const std::uint64_t plane = std::uint64_t{grid.x} * grid.y;
  auto run = [&](std::uint64_t begin, std::uint64_t end) {
    PacedLook look;
    for (std::uint64_t i = begin; i < end; ++i) {
      if (!look()) return;
      const std::uint64_t in_plane = i % plane;
      invoke(Dim3{static_cast<std::uint32_t>(in_plane % grid.x), static_cast<std::uint32_t>(in_plane / grid.x),
                  static_cast<std::uint32_t>(i / plane)});
    }
  };
  if (total == 0) return;
  if (in_order || total <= kInvocationsPerTask) {
    run(0, total);
    return;
  }
  parallel_for_chunks(total, kInvocationsPerTask, run);
}

}  // namespace velquarion::software_gpu
