// cuFFT as the GPU helper uses it, standing in on the CPU
// (engine/cuda/cpu/CudaOnCpu.h). Only for the helper's host build.
#pragma once

#include <cuda_runtime.h>

typedef float2 cufftComplex;
typedef float cufftReal;
typedef int cufftHandle;

enum cufftResult {
  CUFFT_SUCCESS = 0,
  CUFFT_INVALID_PLAN = 1,
  CUFFT_ALLOC_FAILED = 2,
  CUFFT_INVALID_VALUE = 4,
  CUFFT_EXEC_FAILED = 6,
  CUFFT_INVALID_SIZE = 8,
};

enum cufftType {
  CUFFT_R2C = 0x2a,
  CUFFT_C2R = 0x2c,
};

inline cufftComplex make_cuComplex(float re, float im) { return cufftComplex{re, im}; }

cufftResult cufftGetVersion(int* version);
cufftResult cufftPlan1d(cufftHandle* plan, int n, cufftType type, int batch);
cufftResult cufftSetStream(cufftHandle plan, cudaStream_t s);
cufftResult cufftGetSize(cufftHandle plan, size_t* workBytes);
cufftResult cufftExecR2C(cufftHandle plan, cufftReal* in, cufftComplex* out);
cufftResult cufftExecC2R(cufftHandle plan, cufftComplex* in, cufftReal* out);
cufftResult cufftDestroy(cufftHandle plan);
