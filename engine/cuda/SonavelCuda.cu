// The GPU helper module: device choice and the headphone renderer's block
// convolver on CUDA and cuFFT, behind the C table of engine/cuda/CudaHelper.h.
//
// One block: the five feeds go to the device in one copy, into rows of 16384
// floats whose upper halves are zero; one batched real-to-complex transform
// gives their five spectra, which enter a ring of the last P blocks' spectra
// (the history; P partitions of 8192 taps per response, 1 for responses of a
// block); the kernel ComplexPointwiseMul multiplies, for each partition p, the
// spectra of the block p blocks ago by partition p's ear spectra and
// accumulates per ear; one batched complex-to-real transform of the two sums
// gives both ears, which come back in one copy. 8192 samples convolved with
// 8192 taps fit into 16384 points, so each partition's circular convolution is
// the linear one, and partition p of block b - p lands on block b and its
// overlap (a uniformly partitioned convolution, as the CPU convolver's). The
// transforms are unnormalised, so every value is 16384 times the convolution.
// The filter spectra are made once, at Create, by the same forward plan, and
// stay on the device.
//
// Everything runs in order on the convolver's own stream; host buffers are
// pinned and made at Create, so a block allocates nothing on the host. A block
// ends with an event on the stream, which the caller's thread polls against the
// deadline it was given: a device that hangs costs one late block, never a
// stalled caller. Every runtime and cuFFT call is checked; a failure is
// described in LastError and reported to the caller, which decides what to do
// (the module never ends the process).
//
// The same source builds twice: with nvcc against CUDA and cuFFT
// (sonavel_cuda.so), and with the host compiler against the CPU stand-in of
// engine/cuda/cpu, whose headers take the place of the toolkit's
// (sonavel_cuda_cpu.so), so that tests run this code everywhere. The kernel's
// body is a host-and-device function for that reason, and its launch goes
// through SN_LAUNCH, which the stand-in runs as a loop over the grid.
#include <cuda_runtime.h>
#include <cufft.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/cuda/CudaHelper.h"

#if defined(_WIN32)
#define SN_CUDA_EXPORT __declspec(dllexport)
#else
#define SN_CUDA_EXPORT __attribute__((visibility("default")))
#endif

namespace {

constexpr int kFeeds = SN_CUDA_FEEDS;
constexpr int kBlock = SN_CUDA_BLOCK;
constexpr int kN = SN_CUDA_OUT;
constexpr int kBins = kN / 2 + 1;
constexpr int kMaxDevices = 64;
constexpr int kMaxParts = SN_CUDA_MAX_PARTITIONS;
constexpr int kThreads = 256;
constexpr int kGrid = (kBins + kThreads - 1) / kThreads;
// How long Create waits for its warm-up block.
constexpr int32_t kCreateWaitMicros = 30000000;

char g_error[512] = "";
// Set by an exit handler registered at the probe, before anything the engine
// releases from its own static destructors: by then the runtime and cuFFT may
// be torn down, and the driver reclaims the device side anyway.
std::atomic<bool> g_exiting{false};

void MarkExiting() { g_exiting.store(true); }

bool CudaOk(cudaError_t e, const char* site, int line) {
  if (e == cudaSuccess) return true;
  std::snprintf(g_error, sizeof g_error, "cudaSafeCall() Runtime API error in file <%s>, line %i : %s.\n",
                site ? site : "?", line, cudaGetErrorString(e));
  return false;
}

bool FftOk(cufftResult r, const char* site, int line) {
  if (r == CUFFT_SUCCESS) return true;
  std::snprintf(g_error, sizeof g_error, "cufftSafeCall() CUFFT error in file <%s>, line %i.\n", site ? site : "?",
                line);
  return false;
}

#define CUDA_OK(call) CudaOk((call), site, __LINE__)
#define FFT_OK(call) FftOk((call), site, __LINE__)

#if !defined(SN_LAUNCH)
#define SN_LAUNCH(kernel, grid, threads, stream, ...) kernel<<<(grid), (threads), 0, (stream)>>>(__VA_ARGS__)
#endif

// Single-precision operations rounded to nearest, never fused into
// multiply-adds: the device's rounded intrinsics, and on the host the plain
// operations of a build that contracts nothing (-ffp-contract=off).
__host__ __device__ inline float AddRn(float a, float b) {
#if defined(__CUDA_ARCH__)
  return __fadd_rn(a, b);
#else
  return a + b;
#endif
}
__host__ __device__ inline float SubRn(float a, float b) {
#if defined(__CUDA_ARCH__)
  return __fsub_rn(a, b);
#else
  return a - b;
#endif
}
__host__ __device__ inline float MulRn(float a, float b) {
#if defined(__CUDA_ARCH__)
  return __fmul_rn(a, b);
#else
  return a * b;
#endif
}

// Bin b of both sums: sums[ear][b] = sum over the partitions p and the feeds
// f of history[slot(p)][f][b] x filters[p][ear][f][b], where slot(p) holds the
// block p blocks before the newest; complex, single precision, partitions and
// feeds in order: per product re = h.re s.re - s.im h.im,
// im = h.re s.im + s.re h.im, then added. The rounded intrinsics keep the
// compiler from fusing them into multiply-adds, so each product and sum rounds
// as the CPU convolver's do.
__host__ __device__ inline void MultiplyAccumulateBin(const cufftComplex* __restrict__ history,
                                                      const cufftComplex* __restrict__ filters,
                                                      cufftComplex* __restrict__ sums, int bins, int parts,
                                                      int newest, int b) {
  float lr = 0.0f, li = 0.0f, rr = 0.0f, ri = 0.0f;
  for (int p = 0; p < parts; ++p) {
    const int slot = newest >= p ? newest - p : newest + parts - p;
    const cufftComplex* spectra = history + static_cast<size_t>(slot) * kFeeds * bins;
    const cufftComplex* h = filters + static_cast<size_t>(p) * 2 * kFeeds * bins;
    for (int f = 0; f < kFeeds; ++f) {
      const cufftComplex s = spectra[f * bins + b];
      const cufftComplex hl = h[f * bins + b];
      const cufftComplex hr = h[(kFeeds + f) * bins + b];
      lr = AddRn(lr, SubRn(MulRn(hl.x, s.x), MulRn(s.y, hl.y)));
      li = AddRn(li, AddRn(MulRn(hl.x, s.y), MulRn(s.x, hl.y)));
      rr = AddRn(rr, SubRn(MulRn(hr.x, s.x), MulRn(s.y, hr.y)));
      ri = AddRn(ri, AddRn(MulRn(hr.x, s.y), MulRn(s.x, hr.y)));
    }
  }
  sums[b] = make_cuComplex(lr, li);
  sums[bins + b] = make_cuComplex(rr, ri);
}

// Every bin, by a grid-stride loop.
__global__ void ComplexPointwiseMul(const cufftComplex* __restrict__ history, const cufftComplex* __restrict__ filters,
                                    cufftComplex* __restrict__ sums, int bins, int parts, int newest) {
  for (int b = blockIdx.x * blockDim.x + threadIdx.x; b < bins; b += gridDim.x * blockDim.x)
    MultiplyAccumulateBin(history, filters, sums, bins, parts, newest, b);
}

// Device memory this module holds, over all convolvers.
std::atomic<int64_t> g_deviceBytes{0};

}  // namespace

struct SnCudaConvolver {
  int device = 0;
  cudaStream_t stream = nullptr;
  bool haveForward = false, haveInverse = false;
  cufftHandle forward = 0;  // five rows of 16384 real to 8193 complex
  cufftHandle inverse = 0;  // two rows of 8193 complex to 16384 real
  int parts = 1;            // partitions of 8192 taps per response
  int sets = 2;
  int newest = 0;           // the history's slot of the last block given
  float* feeds = nullptr;   // device, 5 x 16384, upper halves zero
  cufftComplex* history = nullptr;  // device, [slot][feed] x 8193, parts slots
  cufftComplex* filters = nullptr;  // device, [set][partition][ear][feed] x 8193
  cufftComplex* sums = nullptr;     // device, 2 x 8193
  float* ears = nullptr;            // device, 2 x 16384
  float* hostFeeds = nullptr;       // pinned, 5 x 8192
  float* hostEars = nullptr;        // pinned, 2 x 16384
  cudaEvent_t marks[6] = {};        // stage boundaries; the last one ends a block
  int marksMade = 0;
  int64_t deviceBytes = 0;          // what this convolver holds on the device
};

namespace {

// Releases what exists. With `report`, the first failure is described in
// g_error; otherwise (cleaning up after a failed Create) g_error keeps the
// failure that matters.
bool Release(SnCudaConvolver* c, const char* site, bool report) {
  if (!c) return true;
  bool ok = true;
  if (!g_exiting.load()) {
    char kept[sizeof g_error];
    if (!report) std::memcpy(kept, g_error, sizeof kept);
    ok = CUDA_OK(cudaSetDevice(c->device)) && ok;
    if (c->stream) ok = CUDA_OK(cudaStreamSynchronize(c->stream)) && ok;
    if (c->haveInverse) ok = FFT_OK(cufftDestroy(c->inverse)) && ok;
    if (c->haveForward) ok = FFT_OK(cufftDestroy(c->forward)) && ok;
    void* device[] = {c->feeds, c->history, c->filters, c->sums, c->ears};
    for (void* p : device)
      if (p) ok = CUDA_OK(cudaFree(p)) && ok;
    if (c->hostFeeds) ok = CUDA_OK(cudaFreeHost(c->hostFeeds)) && ok;
    if (c->hostEars) ok = CUDA_OK(cudaFreeHost(c->hostEars)) && ok;
    for (int i = 0; i < c->marksMade; ++i) ok = CUDA_OK(cudaEventDestroy(c->marks[i])) && ok;
    if (c->stream) ok = CUDA_OK(cudaStreamDestroy(c->stream)) && ok;
    if (!report) std::memcpy(g_error, kept, sizeof kept);
  }
  g_deviceBytes.fetch_sub(c->deviceBytes);
  delete c;
  return ok;
}

// cudaMalloc that counts what the convolver holds.
template <typename T>
cudaError_t DeviceAlloc(SnCudaConvolver* c, T** p, size_t bytes) {
  const cudaError_t e = cudaMalloc(p, bytes);
  if (e == cudaSuccess) {
    c->deviceBytes += static_cast<int64_t>(bytes);
    g_deviceBytes.fetch_add(static_cast<int64_t>(bytes));
  }
  return e;
}

// The responses, partition by partition zero-padded to 16384, transformed by
// the forward plan in batches of five (one set, partition and ear) into
// filters[set][partition][ear][feed]. The responses are read only until this
// returns.
bool MakeFilterSpectra(SnCudaConvolver* c, const float* responses, int taps, const char* site) {
  float* padded = nullptr;
  const size_t rowBytes = sizeof(float) * kN;
  const size_t rows = static_cast<size_t>(c->sets) * c->parts * 2 * kFeeds;
  bool ok = CUDA_OK(cudaMalloc(&padded, rows * rowBytes));
  // Held only while the spectra are made.
  if (ok) g_deviceBytes.fetch_add(static_cast<int64_t>(rows * rowBytes));
  ok = ok && CUDA_OK(cudaMemsetAsync(padded, 0, rows * rowBytes, c->stream));
  for (int set = 0; ok && set < c->sets; ++set)
    for (int p = 0; ok && p < c->parts; ++p)
      for (int ear = 0; ok && ear < 2; ++ear)
        for (int feed = 0; ok && feed < kFeeds; ++feed) {
          const int first = p * kBlock;
          const int n = taps - first < kBlock ? taps - first : kBlock;
          const float* r = responses + static_cast<size_t>(set * 10 + feed * 2 + ear) * taps + first;
          float* row = padded + (static_cast<size_t>((set * c->parts + p) * 2 + ear) * kFeeds + feed) * kN;
          ok = CUDA_OK(cudaMemcpyAsync(row, r, sizeof(float) * n, cudaMemcpyHostToDevice, c->stream));
        }
  for (size_t g = 0; ok && g < rows / kFeeds; ++g)
    ok = FFT_OK(cufftExecR2C(c->forward, padded + g * kFeeds * kN, c->filters + g * kFeeds * kBins));
  ok = ok && CUDA_OK(cudaStreamSynchronize(c->stream));
  if (padded) {
    // After a failure, copies already queued may still read the responses:
    // wait for them before freeing (the failure is already reported).
    if (!ok) cudaStreamSynchronize(c->stream);
    ok = CUDA_OK(cudaFree(padded)) && ok;
    g_deviceBytes.fetch_sub(static_cast<int64_t>(rows * rowBytes));
  }
  return ok;
}

// Waits for the last mark of the block, polling it until `deadline`.
int32_t AwaitBlock(SnCudaConvolver* c, std::chrono::steady_clock::time_point deadline, const char* site) {
  for (;;) {
    const cudaError_t e = cudaEventQuery(c->marks[5]);
    if (e == cudaSuccess) return SN_CUDA_DONE;
    if (e != cudaErrorNotReady) return CUDA_OK(e) ? SN_CUDA_DONE : SN_CUDA_FAILED;
    if (std::chrono::steady_clock::now() >= deadline) return SN_CUDA_LATE;
    std::this_thread::yield();
  }
}

// One block through the device, waited for until `deadlineMicros` has passed;
// the two ears end in hostEars, or with `historyOnly` the block only enters
// the history.
int32_t RunBlock(SnCudaConvolver* c, int32_t set, const float* const* feeds, bool historyOnly, const char* site,
                 SnCudaStageTimes* times, int32_t deadlineMicros) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::microseconds(deadlineMicros);
  if (!CUDA_OK(cudaSetDevice(c->device))) return SN_CUDA_FAILED;
  for (int f = 0; f < kFeeds; ++f) {
    float* dst = c->hostFeeds + static_cast<size_t>(f) * kBlock;
    if (feeds && feeds[f])
      std::memcpy(dst, feeds[f], sizeof(float) * kBlock);
    else
      std::memset(dst, 0, sizeof(float) * kBlock);
  }
  auto mark = [&](int i) { return CUDA_OK(cudaEventRecord(c->marks[i], c->stream)); };
  const int useSet = set && c->sets > 1 ? 1 : 0;
  const cufftComplex* filters = c->filters + static_cast<size_t>(useSet) * c->parts * 2 * kFeeds * kBins;
  const int newest = c->newest + 1 < c->parts ? c->newest + 1 : 0;
  cufftComplex* spectra = c->history + static_cast<size_t>(newest) * kFeeds * kBins;
  const size_t row = sizeof(float) * kN;
  const size_t half = sizeof(float) * kBlock;

  bool ok = mark(0);
  ok = ok && CUDA_OK(cudaMemcpy2DAsync(c->feeds, row, c->hostFeeds, half, half, kFeeds, cudaMemcpyHostToDevice,
                                       c->stream));
  // The transform reads the upper halves as zeros; they are kept so whatever
  // the library does with its input.
  ok = ok && CUDA_OK(cudaMemset2DAsync(c->feeds + kBlock, row, 0, half, kFeeds, c->stream));
  ok = ok && mark(1);
  ok = ok && FFT_OK(cufftExecR2C(c->forward, c->feeds, spectra));
  // The slot now holds this block (or, after a failure, nothing the convolver
  // will use again).
  c->newest = newest;
  ok = ok && mark(2);
  if (!historyOnly) {
    if (ok) {
      SN_LAUNCH(ComplexPointwiseMul, kGrid, kThreads, c->stream, c->history, filters, c->sums, kBins, c->parts,
                newest);
      ok = CUDA_OK(cudaGetLastError());
    }
    ok = ok && mark(3);
    ok = ok && FFT_OK(cufftExecC2R(c->inverse, c->sums, c->ears));
    ok = ok && mark(4);
    ok = ok && CUDA_OK(cudaMemcpyAsync(c->hostEars, c->ears, 2 * row, cudaMemcpyDeviceToHost, c->stream));
  }
  ok = ok && mark(5);
  if (!ok) return SN_CUDA_FAILED;
  const int32_t done = AwaitBlock(c, deadline, site);
  if (done != SN_CUDA_DONE || historyOnly) return done;
  if (times) {
    float* out[] = {&times->upload, &times->forward, &times->products, &times->inverse, &times->download};
    for (int i = 0; ok && i < 5; ++i) ok = CUDA_OK(cudaEventElapsedTime(out[i], c->marks[i], c->marks[i + 1]));
  }
  return ok ? SN_CUDA_DONE : SN_CUDA_FAILED;
}

int32_t Convolve(SnCudaConvolver* c, int32_t set, const float* const* feeds, float* earL, float* earR,
                 const char* site, SnCudaStageTimes* times, int32_t deadlineMicros) {
  const bool historyOnly = !earL && !earR;
  if (!c || (!historyOnly && (!earL || !earR))) {
    CUDA_OK(cudaErrorInvalidValue);
    return SN_CUDA_FAILED;
  }
  const int32_t done = RunBlock(c, set, feeds, historyOnly, site, times, deadlineMicros);
  if (done != SN_CUDA_DONE || historyOnly) return done;
  std::memcpy(earL, c->hostEars, sizeof(float) * kN);
  std::memcpy(earR, c->hostEars + kN, sizeof(float) * kN);
  return SN_CUDA_DONE;
}

SnCudaConvolver* Create(int32_t device, const float* responses, int32_t taps, int32_t sets, const char* site) {
  if (!responses || taps <= 0 || taps > kMaxParts * kBlock || sets < 1 || sets > 2) {
    CUDA_OK(cudaErrorInvalidValue);
    return nullptr;
  }
  SnCudaConvolver* c = new (std::nothrow) SnCudaConvolver;
  if (!c) {
    CUDA_OK(cudaErrorMemoryAllocation);
    return nullptr;
  }
  c->device = device;
  c->parts = (taps + kBlock - 1) / kBlock;
  c->sets = sets;
  c->newest = 0;
  const size_t row = sizeof(float) * kN;
  const size_t spectrum = sizeof(cufftComplex) * kBins;
  bool ok = CUDA_OK(cudaSetDevice(device));
  ok = ok && CUDA_OK(cudaStreamCreateWithFlags(&c->stream, cudaStreamNonBlocking));
  ok = ok && CUDA_OK(DeviceAlloc(c, &c->feeds, kFeeds * row));
  const size_t parts = static_cast<size_t>(c->parts);
  ok = ok && CUDA_OK(DeviceAlloc(c, &c->history, parts * kFeeds * spectrum));
  ok = ok && CUDA_OK(DeviceAlloc(c, &c->filters, static_cast<size_t>(sets) * parts * 2 * kFeeds * spectrum));
  ok = ok && CUDA_OK(DeviceAlloc(c, &c->sums, 2 * spectrum));
  ok = ok && CUDA_OK(DeviceAlloc(c, &c->ears, 2 * row));
  ok = ok && CUDA_OK(cudaMemsetAsync(c->feeds, 0, kFeeds * row, c->stream));
  ok = ok && CUDA_OK(cudaMemsetAsync(c->history, 0, parts * kFeeds * spectrum, c->stream));
  ok = ok && CUDA_OK(cudaMallocHost(&c->hostFeeds, sizeof(float) * kFeeds * kBlock));
  ok = ok && CUDA_OK(cudaMallocHost(&c->hostEars, 2 * row));
  // Only an event that was made is counted, so a failed one is never destroyed.
  while (ok && c->marksMade < 6) {
    ok = CUDA_OK(cudaEventCreate(&c->marks[c->marksMade]));
    if (ok) ++c->marksMade;
  }
  if (ok) c->haveForward = FFT_OK(cufftPlan1d(&c->forward, kN, CUFFT_R2C, kFeeds));
  if (c->haveForward) c->haveInverse = FFT_OK(cufftPlan1d(&c->inverse, kN, CUFFT_C2R, 2));
  ok = ok && c->haveForward && c->haveInverse;
  // The transforms' work areas count as held memory too.
  for (cufftHandle* plan : {&c->forward, &c->inverse}) {
    size_t work = 0;
    if (ok) ok = FFT_OK(cufftGetSize(*plan, &work));
    if (ok) {
      c->deviceBytes += static_cast<int64_t>(work);
      g_deviceBytes.fetch_add(static_cast<int64_t>(work));
    }
  }
  ok = ok && FFT_OK(cufftSetStream(c->forward, c->stream));
  ok = ok && FFT_OK(cufftSetStream(c->inverse, c->stream));
  ok = ok && MakeFilterSpectra(c, responses, taps, site);
  // A silent block loads the kernel and the transforms' code now, not at the
  // first block of the stream. Create may take its time: it runs beside the
  // stream, which the CPU renders meanwhile.
  // Its silent spectra enter the history, which is silent already.
  ok = ok && RunBlock(c, 0, nullptr, false, site, nullptr, kCreateWaitMicros) == SN_CUDA_DONE;
  if (!ok) {
    Release(c, site, false);
    return nullptr;
  }
  return c;
}

int32_t Destroy(SnCudaConvolver* c, const char* site) { return Release(c, site, true) ? 1 : 0; }

int32_t Probe(SnCudaDeviceInfo* info) {
  static std::atomic<bool> registered{false};
  if (!registered.exchange(true)) std::atexit(MarkExiting);
  SnCudaDeviceInfo out{};
  out.device = -1;
  const char* site = "probe";
  cudaDriverGetVersion(&out.driverVersion);
  cudaRuntimeGetVersion(&out.runtimeVersion);
  cufftGetVersion(&out.fftVersion);
  int count = 0;
  const cudaError_t e = cudaGetDeviceCount(&count);
  out.deviceCount = e == cudaSuccess && count > 0 ? count : 0;
  if (info) *info = out;
  if (e != cudaSuccess) {
    std::snprintf(g_error, sizeof g_error, "no CUDA device: %s\n", cudaGetErrorString(e));
    return 0;
  }
  if (count <= 0) {
    std::snprintf(g_error, sizeof g_error, "no CUDA device\n");
    return 0;
  }
  if (count > kMaxDevices) count = kMaxDevices;
  SnCudaDeviceScore scores[kMaxDevices] = {};
  for (int i = 0; i < count; ++i) {
    int clock = 0, processors = 0;
    scores[i].usable = cudaDeviceGetAttribute(&clock, cudaDevAttrClockRate, i) == cudaSuccess &&
                       cudaDeviceGetAttribute(&processors, cudaDevAttrMultiProcessorCount, i) == cudaSuccess;
    scores[i].clockRateKHz = clock;
    scores[i].multiProcessors = processors;
  }
  const int best = SnCudaChooseDevice(scores, count);
  if (best < 0) {
    std::snprintf(g_error, sizeof g_error, "no CUDA device: no device's properties could be read\n");
    return 0;
  }
  // The properties come from the driver without a context; the device is made
  // current only when a convolver is created.
  cudaDeviceProp prop{};
  if (!CUDA_OK(cudaGetDeviceProperties(&prop, best))) return 0;
  out.device = best;
  out.clockRateKHz = scores[best].clockRateKHz;
  out.multiProcessors = scores[best].multiProcessors;
  static_assert(sizeof out.name >= sizeof prop.name);
  std::memcpy(out.name, prop.name, sizeof prop.name);
  out.name[sizeof out.name - 1] = '\0';
  if (info) *info = out;
  g_error[0] = '\0';
  return 1;
}

const char* LastError() { return g_error; }

int32_t DeviceMemoryHeld(int64_t* bytes) {
  if (!bytes) return 0;
  *bytes = g_deviceBytes.load();
  return 1;
}

const SnCudaHelper kHelper = {SN_CUDA_HELPER_ABI, Probe, Create, Convolve, Destroy, LastError, DeviceMemoryHeld};

}  // namespace

extern "C" SN_CUDA_EXPORT const SnCudaHelper* sonavelCudaHelper(void) { return &kHelper; }
