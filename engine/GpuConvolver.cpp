#include "engine/GpuConvolver.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/Backend.h"
#include "engine/SNLib.h"
#include "platform/Platform.h"

namespace sn {

namespace {

// The names the error lines give: the engine's own source for making and
// releasing the device side, the back end's renderer for a block.
constexpr char kSiteEngine[] = ".\\SNFn";
constexpr char kSiteScalar[] = ".\\SNFnx87";
constexpr char kSiteSse2[] = ".\\SNFnSSE2";

struct GpuProbe {
  const SnCudaHelper* api = nullptr;
  SnCudaDeviceInfo info{};
  bool usable = false;
  char text[512] = "";
};

std::atomic<bool> g_failed{false};

// The helper's text without its line end.
void SetText(GpuProbe& p, const char* prefix, const std::string& detail) {
  std::string line = prefix + detail;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::snprintf(p.text, sizeof p.text, "%s", line.c_str());
}

void StopGpuWorkerAtExit();

GpuProbe RunProbe() {
  GpuProbe p;
  try {
    std::string path;
    const char* env = std::getenv(kCudaModuleEnv);
    if (env && *env) {
      path = env;
    } else {
      const std::string dir = platform::ModuleDirectory(reinterpret_cast<const void*>(&ProbeGpu));
      if (dir.empty()) {
        SetText(p, "no GPU: ", "the plug-in's directory is unknown");
        return p;
      }
      path = dir + kCudaModuleName;
    }
    platform::Module* module = platform::LoadModule(platform::FromUtf8(path).c_str());
    if (!module) {
      SetText(p, "no GPU helper module: ", platform::ModuleLoadError());
      return p;
    }
    // The helper's runtime tears itself down at exit by handlers registered as
    // it loaded; this one, registered after them, runs before them and lets
    // the GPU worker finish (bounded) what it is doing in the helper.
    std::atexit(&StopGpuWorkerAtExit);
    auto entry = reinterpret_cast<SnCudaHelperEntry>(platform::FindExport(module, SN_CUDA_HELPER_ENTRY));
    const SnCudaHelper* api = entry ? entry() : nullptr;
    if (!api || api->abi != SN_CUDA_HELPER_ABI || !api->Probe || !api->Create || !api->Convolve || !api->Destroy ||
        !api->LastError || !api->DeviceMemoryHeld) {
      SetText(p, "no GPU: ", path + " is not a GPU helper module of this version");
      // Not ours, or not this version: nothing of it has been called but its entry.
      platform::UnloadModule(module);
      return p;
    }
    // From here on the module stays loaded, with or without a device.
    SnCudaDeviceInfo info{};
    const bool found = api->Probe(&info);
    // The runtime may register teardown handlers of its own as it first runs:
    // registered again after them, the worker's stop still runs first.
    std::atexit(&StopGpuWorkerAtExit);
    if (!found) {
      const char* why = api->LastError();
      SetText(p, "no GPU: ", why && *why ? why : "no CUDA device");
      return p;
    }
    p.api = api;
    p.info = info;
    p.usable = true;
    std::snprintf(p.text, sizeof p.text,
                  "%.200s (device %d of %d, %d MHz x %d multiprocessors; driver %d, runtime %d, cuFFT %d)",
                  info.name, info.device, info.deviceCount, info.clockRateKHz / 1000, info.multiProcessors,
                  info.driverVersion, info.runtimeVersion, info.fftVersion);
  } catch (...) {
    p = GpuProbe{};
    std::snprintf(p.text, sizeof p.text, "no GPU: the probe ran out of memory");
  }
  return p;
}

// Set once the probe has run. The worker never runs it: a thread that starts
// the helper's runtime may still be inside it when the process ends, while the
// runtime tears itself down.
std::atomic<bool> g_probed{false};

const GpuProbe& Probe() {
  static const GpuProbe probe = RunProbe();
  g_probed.store(true, std::memory_order_release);
  return probe;
}

const char* BlockSite() {
  return &CSNLib::ActiveKernels() == KernelsOf(BackEnd::Sse2) ? kSiteSse2 : kSiteScalar;
}

}  // namespace

bool ProbeGpu() { return Probe().usable; }

const char* GpuDescription() { return Probe().text; }

bool GpuFailed() { return g_failed.load(std::memory_order_relaxed); }

int32_t GpuBlockDeadlineMicros(uint32_t rate) {
  if (rate == 0) rate = 44100;
  return static_cast<int32_t>(uint64_t{kConvolverBlock} * 1000000u / rate);
}

// The line on standard error goes out through the unbuffered stream, which
// writes without allocating.
void GpuBlockConvolver::Fail() {
  const SnCudaHelper* api = Probe().api;
  const char* line = api ? api->LastError() : nullptr;
  std::fputs(line && *line ? line : "cudaSafeCall() Runtime API error: unknown failure.\n", stderr);
  g_failed.store(true, std::memory_order_relaxed);
  broken_ = true;
}

bool GpuBlockConvolver::Prepare(const BinauralFilterSet& filters) {
  if (Ready() && preparedWith_ == filters.responses && preparedTaps_ == filters.taps && preparedSets_ == filters.sets)
    return true;
  Release();
  if (GpuFailed() || !filters.responses || filters.taps <= 0 || filters.taps > MaxTaps() || filters.sets < 1 ||
      filters.sets > 2)
    return false;
  const GpuProbe& probe = Probe();
  if (!probe.usable) return false;
  convolver_ = probe.api->Create(probe.info.device, filters.responses, filters.taps, filters.sets, kSiteEngine);
  if (!convolver_) {
    Fail();
    broken_ = false;
    return false;
  }
  broken_ = false;
  preparedWith_ = filters.responses;
  preparedTaps_ = filters.taps;
  preparedSets_ = filters.sets;
  partitions_ = static_cast<uint32_t>((filters.taps + kConvolverBlock - 1) / kConvolverBlock);
  if (deadlineMicros_ <= 0) deadlineMicros_ = GpuBlockDeadlineMicros(44100);
  return true;
}

void GpuBlockConvolver::Release() {
  SnCudaConvolver* c = convolver_;
  const bool quiet = broken_;
  convolver_ = nullptr;
  broken_ = false;
  preparedWith_ = nullptr;
  preparedTaps_ = 0;
  preparedSets_ = 0;
  partitions_ = 0;
  if (!c) return;
  const SnCudaHelper* api = Probe().api;
  // After a failure its line has been printed; what releasing then finds
  // broken adds nothing.
  if (api && !api->Destroy(c, kSiteEngine) && !quiet) Fail();
  broken_ = false;
}

bool GpuBlockConvolver::ConvolveBlock(int filterSet, const float* const feeds[kConvolverFeeds], float* earL,
                                      float* earR) {
  return ConvolveBlockWithin(filterSet, feeds, earL, earR, deadlineMicros_) == SN_CUDA_DONE;
}

int32_t GpuBlockConvolver::ConvolveBlockWithin(int filterSet, const float* const feeds[kConvolverFeeds],
                                               float* earL, float* earR, int32_t deadlineMicros,
                                               SnCudaStageTimes* times) {
  if (!Ready() || !earL || !earR) return SN_CUDA_FAILED;
  return Finish(Probe().api->Convolve(convolver_, filterSet ? 1 : 0, feeds, earL, earR, BlockSite(), times,
                                      deadlineMicros > 0 ? deadlineMicros : deadlineMicros_),
                deadlineMicros > 0 ? deadlineMicros : deadlineMicros_, true);
}

int32_t GpuBlockConvolver::TakeOverWithin(const float* const (*earlier)[kConvolverFeeds], uint32_t count,
                                          int filterSet, const float* const feeds[kConvolverFeeds], float* earL,
                                          float* earR, int32_t deadlineMicros) {
  if (!Ready() || !earL || !earR) return SN_CUDA_FAILED;
  if (deadlineMicros <= 0) deadlineMicros = deadlineMicros_;
  const auto start = std::chrono::steady_clock::now();
  // What is left of the deadline, at least a microsecond (0 would mean the
  // deadline last set).
  auto left = [&] {
    const auto used =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return used >= deadlineMicros ? int32_t{1} : static_cast<int32_t>(deadlineMicros - used);
  };
  // The history holds the last P blocks: the P - 1 before this one are handed
  // over (silent where the stream has fewer), which also clears what an
  // earlier turn on the GPU left there.
  const uint32_t before = partitions_ > 0 ? partitions_ - 1 : 0;
  static const float* const kSilent[kConvolverFeeds] = {};
  for (uint32_t i = 0; i < before; ++i) {
    const uint32_t have = count < before ? count : before;
    const float* const* block = i + have >= before ? earlier[count - before + i] : kSilent;
    const int32_t r =
        Finish(Probe().api->Convolve(convolver_, 0, block, nullptr, nullptr, BlockSite(), nullptr, left()),
               deadlineMicros, false);
    if (r != SN_CUDA_DONE) return r;
  }
  return Finish(
      Probe().api->Convolve(convolver_, filterSet ? 1 : 0, feeds, earL, earR, BlockSite(), nullptr, left()),
      deadlineMicros, true);
}

int32_t GpuBlockConvolver::Finish(int32_t r, int32_t deadlineMicros, bool counts) {
  if (r == SN_CUDA_DONE) {
    if (counts) ++blocks_;
    return r;
  }
  if (r == SN_CUDA_LATE) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "GPU block not done within %d ms: convolved on the CPU; the GPU is given up for this stream.\n",
                  static_cast<int>(deadlineMicros / 1000));
    std::fputs(line, stderr);
    broken_ = true;
    return r;
  }
  Fail();
  return SN_CUDA_FAILED;
}

int64_t GpuBlockConvolver::DeviceMemoryHeld() {
  const GpuProbe& probe = Probe();
  int64_t bytes = -1;
  if (!probe.api || !probe.api->DeviceMemoryHeld(&bytes)) return -1;
  return bytes;
}

// ---- The stream's GPU path.
//
// One convolver, owned by turns, as g_state says: by the worker while it is
// made (Making) or released (Releasing), by nobody while it waits (Ready), by
// the DSP thread while it convolves (InUse). The DSP thread only moves Ready to
// InUse (taking over at a block boundary) and InUse back to Ready (letting go);
// the worker moves None to Making to Ready or None, and Ready to Releasing to
// None. What the stream wants (g_want) is set by the DSP thread, and every
// change wakes the worker, which brings the convolver in line with it.
//
// The responses wanted are published as a generation: g_filters* under the
// sequence g_filtersSeq (odd while they are written), whose every change of
// responses, taps or sets, and every GpuLetGoOfResponses, is a new generation
// (g_wantGen). The worker records the generation it made the convolver from
// (g_madeGen); a convolver of another generation is never taken over and is
// released and made again. So responses freed and others allocated at the
// same address never pass for each other.

namespace {

enum GpuState : int32_t { kNone, kMaking, kReady, kInUse, kReleasing };

std::atomic<int32_t> g_state{kNone};
std::atomic<bool> g_want{false};
std::atomic<bool> g_givenUp{false};  // a late block: not again for this stream
std::atomic<bool> g_quit{false};
std::atomic<uint32_t> g_filtersSeq{0};
std::atomic<const float*> g_responses{nullptr};
std::atomic<int32_t> g_taps{0};
std::atomic<int32_t> g_sets{0};
std::atomic<uint32_t> g_wantGen{1};
std::atomic<uint32_t> g_madeGen{0};
// GpuDrop calls, for the renderer to tell a drop it did not ask for (an
// engine reset, the mode leaving headphones).
std::atomic<uint32_t> g_drops{0};
// Workers started and not yet ended (one detached after a hang may linger).
std::atomic<int32_t> g_running{0};
std::atomic<int32_t> g_deadline{0};
// Wake-ups asked for and those the worker has acted on.
std::atomic<uint32_t> g_asked{0};
std::atomic<uint32_t> g_done{0};
platform::Event* g_wake = nullptr;
platform::Thread* g_worker = nullptr;

// In static storage, made at the first call without allocating and never
// destroyed (the engine stops the worker, whatever the order of static
// destruction).
GpuBlockConvolver& Engine() {
  alignas(GpuBlockConvolver) static unsigned char storage[sizeof(GpuBlockConvolver)];
  static GpuBlockConvolver* const convolver = new (storage) GpuBlockConvolver;
  return *convolver;
}

bool Allowed() { return !GpuFailed() && !g_givenUp.load(std::memory_order_relaxed); }

void Wake() {
  if (!g_wake) return;
  g_asked.fetch_add(1, std::memory_order_acq_rel);
  platform::SignalEvent(g_wake);
}

// The responses wanted and their generation, read whole.
struct Wanted {
  BinauralFilterSet filters{nullptr, 0, 2};
  uint32_t gen = 0;
};
Wanted ReadWanted() {
  for (;;) {
    const uint32_t seq = g_filtersSeq.load(std::memory_order_acquire);
    if (seq & 1) {
      std::this_thread::yield();
      continue;
    }
    Wanted w;
    w.filters.responses = g_responses.load(std::memory_order_acquire);
    w.filters.taps = g_taps.load(std::memory_order_acquire);
    w.filters.sets = g_sets.load(std::memory_order_acquire);
    w.gen = g_wantGen.load(std::memory_order_acquire);
    std::atomic_thread_fence(std::memory_order_acquire);
    if (g_filtersSeq.load(std::memory_order_relaxed) == seq) return w;
  }
}

// Brings the convolver in line with what the stream wants.
void Reconcile() {
  for (;;) {
    const int32_t s = g_state.load(std::memory_order_acquire);
    const bool want = g_want.load(std::memory_order_acquire) && Allowed() && !g_quit.load();
    if (s == kNone && want) {
      g_state.store(kMaking, std::memory_order_relaxed);
      GpuBlockConvolver& conv = Engine();
      conv.SetDeadlineMicros(g_deadline.load(std::memory_order_relaxed));
      const Wanted w = ReadWanted();
      // The responses are read here only; GpuLetGoOfResponses waits for this
      // before they are freed.
      const bool ok = conv.Prepare(w.filters);
      g_madeGen.store(w.gen, std::memory_order_relaxed);
      g_state.store(ok ? kReady : kNone, std::memory_order_release);
      if (!ok) return;  // no device, or a failure: asked again only by a change
      continue;
    }
    const bool stale = g_madeGen.load(std::memory_order_relaxed) != g_wantGen.load(std::memory_order_acquire);
    if (s == kReady && (!want || stale)) {
      int32_t expect = kReady;
      if (!g_state.compare_exchange_strong(expect, kReleasing, std::memory_order_acq_rel)) continue;
      Engine().Release();
      g_state.store(kNone, std::memory_order_release);
      continue;
    }
    return;
  }
}

uint32_t Worker(void*) {
  struct Running {
    ~Running() { g_running.fetch_sub(1); }
  } running;
  for (;;) {
    const uint32_t seen = g_asked.load(std::memory_order_acquire);
    try {
      Reconcile();
    } catch (...) {
      // Nothing here throws on purpose; the worker must not end the process.
    }
    g_done.store(seen, std::memory_order_release);
    if (g_quit.load()) break;
    platform::WaitEvent(g_wake, platform::kInfinite);
  }
  return 0;
}

}  // namespace

void StartGpuWorker(uint32_t rate) {
  g_deadline.store(GpuBlockDeadlineMicros(rate), std::memory_order_relaxed);
  g_givenUp.store(false, std::memory_order_relaxed);
#if defined(_WIN32)
  // No GPU path on Windows (no helper is built for it), so no worker: a
  // running thread would keep the plug-in loaded after the player frees it.
  return;
#endif
  if (g_worker) return;
  g_quit.store(false);
  if (!g_wake) g_wake = platform::NewEvent();
  if (g_wake) {
    g_running.fetch_add(1);
    g_worker = platform::StartThread(&Worker, nullptr);
    if (!g_worker) g_running.fetch_sub(1);
  }
}

namespace {
void StopGpuWorkerAtExit() { StopGpuWorker(); }
}  // namespace

void StopGpuWorker() {
  if (!g_worker) return;
  GpuDrop();
  g_quit.store(true);
  Wake();
  // A device that hangs in its release keeps its thread, not the engine.
  if (platform::JoinThread(g_worker, 5000)) {
    platform::CloseThread(g_worker);
    g_worker = nullptr;
    return;
  }
  platform::CloseThread(g_worker);
  g_worker = nullptr;
  g_wake = nullptr;  // the detached worker may still wait on it
}

void GpuWant(const BinauralFilterSet& filters) {
  // Without a probe run (the stream was prepared without wanting the GPU) it
  // is tried at the next stream's preparation, not made by the worker now.
  if (!Allowed() || !g_worker || !g_probed.load(std::memory_order_acquire) || !ProbeGpu()) {
    GpuDrop();
    return;
  }
  if (!filters.responses || filters.taps <= 0) {
    GpuDrop();
    return;
  }
  bool changed = false;
  if (g_responses.load(std::memory_order_relaxed) != filters.responses ||
      g_taps.load(std::memory_order_relaxed) != filters.taps || g_sets.load(std::memory_order_relaxed) != filters.sets) {
    // Written by this thread only; the worker reads them whole (ReadWanted).
    g_filtersSeq.fetch_add(1, std::memory_order_acq_rel);
    g_responses.store(filters.responses, std::memory_order_release);
    g_taps.store(filters.taps, std::memory_order_release);
    g_sets.store(filters.sets, std::memory_order_release);
    g_wantGen.fetch_add(1, std::memory_order_acq_rel);
    g_filtersSeq.fetch_add(1, std::memory_order_release);
    changed = true;
  }
  if (!g_want.exchange(true, std::memory_order_acq_rel) || changed) Wake();
}

bool GpuLetGoOfResponses(uint32_t timeoutMs) {
  GpuDrop();
  // Nothing made before counts as made with the responses given after.
  g_filtersSeq.fetch_add(1, std::memory_order_acq_rel);
  g_responses.store(nullptr, std::memory_order_release);
  g_taps.store(0, std::memory_order_release);
  g_wantGen.fetch_add(1, std::memory_order_acq_rel);
  g_filtersSeq.fetch_add(1, std::memory_order_release);
  Wake();
  for (uint32_t waited = 0;; ++waited) {
    const int32_t s = g_state.load(std::memory_order_acquire);
    const bool idle = s == kNone || s == kReady;
    // A worker that lingers after StopGpuWorker gave up on it may still be
    // making a device side from them.
    const bool settled = g_worker ? g_done.load(std::memory_order_acquire) == g_asked.load(std::memory_order_acquire)
                                  : g_running.load() == 0;
    if (idle && settled) return true;
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

uint32_t GpuDropCount() { return g_drops.load(std::memory_order_relaxed); }

void GpuDrop() {
  g_drops.fetch_add(1, std::memory_order_relaxed);
  int32_t expect = kInUse;
  const bool wasInUse = g_state.compare_exchange_strong(expect, kReady, std::memory_order_acq_rel);
  if (g_want.exchange(false, std::memory_order_acq_rel) || wasInUse) Wake();
}

GpuBlockConvolver* GpuForBlock(bool* tookOver) {
  if (tookOver) *tookOver = false;
  if (!g_want.load(std::memory_order_acquire)) return nullptr;
  int32_t s = g_state.load(std::memory_order_acquire);
  if (s == kReady) {
    if (!g_state.compare_exchange_strong(s, kInUse, std::memory_order_acq_rel)) return nullptr;
    if (tookOver) *tookOver = true;
    s = kInUse;
  }
  if (s != kInUse) return nullptr;
  if (g_madeGen.load(std::memory_order_relaxed) != g_wantGen.load(std::memory_order_acquire)) {
    // Made from other responses: let go; the worker makes it again.
    if (tookOver) *tookOver = false;
    g_state.store(kReady, std::memory_order_release);
    Wake();
    return nullptr;
  }
  if (Engine().Ready()) return &Engine();
  GpuDrop();
  return nullptr;
}

void GpuGiveUp(bool late) {
  if (late) g_givenUp.store(true, std::memory_order_relaxed);
  GpuDrop();
}

bool GpuTakesBlocks() {
  const int32_t s = g_state.load(std::memory_order_acquire);
  return g_want.load(std::memory_order_acquire) && Allowed() && (s == kReady || s == kInUse);
}

uint64_t GpuBlocksConvolved() { return Engine().BlocksConvolved(); }

bool GpuSettle(uint32_t timeoutMs) {
  for (uint32_t waited = 0;; ++waited) {
    if (!g_worker || g_done.load(std::memory_order_acquire) == g_asked.load(std::memory_order_acquire)) return true;
    if (waited >= timeoutMs) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void ForgetGpuFailureForTest() {
  g_failed.store(false);
  g_givenUp.store(false);
}

bool GpuHeld() {
  const int32_t s = g_state.load(std::memory_order_acquire);
  return s != kNone;
}

}  // namespace sn
