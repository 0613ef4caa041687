// What the processor offers beyond the baseline the library is compiled for. Kernels with a vector
// form ask here and keep their scalar form for processors without it.
#pragma once

namespace velquarion {

inline bool processor_has_avx2() {
#if defined(__x86_64__)
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
#else
  return false;
#endif
}

inline bool processor_has_avx512() {
#if defined(__x86_64__)
  static const bool supported = __builtin_cpu_supports("avx512f");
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

}  // namespace velquarion
