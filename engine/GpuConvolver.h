// The GPU block convolver: the helper module that carries it, the adapter that
// puts it behind the headphone renderer's block-convolver seam, and the GPU
// path of a stream, which makes it beside the stream and releases it when it
// is no longer wanted.
//
// The plug-in does not link CUDA. Its GPU code lives in the helper module
// (engine/cuda: sonavel_cuda.so beside the plug-in, or the file that
// $SONAVEL_CUDA_MODULE names), which the probe loads through the platform layer
// the first time anything asks for a GPU, once per process and safely from any
// thread. The probe only counts the devices and reads their attributes: it
// creates no context. No module, no driver, no device: no GPU, and the CPU
// convolver does all the work. The helper stays loaded until the process ends
// (a CUDA runtime must not be unloaded under its own exit handlers).
//
// CUDA is touched only when a stream wants it: headphone mode with "CUDA
// Enable" on at a rate the renderer serves (the renderer says so per chunk,
// GpuWant and GpuDrop). A stream that opens wanting it has the probe run in
// its preparation (quick: no context); the device side (context, plans,
// spectra, a warm-up block) is then made on the GPU worker, a thread of the
// engine's own, while the CPU convolver renders the stream from its first
// block; the renderer takes the GPU over at the first block
// boundary after it is ready (GpuForBlock). Whenever the stream stops wanting
// it (the setting, the mode, an engine reset, Close) the renderer lets go at
// once and the worker releases the device side. Making and releasing may take
// their time (a cold context, a busy driver) without ever holding up Open, a
// Write or the DSP thread.
//
// Every block waits for the device at most one block's duration at the
// stream's rate. A late block is convolved on the CPU instead and the GPU is
// given up for the stream (the next Open tries again); a failing call prints
// its line ("cudaSafeCall() Runtime API error in file <...>, line N :
// reason." or "cufftSafeCall() CUFFT error in file <...>, line N.") on standard
// error, its block is convolved on the CPU, and the GPU is not used again in
// this process. Neither changes any setting.
//
// Threads: ProbeGpu, GpuDescription and GpuFailed from any thread. GpuWant,
// GpuDrop, GpuForBlock and GpuGiveUp on the DSP thread (or a thread that holds
// the engine while no chunk is processed), where they never allocate, lock or
// wait. StartGpuWorker and StopGpuWorker where the engine is prepared and
// released. A GpuBlockConvolver of one's own (tests, benchmarks) runs on the
// calling thread.
#pragma once

#include <cstdint>

#include "engine/BlockConvolver.h"
#include "engine/cuda/CudaHelper.h"

namespace sn {

// The environment variable that names the helper module instead of the one
// beside the plug-in.
inline constexpr char kCudaModuleEnv[] = "SONAVEL_CUDA_MODULE";
#if defined(_WIN32)
inline constexpr char kCudaModuleName[] = "sonavel_cuda.dll";
#else
inline constexpr char kCudaModuleName[] = "sonavel_cuda.so";
#endif

// Loads the helper and lets it choose a device, the first time only. True when
// a device was chosen.
bool ProbeGpu();
// One line for people: the device chosen and the versions found, or why there
// is no GPU. Probes first.
const char* GpuDescription();
// A GPU call has failed in this process; the GPU is not used again.
bool GpuFailed();

// How long a block may take on the device: one block's duration at `rate`.
int32_t GpuBlockDeadlineMicros(uint32_t rate);

class GpuBlockConvolver final : public IBlockConvolver {
 public:
  GpuBlockConvolver() = default;
  ~GpuBlockConvolver() override { Release(); }
  // The longest responses taken, as the CPU convolver's: 32 partitions.
  static constexpr int MaxTaps() { return SN_CUDA_MAX_PARTITIONS * SN_CUDA_BLOCK; }
  // Fails (false, nothing made) without a device or after a GPU failure; a
  // failure to make the device side counts as a GPU failure. The responses
  // are read during the call only.
  bool Prepare(const BinauralFilterSet& filters) override;
  // Releases the device side, also after a failed or late block.
  void Release() override;
  // Made, and no block has failed or come late since.
  bool Ready() const override { return convolver_ != nullptr && !broken_; }
  // ConvolveBlockWithin against the deadline last set; true when done.
  bool ConvolveBlock(int filterSet, const float* const feeds[kConvolverFeeds], float* earL, float* earR) override;
  // One block, waiting for the device at most `deadlineMicros` (0: the
  // deadline last set):
  // SN_CUDA_DONE with both ears written; SN_CUDA_FAILED after printing the
  // failing call's line (the GPU is then given up for the process), or
  // SN_CUDA_LATE; after either the ears are untouched and the convolver
  // refuses blocks until it is released. `times` (benchmarks) receives each
  // stage's device time. Allocates nothing.
  int32_t ConvolveBlockWithin(int filterSet, const float* const feeds[kConvolverFeeds], float* earL, float* earR,
                              int32_t deadlineMicros, SnCudaStageTimes* times = nullptr);
  // A take-over in the middle of a stream of responses longer than a block:
  // the device's history gets the blocks before this one, `earlier[0 ..
  // count)` oldest first (each five feeds, a null feed silent; only the last
  // P - 1 are used, and fewer than that are preceded by silence), then this
  // block is convolved as by ConvolveBlockWithin; everything within
  // `deadlineMicros` (0: the deadline last set). Results as
  // ConvolveBlockWithin's. Allocates nothing.
  int32_t TakeOverWithin(const float* const (*earlier)[kConvolverFeeds], uint32_t count, int filterSet,
                         const float* const feeds[kConvolverFeeds], float* earL, float* earR,
                         int32_t deadlineMicros);
  void SetDeadlineMicros(int32_t micros) { deadlineMicros_ = micros; }
  // Partitions of a block per response (0 when not made).
  uint32_t Partitions() const { return partitions_; }
  // Device memory the helper module holds (all its convolvers), in bytes; -1
  // when unknown.
  static int64_t DeviceMemoryHeld();
  // Blocks convolved on the device by this convolver.
  uint64_t BlocksConvolved() const { return blocks_; }

  GpuBlockConvolver(const GpuBlockConvolver&) = delete;
  GpuBlockConvolver& operator=(const GpuBlockConvolver&) = delete;

 private:
  // Prints the helper's last error and gives up on the GPU for the process;
  // the device side stays until Release.
  void Fail();
  // What a call to the helper's Convolve returned, acted on (a late block
  // reported, a failure as Fail); `counts` a block of the stream.
  int32_t Finish(int32_t result, int32_t deadlineMicros, bool counts);

  SnCudaConvolver* convolver_ = nullptr;
  bool broken_ = false;
  const float* preparedWith_ = nullptr;
  int preparedTaps_ = 0;
  int preparedSets_ = 0;
  uint32_t partitions_ = 0;
  int32_t deadlineMicros_ = 0;
  uint64_t blocks_ = 0;
};

// ---- The GPU path of the engine's stream.

// Starts the GPU worker (once; allocates) and opens a new stream at `rate`:
// a GPU given up for the previous stream may be tried again.
void StartGpuWorker(uint32_t rate);
// Lets go of the GPU, waits (bounded) for the worker to release it and ends
// the worker. The engine is done with audio.
void StopGpuWorker();
// The stream wants the GPU with these filters: the worker makes the device
// side unless it exists, is being made, has failed or was given up.
void GpuWant(const BinauralFilterSet& filters);
// The stream no longer wants the GPU: the renderer stops using it now and the
// worker releases it.
void GpuDrop();
// At a block boundary: the GPU convolver to use for this block (taking over
// one that became ready, made from the responses last wanted; `tookOver` then
// says so, and a convolver of responses longer than a block needs the blocks
// before this one, TakeOverWithin), or null for the CPU.
GpuBlockConvolver* GpuForBlock(bool* tookOver = nullptr);
// Before responses the GPU was given are freed or replaced (on the thread
// that prepares the engine, never on the audio path): the stream stops
// wanting the GPU, nothing made from them counts as made from any later ones,
// and the worker is given up to `timeoutMs` to finish with them (a device
// side being made from them made and released). True when nothing reads them
// any more; false (a device that hangs) when the caller must keep them alive.
bool GpuLetGoOfResponses(uint32_t timeoutMs);
// How often GpuDrop was called (DSP thread): a change the renderer did not
// cause itself is an engine reset or the mode leaving headphones.
uint32_t GpuDropCount();
// After a block that failed or came late on the GPU: let go of it; after a
// late one, not again for this stream.
void GpuGiveUp(bool late);
// Whether the GPU takes the next block (it is wanted and ready or in use).
bool GpuTakesBlocks();
// Blocks the engine's GPU convolver has convolved in this process.
uint64_t GpuBlocksConvolved();
// Tests and benchmarks: waits up to `timeoutMs` for the worker to finish what
// it was asked (the device side made where wanted and possible, released
// where not); true when it has.
bool GpuSettle(uint32_t timeoutMs);
// Whether the engine's device side exists (made and not yet released).
bool GpuHeld();
// Tests: forgets a GPU failure, so that the process tries the GPU again.
void ForgetGpuFailureForTest();

}  // namespace sn
