/* The CPU stand-in for the CUDA runtime and cuFFT: what the GPU helper's source
 * (engine/cuda/SonavelCuda.cu) needs of them, written from that use alone, so
 * that the helper's own code builds with the host compiler and runs in tests on
 * machines without a GPU (sonavel_cuda_cpu.so).
 *
 * It stands in for one device. Device memory is aligned host memory, and
 * pinned host memory the same; a stream runs its work in order at once (so an
 * asynchronous copy is complete when it returns) and an event is complete once
 * recorded; a kernel launch runs the kernel as a loop over its grid (every
 * block, every thread, with blockIdx, threadIdx, blockDim and gridDim set); a
 * cuFFT plan is a batch of the scalar kernels' 16384-point real transforms
 * (kernels/RealFft.h), which take the padded form the helper gives them: the
 * upper half of every real row zero (other input is refused). Pitched copies
 * and fills copy row by row.
 *
 * For tests, the module exports SN_CUDA_CPU_CONTROL_ENTRY, a table that makes any
 * one call fail, makes the device hang (events never complete) and counts what
 * is alive. Plain C so that tests load it through the platform layer.
 *
 * Threads: the helper's calls on one thread at a time (as on a device); the
 * control table from any thread.
 */
#ifndef SONAVEL_ENGINE_CUDA_CPU_CUDAONCPU_H
#define SONAVEL_ENGINE_CUDA_CPU_CUDAONCPU_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define SN_CUDA_CPU_CONTROL_ENTRY "sonavelCudaCpuControl"

typedef struct SnCudaCpuControl {
  /* Runtime and cuFFT calls made since the module loaded (kernel launches
   * count as one call each). */
  int64_t (*Calls)(void);
  /* The call with this number fails (a runtime call with
   * cudaErrorLaunchFailure, a cuFFT call with CUFFT_EXEC_FAILED); 0 for none.
   * A failure injected into a kernel launch is what cudaGetLastError returns.
   * A call that fails so does nothing else (a failing free frees nothing). */
  void (*FailCall)(int64_t call);
  /* The name of the last call that failed by injection; "" when none did. */
  const char* (*FailedCall)(void);
  /* While on, recorded events never complete: a hung device. */
  void (*Hang)(int32_t on);
  /* Device and pinned allocations, streams, events and plans alive. */
  int64_t (*LiveObjects)(void);
  /* Number of devices the runtime reports (1 at load). */
  void (*SetDeviceCount)(int32_t count);
  /* 1 once a call was made that, on a device, needs a context (selecting
   * the device, memory, streams, events, plans). */
  int32_t (*ContextMade)(void);
  /* Calls refused for a bad argument: a pointer, stream, event or plan the
   * runtime never made or already released, a copy out of bounds. The helper
   * makes none, failures or not. */
  int64_t (*Misuses)(void);
  /* Every call takes at least this many microseconds more (0: none): a slow
   * device, or a cold one whose device side takes long to make. */
  void (*SlowCalls)(int32_t micros);
} SnCudaCpuControl;

typedef const SnCudaCpuControl* (*SnCudaCpuControlEntry)(void);

#ifdef __cplusplus
}
#endif

#endif
