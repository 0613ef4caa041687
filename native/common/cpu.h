// What the processor offers beyond the baseline the library is compiled for. Kernels with a vector
// form ask here and keep their scalar form for processors without it.
//
// VELQUARION_CPU, read once, narrows what the kernels may use: "avx2" makes a processor with AVX-512
// take the AVX2 forms, "generic" the scalar ones, so that every form can be run and timed on one
// machine. Any other value, or none, leaves the processor's own. A kernel that times its forms to
// take the fastest (kernel_choice.h) instead takes the widest the named path allows, "avx512" naming
// the processor's widest, so that each path can be forced.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <string_view>

namespace velquarion {

enum class VectorLimit { Generic, Avx2, Unlimited };

inline std::string_view vector_path_text() {
  static const std::string_view name = [] {
    const char* text = std::getenv("VELQUARION_CPU");
    return std::string_view(text ? text : "");
  }();
  return name;
}

inline VectorLimit vector_limit() {
  const std::string_view name = vector_path_text();
  if (name == "generic") return VectorLimit::Generic;
  if (name == "avx2") return VectorLimit::Avx2;
  return VectorLimit::Unlimited;
}

// Whether VELQUARION_CPU names a path ("avx512", "avx2" or "generic").
inline bool vector_path_named() {
  const std::string_view name = vector_path_text();
  return name == "avx512" || name == "avx2" || name == "generic";
}

inline bool processor_has_avx2() {
#if defined(__x86_64__)
  static const bool supported = vector_limit() != VectorLimit::Generic && __builtin_cpu_supports("avx2");
  return supported;
#else
  return false;
#endif
}

inline bool processor_has_avx512() {
#if defined(__x86_64__)
  static const bool supported = vector_limit() == VectorLimit::Unlimited && __builtin_cpu_supports("avx512f");
  return supported;
#else
  return false;
#endif
}

// AVX2 with fused multiply-add, for the kernels compiled for both.
inline bool processor_has_avx2_fma() {
#if defined(__x86_64__)
  static const bool supported = processor_has_avx2() && __builtin_cpu_supports("fma");
  return supported;
#else
  return false;
#endif
}

// AVX-512 with its 128- and 256-bit forms (the masked gathers of narrower index vectors).
inline bool processor_has_avx512vl() {
#if defined(__x86_64__)
  static const bool supported = processor_has_avx512() && __builtin_cpu_supports("avx512vl");
  return supported;
#else
  return false;
#endif
}

// Bytes of one core's L2 cache, read once; 256 KiB where the system does not say. Only for sizing
// work that gives the same bits in any size.
inline std::size_t processor_l2_cache_bytes() {
  static const std::size_t bytes = [] {
#if defined(_SC_LEVEL2_CACHE_SIZE)
    const long reported = sysconf(_SC_LEVEL2_CACHE_SIZE);
    if (reported > 0) return static_cast<std::size_t>(reported);
#endif
    return std::size_t{256} << 10;
  }();
  return bytes;
}

}  // namespace velquarion
