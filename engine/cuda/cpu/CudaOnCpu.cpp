// The CPU stand-in for the CUDA runtime and cuFFT (engine/cuda/cpu/CudaOnCpu.h).
//
// Every call first counts itself and fails when it is the one the control
// table named; then it checks its arguments as strictly as the helper's use
// needs (an unknown pointer, stream, event or plan is an error, as a device's
// runtime would report it), then does its work at once.
#include "engine/cuda/cpu/CudaOnCpu.h"

#include <cuda_runtime.h>
#include <cufft.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <map>
#include <set>
#include <thread>

#include "kernels/RealFft.h"
#include "kernels/SNFn.h"

// An object only so that each stream has its own address for g_streams to track; work runs at
// once, so a stream holds no queue.
struct CUstream_st {
  int unused = 0;
};

// `complete` is what cudaEventQuery reports and is set at record time to the opposite of g_hang;
// `at` is the record time that cudaEventElapsedTime subtracts.
struct CUevent_st {
  bool complete = false;
  std::chrono::steady_clock::time_point at{};
};

namespace sncpu {

// These are plain process-wide globals standing in for a device's per-thread built-ins, so every
// thread that uses them shares them.
dim3 threadIdx, blockIdx, blockDim, gridDim;

namespace {

// This is the only transform length cufftPlan1d accepts. A real transform of it has kN / 2 + 1
// bins, so 16384 gives 8193.
constexpr int kN = 16384;
constexpr int kBins = kN / 2 + 1;
constexpr size_t kAlign = 256;  // as cudaMalloc aligns
// Handles are slot + 1, so valid handles run from 1 to 16. A seventeenth live plan makes
// cufftPlan1d return CUFFT_ALLOC_FAILED.
constexpr int kMaxPlans = 16;

// g_calls counts every call that passes through Injected. g_failCall holds the 1-based number of
// the call to fail; 0 never matches, because counting starts at 1.
std::atomic<int64_t> g_calls{0};
std::atomic<int64_t> g_failCall{0};
// While set, recorded events never complete.
std::atomic<bool> g_hang{false};
// This is the device count reported to callers. At 0, cudaGetDeviceCount fails with
// cudaErrorNoDevice, and every device index is invalid.
std::atomic<int32_t> g_devices{1};
// Counts allocations, streams, events and plans made and not yet released.
std::atomic<int64_t> g_live{0};
// Set by the first call that needs a context and never cleared in this file.
std::atomic<bool> g_context{false};
std::atomic<int64_t> g_misuses{0};
// Each counted call sleeps this many microseconds before it is counted.
std::atomic<int32_t> g_slowMicros{0};
// Holds the name of the call that was made to fail, truncated to 63 characters. FailCall clears it
// when a new failure is armed.
char g_failedCall[64] = "";
// BeginLaunch sets this when it refuses a launch; cudaGetLastError reads it and resets it.
cudaError_t t_lastError = cudaSuccess;  // one thread at a time, as launches

// What the runtime knows exists: allocations (device and pinned alike, each in
// its own set), streams and events. Touched only when things are made or
// released, never per block.
// Never destroyed, as a device keeps what a failing free left until the
// process ends: what they hold stays reachable.
std::mutex g_lock;
// The maps are keyed by start address, so upper_bound can find the one allocation that might
// contain a given address.
std::map<void*, size_t>& g_device = *new std::map<void*, size_t>;  // start, bytes
std::map<void*, size_t>& g_pinned = *new std::map<void*, size_t>;
std::set<cudaStream_t>& g_streams = *new std::set<cudaStream_t>;
std::set<cudaEvent_t>& g_events = *new std::set<cudaEvent_t>;

// Counts the call; true when it is the one to fail.
bool Injected(const char* name);

// A call that needs a context, as a device's runtime would make one for it.
bool InContext(const char* name) {
  // The flag is set before the injection check, so even a call that is made to fail counts as
  // having made a context.
  g_context.store(true);
  return Injected(name);
}

bool Injected(const char* name) {
  if (const int32_t slow = g_slowMicros.load()) std::this_thread::sleep_for(std::chrono::microseconds(slow));
  // After FailCall(3), the third counted call from then on returns true and records its name;
  // every later call passes again.
  const int64_t n = g_calls.fetch_add(1) + 1;
  if (n != g_failCall.load()) return false;
  std::snprintf(g_failedCall, sizeof g_failedCall, "%s", name);
  return true;
}

// Whether [p, p + bytes) lies within one device allocation; copies and fills
// may start inside one (pitched rows, offsets into a batch).
bool InsideDevice(const void* p, size_t bytes) {
  std::lock_guard<std::mutex> hold(g_lock);
  // upper_bound gives the first allocation that starts after p, so the one before it is the only
  // candidate. For an allocation at A of 100 bytes, p = A + 40 with 60 bytes fits (40 + 60 ≤ 100),
  // while 61 bytes does not.
  auto it = g_device.upper_bound(const_cast<void*>(p));
  if (it == g_device.begin()) return false;
  --it;
  const char* start = static_cast<const char*>(it->first);
  const char* q = static_cast<const char*>(p);
  return q >= start && static_cast<size_t>(q - start) + bytes <= it->second;
}

// re and im are host scratch of kRealFftSplit floats each, reused row by row across the plan's
// batch.
struct Plan {
  cufftType type = CUFFT_R2C;
  int batch = 0;
  sn::RealFftTables fft{};
  float* re = nullptr;
  float* im = nullptr;
};
// Slot i holds the plan of handle i + 1; a null slot is free.
Plan* g_plans[kMaxPlans] = {};

// The transforms of the plans: the scalar kernels' (the kernel objects hold
// no data).
sn::CSNFn& Transforms() {
  // A single static set of scalar kernels performs the transforms for every plan.
  static sn::CSNFnx87 kernels;
  return kernels;
}

// Handle 0, a negative handle, a handle above 16 or a freed slot gives null, which callers report
// as CUFFT_INVALID_PLAN.
Plan* PlanOf(cufftHandle h) { return h >= 1 && h <= kMaxPlans ? g_plans[h - 1] : nullptr; }

}  // namespace

// Returns false when the launch must not run: either an injected failure (cudaErrorLaunchFailure)
// or a stream that was never created or is already destroyed. The null default stream is always
// accepted.
bool BeginLaunch(cudaStream_t s) {
  if (Injected("kernel launch")) {
    t_lastError = cudaErrorLaunchFailure;
    return false;
  }
  if (s != nullptr) {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_streams.count(s)) {
      g_misuses.fetch_add(1);
      t_lastError = cudaErrorInvalidResourceHandle;
      return false;
    }
  }
  return true;
}

}  // namespace sncpu

using namespace sncpu;

namespace {
// A call refused for its arguments.
cudaError_t Misuse(cudaError_t e) {
  // Both overloads pass the error through unchanged and only add to the misuse count, which the
  // control table exposes.
  g_misuses.fetch_add(1);
  return e;
}
cufftResult Misuse(cufftResult r) {
  g_misuses.fetch_add(1);
  return r;
}
}  // namespace

// An injected failure returns cudaErrorLaunchFailure whatever the call is; ENTER_CONTEXT
// additionally marks a context as made.
#define ENTER(name)                                    \
  do {                                                 \
    if (Injected(name)) return cudaErrorLaunchFailure; \
  } while (0)
#define ENTER_CONTEXT(name)                             \
  do {                                                  \
    if (InContext(name)) return cudaErrorLaunchFailure; \
  } while (0)

const char* cudaGetErrorString(cudaError_t e) {
  switch (e) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorInvalidResourceHandle: return "invalid resource handle";
    case cudaErrorNotReady: return "device not ready";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
  }
  return "unrecognized error code";
}

// The call is itself counted, so an injected failure here returns before the stored error is read
// and leaves that error in place.
cudaError_t cudaGetLastError() {
  ENTER("cudaGetLastError");
  const cudaError_t e = t_lastError;
  t_lastError = cudaSuccess;
  return e;
}

cudaError_t cudaDriverGetVersion(int* version) {
  ENTER("cudaDriverGetVersion");
  if (!version) return Misuse(cudaErrorInvalidValue);
  *version = 13000;
  return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* version) {
  ENTER("cudaRuntimeGetVersion");
  if (!version) return Misuse(cudaErrorInvalidValue);
  *version = 13000;
  return cudaSuccess;
}

// With a count of 0, the count is still written and then cudaErrorNoDevice is returned.
cudaError_t cudaGetDeviceCount(int* count) {
  ENTER("cudaGetDeviceCount");
  if (!count) return Misuse(cudaErrorInvalidValue);
  *count = g_devices.load();
  return *count > 0 ? cudaSuccess : cudaErrorNoDevice;
}

cudaError_t cudaDeviceGetAttribute(int* value, cudaDeviceAttr attr, int device) {
  ENTER("cudaDeviceGetAttribute");
  if (!value) return Misuse(cudaErrorInvalidValue);
  if (device < 0 || device >= g_devices.load()) return Misuse(cudaErrorInvalidDevice);
  *value = attr == cudaDevAttrClockRate ? 1500000 : attr == cudaDevAttrMultiProcessorCount ? 16 : 0;
  return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) {
  ENTER("cudaGetDeviceProperties");
  if (!prop) return Misuse(cudaErrorInvalidValue);
  if (device < 0 || device >= g_devices.load()) return Misuse(cudaErrorInvalidDevice);
  std::memset(prop, 0, sizeof *prop);
  std::snprintf(prop->name, sizeof prop->name, "CPU stand-in for CUDA");
  return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) {
  ENTER_CONTEXT("cudaSetDevice");
  // The context flag is already set, even when the index is refused.
  return device >= 0 && device < g_devices.load() ? cudaSuccess : Misuse(cudaErrorInvalidDevice);
}

namespace {
// Rounds the size up to a multiple of 256 and adds one more 256-byte block, since aligned_alloc
// needs a multiple of the alignment. For example, 1000 bytes becomes 1024 + 256 = 1280, and 0
// bytes becomes 256. The map records the requested size, and InsideDevice checks against that
// size.
cudaError_t Allocate(std::map<void*, size_t>& in, void** p, size_t bytes) {
  if (!p) return Misuse(cudaErrorInvalidValue);
  *p = nullptr;
  void* v = std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign + kAlign);
  if (!v) return cudaErrorMemoryAllocation;
  std::lock_guard<std::mutex> hold(g_lock);
  in.emplace(v, bytes);
  g_live.fetch_add(1);
  *p = v;
  return cudaSuccess;
}

// A null pointer succeeds. A pointer not in this set, including one from the other set, counts as
// a misuse and is not freed.
cudaError_t Free(std::map<void*, size_t>& in, void* p) {
  if (!p) return cudaSuccess;
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!in.erase(p)) return Misuse(cudaErrorInvalidValue);
  }
  g_live.fetch_sub(1);
  std::free(p);
  return cudaSuccess;
}
}  // namespace

cudaError_t cudaMallocBytes(void** p, size_t bytes) {
  ENTER_CONTEXT("cudaMalloc");
  return Allocate(g_device, p, bytes);
}
cudaError_t cudaFree(void* p) {
  ENTER("cudaFree");
  return Free(g_device, p);
}
cudaError_t cudaMallocHostBytes(void** p, size_t bytes) {
  ENTER_CONTEXT("cudaMallocHost");
  return Allocate(g_pinned, p, bytes);
}
cudaError_t cudaFreeHost(void* p) {
  ENTER("cudaFreeHost");
  return Free(g_pinned, p);
}

namespace {
// The null stream is the default stream and is always accepted.
bool StreamOk(cudaStream_t s) {
  if (!s) return true;
  std::lock_guard<std::mutex> hold(g_lock);
  return g_streams.count(s) != 0;
}

// The device side of a copy, `dstBytes` and `srcBytes` long, must lie in
// device memory; the host side must not.
bool SidesOk(void* dst, size_t dstBytes, const void* src, size_t srcBytes, cudaMemcpyKind kind) {
  // Only device-to-device treats both sides as device memory. Host-to-host, and any other kind,
  // requires both sides to lie outside device memory.
  const bool dstDevice = kind == cudaMemcpyHostToDevice || kind == cudaMemcpyDeviceToDevice;
  const bool srcDevice = kind == cudaMemcpyDeviceToHost || kind == cudaMemcpyDeviceToDevice;
  return dst && src && dstDevice == InsideDevice(dst, dstBytes) && srcDevice == InsideDevice(src, srcBytes);
}
}  // namespace

cudaError_t cudaMemsetAsync(void* p, int value, size_t bytes, cudaStream_t s) {
  ENTER("cudaMemsetAsync");
  if (!p || !InsideDevice(p, bytes) || !StreamOk(s)) return Misuse(cudaErrorInvalidValue);
  // The fill happens at once on the calling thread; the stream only has to exist.
  std::memset(p, value, bytes);
  return cudaSuccess;
}

cudaError_t cudaMemset2DAsync(void* p, size_t pitch, int value, size_t width, size_t height, cudaStream_t s) {
  ENTER("cudaMemset2DAsync");
  // The last row ends at (height - 1) × pitch + width. For example, pitch 64, width 40 and height
  // 3 need 168 bytes inside one allocation. A height of 0 is refused.
  if (!p || width > pitch || height == 0 || !InsideDevice(p, (height - 1) * pitch + width) || !StreamOk(s))
    return Misuse(cudaErrorInvalidValue);
  for (size_t r = 0; r < height; ++r) std::memset(static_cast<char*>(p) + r * pitch, value, width);
  return cudaSuccess;
}

cudaError_t cudaMemcpyAsync(void* dst, const void* src, size_t bytes, cudaMemcpyKind kind, cudaStream_t s) {
  ENTER("cudaMemcpyAsync");
  if (!SidesOk(dst, bytes, src, bytes, kind) || !StreamOk(s)) return Misuse(cudaErrorInvalidValue);
  // memmove keeps overlapping device-to-device copies correct.
  std::memmove(dst, src, bytes);
  return cudaSuccess;
}

cudaError_t cudaMemcpy2DAsync(void* dst, size_t dpitch, const void* src, size_t spitch, size_t width, size_t height,
                              cudaMemcpyKind kind, cudaStream_t s) {
  ENTER("cudaMemcpy2DAsync");
  if (width > dpitch || width > spitch || height == 0 ||
      !SidesOk(dst, (height - 1) * dpitch + width, src, (height - 1) * spitch + width, kind) || !StreamOk(s))
    return Misuse(cudaErrorInvalidValue);
  for (size_t r = 0; r < height; ++r)
    std::memmove(static_cast<char*>(dst) + r * dpitch, static_cast<const char*>(src) + r * spitch, width);
  return cudaSuccess;
}

cudaError_t cudaStreamCreateWithFlags(cudaStream_t* s, unsigned) {
  ENTER_CONTEXT("cudaStreamCreateWithFlags");
  if (!s) return Misuse(cudaErrorInvalidValue);
  *s = new (std::nothrow) CUstream_st;
  if (!*s) return cudaErrorMemoryAllocation;
  std::lock_guard<std::mutex> hold(g_lock);
  g_streams.insert(*s);
  g_live.fetch_add(1);
  return cudaSuccess;
}

cudaError_t cudaStreamSynchronize(cudaStream_t s) {
  ENTER("cudaStreamSynchronize");
  // Work runs at once; a hung device is abandoned, not waited for, so that
  // releasing after a late block ends.
  return StreamOk(s) ? cudaSuccess : Misuse(cudaErrorInvalidResourceHandle);
}

cudaError_t cudaStreamDestroy(cudaStream_t s) {
  ENTER("cudaStreamDestroy");
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!s || !g_streams.erase(s)) return Misuse(cudaErrorInvalidResourceHandle);
  }
  g_live.fetch_sub(1);
  delete s;
  return cudaSuccess;
}

namespace {
bool EventOk(cudaEvent_t e) {
  std::lock_guard<std::mutex> hold(g_lock);
  return e && g_events.count(e) != 0;
}
}  // namespace

cudaError_t cudaEventCreate(cudaEvent_t* e) {
  ENTER_CONTEXT("cudaEventCreate");
  if (!e) return Misuse(cudaErrorInvalidValue);
  *e = new (std::nothrow) CUevent_st;
  if (!*e) return cudaErrorMemoryAllocation;
  std::lock_guard<std::mutex> hold(g_lock);
  g_events.insert(*e);
  g_live.fetch_add(1);
  return cudaSuccess;
}

cudaError_t cudaEventRecord(cudaEvent_t e, cudaStream_t s) {
  ENTER("cudaEventRecord");
  if (!EventOk(e) || !StreamOk(s)) return Misuse(cudaErrorInvalidResourceHandle);
  // With g_hang set, the event stays not ready, so a caller polling cudaEventQuery gets
  // cudaErrorNotReady until its own deadline passes.
  e->complete = !g_hang.load();
  e->at = std::chrono::steady_clock::now();
  return cudaSuccess;
}

cudaError_t cudaEventQuery(cudaEvent_t e) {
  ENTER("cudaEventQuery");
  if (!EventOk(e)) return Misuse(cudaErrorInvalidResourceHandle);
  return e->complete ? cudaSuccess : cudaErrorNotReady;
}

cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) {
  ENTER("cudaEventElapsedTime");
  if (!ms || !EventOk(start) || !EventOk(end)) return Misuse(cudaErrorInvalidResourceHandle);
  // Reports cudaErrorNotReady if either event has not completed; this is not counted as a misuse.
  if (!start->complete || !end->complete) return cudaErrorNotReady;
  *ms = std::chrono::duration<float, std::milli>(end->at - start->at).count();
  return cudaSuccess;
}

cudaError_t cudaEventDestroy(cudaEvent_t e) {
  ENTER("cudaEventDestroy");
  {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!e || !g_events.erase(e)) return Misuse(cudaErrorInvalidResourceHandle);
  }
  g_live.fetch_sub(1);
  delete e;
  return cudaSuccess;
}

// ---- cuFFT

#define FFT_ENTER(name)                           \
  do {                                            \
    if (Injected(name)) return CUFFT_EXEC_FAILED; \
  } while (0)

cufftResult cufftGetVersion(int* version) {
  FFT_ENTER("cufftGetVersion");
  if (!version) return Misuse(CUFFT_INVALID_VALUE);
  *version = 12000;
  return CUFFT_SUCCESS;
}

cufftResult cufftPlan1d(cufftHandle* plan, int n, cufftType type, int batch) {
  // The context flag is set before the injection check, as in InContext.
  g_context.store(true);
  FFT_ENTER("cufftPlan1d");
  if (!plan || batch < 1 || (type != CUFFT_R2C && type != CUFFT_C2R)) return Misuse(CUFFT_INVALID_VALUE);
  // Only length 16384 is accepted; any other length is CUFFT_INVALID_SIZE.
  if (n != kN) return Misuse(CUFFT_INVALID_SIZE);
  int slot = 0;
  while (slot < kMaxPlans && g_plans[slot]) ++slot;
  if (slot == kMaxPlans) return CUFFT_ALLOC_FAILED;
  Plan* p = new (std::nothrow) Plan;
  // The scratch size is rounded up to a multiple of 64 for aligned_alloc. If the scratch or the
  // transform tables fail to allocate, everything made so far is freed and the slot stays empty.
  const size_t split = sizeof(float) * sn::kRealFftSplit;
  if (p) {
    p->re = static_cast<float*>(std::aligned_alloc(64, (split + 63) / 64 * 64));
    p->im = static_cast<float*>(std::aligned_alloc(64, (split + 63) / 64 * 64));
  }
  if (!p || !p->re || !p->im || !sn::PrepareRealFft(p->fft)) {
    if (p) {
      std::free(p->re);
      std::free(p->im);
      sn::ReleaseRealFft(p->fft);
    }
    delete p;
    return CUFFT_ALLOC_FAILED;
  }
  p->type = type;
  p->batch = batch;
  g_plans[slot] = p;
  g_live.fetch_add(1);
  *plan = slot + 1;
  return CUFFT_SUCCESS;
}

cufftResult cufftSetStream(cufftHandle plan, cudaStream_t s) {
  FFT_ENTER("cufftSetStream");
  return PlanOf(plan) && StreamOk(s) ? CUFFT_SUCCESS : Misuse(CUFFT_INVALID_PLAN);
}

cufftResult cufftGetSize(cufftHandle plan, size_t* workBytes) {
  FFT_ENTER("cufftGetSize");
  if (!PlanOf(plan)) return Misuse(CUFFT_INVALID_PLAN);
  if (!workBytes) return Misuse(CUFFT_INVALID_VALUE);
  *workBytes = 0;  // the transforms' work arrays live on the host
  return CUFFT_SUCCESS;
}

// Each row: 16384 reals in, whose upper half must be zero (the engine's
// transform takes the padded form only), 8193 complex bins out.
cufftResult cufftExecR2C(cufftHandle plan, cufftReal* in, cufftComplex* out) {
  FFT_ENTER("cufftExecR2C");
  Plan* p = PlanOf(plan);
  if (!p || p->type != CUFFT_R2C) return Misuse(CUFFT_INVALID_PLAN);
  const size_t rows = static_cast<size_t>(p->batch);
  if (!in || !out || !InsideDevice(in, rows * kN * sizeof(float)) ||
      !InsideDevice(out, rows * kBins * sizeof(cufftComplex)))
    return Misuse(CUFFT_INVALID_VALUE);
  // Every row is checked before any row is transformed, so refused input leaves `out` untouched.
  for (int b = 0; b < p->batch; ++b) {
    const float* x = in + static_cast<size_t>(b) * kN;
    for (int i = kN / 2; i < kN; ++i)
      if (x[i] != 0.0f) return Misuse(CUFFT_INVALID_VALUE);
  }
  for (int b = 0; b < p->batch; ++b) {
    // Each row goes through the split re/im scratch and is then interleaved into 8193 cufftComplex
    // bins.
    Transforms().RealFftForward(p->fft, in + static_cast<size_t>(b) * kN, p->re, p->im);
    cufftComplex* y = out + static_cast<size_t>(b) * kBins;
    for (int k = 0; k < kBins; ++k) y[k] = cufftComplex{p->re[k], p->im[k]};
  }
  return CUFFT_SUCCESS;
}

// Each row: 8193 bins in, 16384 reals out, unnormalised.
cufftResult cufftExecC2R(cufftHandle plan, cufftComplex* in, cufftReal* out) {
  FFT_ENTER("cufftExecC2R");
  Plan* p = PlanOf(plan);
  if (!p || p->type != CUFFT_C2R) return Misuse(CUFFT_INVALID_PLAN);
  const size_t rows = static_cast<size_t>(p->batch);
  if (!in || !out || !InsideDevice(in, rows * kBins * sizeof(cufftComplex)) ||
      !InsideDevice(out, rows * kN * sizeof(float)))
    return Misuse(CUFFT_INVALID_VALUE);
  for (int b = 0; b < p->batch; ++b) {
    const cufftComplex* x = in + static_cast<size_t>(b) * kBins;
    for (int k = 0; k < kBins; ++k) {
      p->re[k] = x[k].x;
      p->im[k] = x[k].y;
    }
    // The bins are split into the scratch and inverted into 16384 reals, with no 1/N scaling.
    Transforms().RealFftInverse(p->fft, p->re, p->im, out + static_cast<size_t>(b) * kN);
  }
  return CUFFT_SUCCESS;
}

cufftResult cufftDestroy(cufftHandle plan) {
  FFT_ENTER("cufftDestroy");
  Plan* p = PlanOf(plan);
  if (!p) return Misuse(CUFFT_INVALID_PLAN);
  // The slot is freed before the plan's memory, so the handle is invalid from now on.
  g_plans[plan - 1] = nullptr;
  std::free(p->re);
  std::free(p->im);
  sn::ReleaseRealFft(p->fft);
  delete p;
  g_live.fetch_sub(1);
  return CUFFT_SUCCESS;
}

// ---- The control table

namespace {
int64_t Calls() { return g_calls.load(); }
// Arming a call clears the previous failed name. FailCall(0) disarms injection and keeps the last
// name readable.
void FailCall(int64_t call) {
  if (call) g_failedCall[0] = '\0';
  g_failCall.store(call);
}
const char* FailedCall() { return g_failedCall; }
void Hang(int32_t on) { g_hang.store(on != 0); }
int64_t LiveObjects() { return g_live.load(); }
void SetDeviceCount(int32_t count) { g_devices.store(count); }
int32_t ContextMade() { return g_context.load() ? 1 : 0; }
int64_t Misuses() { return g_misuses.load(); }
// Negative values become 0, which means no delay.
void SlowCalls(int32_t micros) { g_slowMicros.store(micros > 0 ? micros : 0); }

// Aggregate initialisation is positional, so these functions must follow the member order of
// SnCudaCpuControl.
const SnCudaCpuControl kControl = {Calls,          FailCall,    FailedCall, Hang, LiveObjects,
                                   SetDeviceCount, ContextMade, Misuses,    SlowCalls};
}  // namespace

// Exported with default visibility under a C name, so that a dynamic symbol lookup can find the
// control table.
extern "C" __attribute__((visibility("default"))) const SnCudaCpuControl* sonavelCudaCpuControl(void) {
  return &kControl;
}
