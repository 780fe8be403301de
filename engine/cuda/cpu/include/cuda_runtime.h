// The CUDA runtime as the GPU helper uses it, standing in on the CPU
// (engine/cuda/cpu/CudaOnCpu.h). Only for the helper's host build.
#pragma once

#include <cstddef>
#include <cstdint>

#define __global__
#define __host__
#define __device__

enum cudaError_t {
  cudaSuccess = 0,
  cudaErrorInvalidValue = 1,
  cudaErrorMemoryAllocation = 2,
  cudaErrorInsufficientDriver = 35,
  cudaErrorNoDevice = 100,
  cudaErrorInvalidDevice = 101,
  cudaErrorInvalidResourceHandle = 400,
  cudaErrorNotReady = 600,
  cudaErrorLaunchFailure = 719,
};

enum cudaMemcpyKind {
  cudaMemcpyHostToHost = 0,
  cudaMemcpyHostToDevice = 1,
  cudaMemcpyDeviceToHost = 2,
  cudaMemcpyDeviceToDevice = 3,
};

enum cudaDeviceAttr {
  cudaDevAttrClockRate = 13,
  cudaDevAttrMultiProcessorCount = 16,
};

#define cudaStreamNonBlocking 0x01

struct CUstream_st;
struct CUevent_st;
typedef CUstream_st* cudaStream_t;
typedef CUevent_st* cudaEvent_t;

struct cudaDeviceProp {
  char name[256];
};

struct dim3 {
  unsigned x = 1, y = 1, z = 1;
};

struct float2 {
  float x, y;
};

// The launch coordinates of the kernel thread the stand-in is running. Plain
// globals, not thread-local: the helper launches from one thread at a time,
// and thread-local storage of a loaded module is allocated at a thread's first
// use, which would be the audio path's first GPU block.
namespace sncpu {
extern dim3 threadIdx, blockIdx, blockDim, gridDim;
}  // namespace sncpu
using sncpu::blockDim;
using sncpu::blockIdx;
using sncpu::gridDim;
using sncpu::threadIdx;

const char* cudaGetErrorString(cudaError_t e);
cudaError_t cudaGetLastError();
cudaError_t cudaDriverGetVersion(int* version);
cudaError_t cudaRuntimeGetVersion(int* version);
cudaError_t cudaGetDeviceCount(int* count);
cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device);
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device);
cudaError_t cudaSetDevice(int device);

cudaError_t cudaMallocBytes(void** p, size_t bytes);
cudaError_t cudaMallocHostBytes(void** p, size_t bytes);
namespace sncpu {
template <typename T>
cudaError_t AllocateTyped(cudaError_t (*allocate)(void**, size_t), T** p, size_t bytes) {
  void* v = nullptr;
  const cudaError_t e = allocate(&v, bytes);
  *p = static_cast<T*>(v);
  return e;
}
}  // namespace sncpu
template <typename T>
cudaError_t cudaMalloc(T** p, size_t bytes) {
  return sncpu::AllocateTyped(cudaMallocBytes, p, bytes);
}
template <typename T>
cudaError_t cudaMallocHost(T** p, size_t bytes) {
  return sncpu::AllocateTyped(cudaMallocHostBytes, p, bytes);
}
cudaError_t cudaFree(void* p);
cudaError_t cudaFreeHost(void* p);

cudaError_t cudaMemsetAsync(void* p, int value, size_t bytes, cudaStream_t s);
cudaError_t cudaMemset2DAsync(void* p, size_t pitch, int value, size_t width, size_t height, cudaStream_t s);
cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind, cudaStream_t s);
cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                              cudaMemcpyKind kind, cudaStream_t s);

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* s, unsigned flags);
cudaError_t cudaStreamSynchronize(cudaStream_t s);
cudaError_t cudaStreamDestroy(cudaStream_t s);

cudaError_t cudaEventCreate(cudaEvent_t* e);
cudaError_t cudaEventRecord(cudaEvent_t e, cudaStream_t s);
cudaError_t cudaEventQuery(cudaEvent_t e);
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end);
cudaError_t cudaEventDestroy(cudaEvent_t e);

namespace sncpu {
// Counts the launch as a call (an injected failure becomes the last error);
// false when it must not run.
bool BeginLaunch(cudaStream_t s);
// A kernel launch: every thread of every block of the grid in turn.
template <typename Kernel, typename... Args>
void Launch(unsigned grid, unsigned threads, cudaStream_t s, Kernel kernel, Args... args) {
  if (!BeginLaunch(s)) return;
  gridDim = dim3{grid, 1, 1};
  blockDim = dim3{threads, 1, 1};
  for (unsigned b = 0; b < grid; ++b)
    for (unsigned t = 0; t < threads; ++t) {
      blockIdx = dim3{b, 1, 1};
      threadIdx = dim3{t, 1, 1};
      kernel(args...);
    }
}
}  // namespace sncpu

#define SN_LAUNCH(kernel, grid, threads, stream, ...) sncpu::Launch((grid), (threads), (stream), kernel, __VA_ARGS__)
