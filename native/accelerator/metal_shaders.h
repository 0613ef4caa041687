// The kernel sources of the Metal backend, each compiled at run time into a library by the
// (software) Metal device. Defined next to their host code in the metal_*_kernels files.
#pragma once

#include "accelerator/software/metal_device.h"

namespace velquarion {

extern const metal::KernelSource kMetalAffineSource;
extern const metal::KernelSource kMetalDenseSource;
extern const metal::KernelSource kMetalPairSource;
extern const metal::KernelSource kMetalVectorAddSource;
extern const metal::KernelSource kMetalLayerNormSource;
extern const metal::KernelSource kMetalCsrDiffusionSource;
extern const metal::KernelSource kMetalCsrEdgeGradSource;
extern const metal::KernelSource kMetalCsrSoftmaxSource;
extern const metal::KernelSource kMetalCsrSoftmaxBackwardSource;
extern const metal::KernelSource kMetalAdamwSource;
extern const metal::KernelSource kMetalScalarGraphSource;
extern const metal::KernelSource kMetalScalarGraphTrainingSource;
extern const metal::KernelSource kMetalTanhMlpSource;

}  // namespace velquarion
