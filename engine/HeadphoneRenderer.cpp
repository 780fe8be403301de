#include "engine/HeadphoneRenderer.h"

#include <cstdio>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "engine/BinauralTable.h"
#include "engine/CpuConvolver.h"
#include "engine/GpuConvolver.h"
#include "engine/ResponseFile.h"
#include "engine/SNLib.h"

namespace sn {

namespace {

// Never destroyed: the engine's destructor (a static object elsewhere, whose
// order of destruction relative to this file's is unknown) releases its memory.
// It lives in the module's own storage, not on the heap, so that unloading the
// module leaves nothing behind.
CpuBlockConvolver& Cpu() {
  alignas(CpuBlockConvolver) static unsigned char storage[sizeof(CpuBlockConvolver)];
  static CpuBlockConvolver* const convolver = new (storage) CpuBlockConvolver;
  return *convolver;
}

// Stores `count` frames from `src` into the feeds at block positions pos,
// pos + 1, ...: lane 0 + 2.235 lane 3, lane 1 + 2.235 lane 3, lane 2, lane 4,
// lane 5. Evaluated in double, rounded to float where stored.
void StoreFeeds(const SNCHUNK_INTCHUNK* src, uint32_t count, uint32_t pos) {
  float* f0 = Dsp.ChannelFifo[0].data + pos;
  float* f1 = Dsp.ChannelFifo[1].data + pos;
  float* f2 = Dsp.ChannelFifo[2].data + pos;
  float* f3 = Dsp.ChannelFifo[3].data + pos;
  float* f4 = Dsp.ChannelFifo[4].data + pos;
  const double lfe = kLfeFoldGain;
  for (uint32_t i = 0; i < count; ++i) {
    const float* l = src[i].lane;
    f0[i] = static_cast<float>(static_cast<double>(l[0]) + lfe * l[3]);
    f1[i] = static_cast<float>(static_cast<double>(l[1]) + lfe * l[3]);
    f2[i] = l[2];
    f3[i] = l[4];
    f4[i] = l[5];
  }
}

// The responses the convolvers were last prepared with (preparation and DSP
// thread).
BinauralFilterSet g_prepared{nullptr, 0, 2};

// Handing responses longer than a block between the CPU and the GPU. Each
// convolver keeps the spectra of the last P blocks it convolved (its history);
// the one that takes a stream over mid-way needs the P - 1 blocks before, which
// the other convolved. So while a stream could go to the GPU with such
// responses, the renderer keeps the feeds of its last P - 1 blocks: the GPU
// taking over is handed them (GpuBlockConvolver::TakeOverWithin, within the
// block's deadline), and the CPU taking a block back from the GPU (a failure,
// a late block, the setting turned off) convolves them again first to rebuild
// its history (at most 31 blocks' work at once, on that one block; nothing is
// waited for). A drop of the GPU the renderer did not cause, an engine reset
// (which clears the CPU's history too) or the mode leaving headphones, empties
// what is kept: the blocks before it are not carried over. DSP thread (the
// memory: preparation).
struct HandOver {
  SNBuffer<float> ring{};  // `slots` blocks of five feeds of kHeadphoneBlock
  uint32_t slots = 0;      // P - 1; 0: nothing kept
  uint32_t next = 0;       // the slot the next block goes to
  uint32_t count = 0;      // blocks kept, the newest `count` before `next`
  bool lastOnGpu = false;  // the last block was convolved on the GPU
  uint32_t drops = 0;      // GpuDropCount() as the renderer last left it
};
HandOver g_handOver{};

float* KeptFeed(uint32_t slot, int feed) {
  return g_handOver.ring.data + (static_cast<size_t>(slot) * kConvolverFeeds + feed) * kHeadphoneBlock;
}

// The i-th block kept, oldest first.
uint32_t KeptSlot(uint32_t i) {
  const HandOver& h = g_handOver;
  return (h.next + h.slots - h.count + i) % h.slots;
}

void KeepBlock(const float* const feeds[kConvolverFeeds]) {
  HandOver& h = g_handOver;
  if (!h.slots) return;
  for (int f = 0; f < kConvolverFeeds; ++f)
    std::memcpy(KeptFeed(h.next, f), feeds[f], kHeadphoneBlock * sizeof(float));
  h.next = h.next + 1 < h.slots ? h.next + 1 : 0;
  if (h.count < h.slots) ++h.count;
}

// At each chunk: a drop the renderer did not cause ends the blocks' history.
void NoticeForeignDrop() {
  HandOver& h = g_handOver;
  if (GpuDropCount() == h.drops) return;
  if (h.lastOnGpu) Cpu().Reset();
  h.count = 0;
  h.next = 0;
  h.lastOnGpu = false;
  h.drops = GpuDropCount();
}

// One block's convolutions into EarL / EarR: on the GPU once it is ready
// (taken over here, at a block boundary), else on the CPU with the chunk's
// kernels `k`, which also takes a block the GPU fails or does not finish within
// the block's duration (the feeds are still intact and the GPU leaves the ears
// alone, so the stream goes on without a gap). Both give the same ears up to
// the rounding of their transforms.
void ConvolveBlock(CSNFn& k, int set) {
  HandOver& h = g_handOver;
  const float* feeds[kConvolverFeeds];
  for (int f = 0; f < kConvolverFeeds; ++f) feeds[f] = Dsp.ChannelFifo[f].data;
  bool tookOver = false;
  if (GpuBlockConvolver* gpu = GpuForBlock(&tookOver)) {
    int32_t r;
    if (gpu->Partitions() > 1 && (tookOver || !h.lastOnGpu)) {
      const float* earlier[CpuBlockConvolver::kMaxPartitions][kConvolverFeeds];
      for (uint32_t i = 0; i < h.count; ++i)
        for (int f = 0; f < kConvolverFeeds; ++f) earlier[i][f] = KeptFeed(KeptSlot(i), f);
      r = gpu->TakeOverWithin(earlier, h.count, set, feeds, Dsp.EarL.data, Dsp.EarR.data, 0);
    } else {
      r = gpu->ConvolveBlockWithin(set, feeds, Dsp.EarL.data, Dsp.EarR.data, 0);
    }
    if (r == SN_CUDA_DONE) {
      h.lastOnGpu = true;
      KeepBlock(feeds);
      return;
    }
    GpuGiveUp(r == SN_CUDA_LATE);
    h.drops = GpuDropCount();
  }
  Cpu().UseKernels(k);
  if (h.lastOnGpu && Cpu().Partitions() > 1) {
    Cpu().Reset();
    for (uint32_t i = 0; i < h.count; ++i) {
      const float* kept[kConvolverFeeds];
      for (int f = 0; f < kConvolverFeeds; ++f) kept[f] = KeptFeed(KeptSlot(i), f);
      Cpu().ConvolveBlock(set, kept, Dsp.EarL.data, Dsp.EarR.data);
    }
  }
  h.lastOnGpu = false;
  Cpu().ConvolveBlock(set, feeds, Dsp.EarL.data, Dsp.EarR.data);
  KeepBlock(feeds);
}

}  // namespace

IBlockConvolver& CpuConvolver() { return Cpu(); }

bool GpuPathInUse() { return GpuTakesBlocks(); }

// The GPU is wanted while headphone chunks at a served rate find "CUDA Enable"
// on; the renderer says so at every chunk, before its blocks. With the
// responses the convolvers hold, a file's or a table; responses longer than a
// block only where the blocks before a hand-over are kept. The worker makes the
// device side from the responses while the stream plays; a file's are replaced
// only at a preparation, after GpuLetGoOfResponses.
void FollowGpuSetting(const Config& cfg) {
  NoticeForeignDrop();
  const BinauralFilterSet& f = g_prepared;
  const bool handOver = f.taps <= static_cast<int>(kConvolverBlock) || g_handOver.slots > 0;
  if (CfgGet(cfg.CUDAEnable) && f.responses && Dsp.HeadphoneResponses == f.responses && handOver)
    GpuWant(f);
  else
    GpuDrop();
  g_handOver.drops = GpuDropCount();
}

namespace {

// The responses of the filter file last loaded (DSP thread, or Open's
// preparation, only), for the path and the rate they were made for.
struct FileResponses {
  std::u16string path;
  uint32_t rate = 0;
  ResponseSet set;
};
FileResponses& File() {
  static FileResponses* const file = new FileResponses;  // lives as long as the process
  return *file;
}

// Responses the GPU worker might still read when they were replaced (a device
// that hung while its side was made from them): kept, not freed, until the
// worker is known to be done with everything.
std::vector<std::vector<float>>& Parked() {
  static auto* const parked = new std::vector<std::vector<float>>;  // lives as long as the process
  return *parked;
}

// How long a preparation waits for the GPU worker to finish with responses
// about to be replaced; a cold device side being made may take longer, and
// the responses are then parked.
constexpr uint32_t kLetGoMs = 1000;

// The stream's responses, and the blocks a hand-over between the CPU and the
// GPU needs where responses longer than a block could go to the GPU in this
// stream (headphones with "CUDA Enable" on and a device; the stream's
// preparation probes then anyway). Preparation only.
void PrepareHandOver(const BinauralFilterSet& filters) {
  HandOver& h = g_handOver;
  g_prepared = filters;
  const uint32_t parts =
      filters.responses ? (static_cast<uint32_t>(filters.taps) + kConvolverBlock - 1) / kConvolverBlock : 0;
  const Config* cfg = Dsp.ActiveConfig.load(std::memory_order_relaxed);
  const bool gpuMay = parts > 1 && cfg && CfgGet(cfg->Mode) == kModeHeadphones && CfgGet(cfg->CUDAEnable) &&
                      !GpuFailed() && ProbeGpu();
  h.slots = gpuMay && h.ring.Resize((parts - 1) * kConvolverFeeds * kHeadphoneBlock) ? parts - 1 : 0;
  if (!h.slots) h.ring.Release();
  h.next = h.count = 0;
  h.lastOnGpu = false;
}

// Replaces the file's responses by `next`, once the GPU is done with the old.
void ReplaceFile(FileResponses& file, FileResponses next, uint32_t waitMs) {
  if (!file.set.responses.empty()) {
    if (GpuLetGoOfResponses(waitMs))
      Parked().clear();
    else
      Parked().push_back(std::move(file.set.responses));
  }
  file = std::move(next);
}

// What the user interface reads about the file: written at preparation,
// read on the user-interface thread.
std::mutex& StatusLock() {
  static std::mutex* const lock = new std::mutex;
  return *lock;
}
HeadphoneFileStatus& Status() {
  static HeadphoneFileStatus* const status = new HeadphoneFileStatus;
  return *status;
}
void Publish(HeadphoneFileStatus s) {
  std::lock_guard<std::mutex> hold(StatusLock());
  Status() = std::move(s);
}

// The last non-zero tap of `count` responses of `taps` each.
uint32_t LastNonZeroTap(const float* responses, int count, uint32_t taps) {
  uint32_t last = 0;
  for (int r = 0; r < count; ++r) {
    const float* x = responses + static_cast<size_t>(r) * taps;
    for (uint32_t i = taps; i-- > last + 1;)
      if (x[i] != 0.0f) {
        last = i;
        break;
      }
  }
  return last;
}

}  // namespace

HeadphoneFileStatus GetHeadphoneFileStatus() {
  std::lock_guard<std::mutex> hold(StatusLock());
  return Status();
}

bool PrepareHeadphones(uint32_t sampleRate) {
  // The filter file of the settings, loaded when its path or the rate is new
  // (a file that failed is tried again at the next stream).
  char16_t pathBuffer[kFilterFileChars] = {};
  if (const Config* cfg = Dsp.ActiveConfig.load(std::memory_order_relaxed)) GetFilterFile(*cfg, pathBuffer);
  const std::u16string path(pathBuffer);
  FileResponses& file = File();
  HeadphoneFileStatus status;
  status.file = path;
  bool reloaded = false;
  if (path.empty()) {
    ReplaceFile(file, FileResponses{}, kLetGoMs);
  } else if (file.path != path || file.rate != sampleRate || file.set.taps == 0) {
    ResponseSet loaded;
    status.problem = LoadResponseFile(path, sampleRate, loaded);
    // Also on standard error, for a player without the window or the icon.
    if (!status.problem.empty())
      std::fprintf(stderr, "Sonavel: %s The built-in responses play.\n", status.problem.c_str());
    FileResponses next;
    if (status.problem.empty()) {
      next.path = path;
      next.rate = sampleRate;
      next.set = std::move(loaded);
    }
    ReplaceFile(file, std::move(next), kLetGoMs);
    reloaded = true;
  }
  const bool useFile = file.set.taps != 0;
  status.inUse = useFile;
  status.truncated = useFile && file.set.truncated;
  Publish(status);

  const float* table = BinauralTableFor(sampleRate);
  if (!useFile && !table) return false;
  const BinauralFilterSet filters = useFile ? BinauralFilterSet{file.set.responses.data(),
                                                                static_cast<int>(file.set.taps), 1}
                                            : BinauralFilterSet{table, kBinauralTaps, 2};
  if (reloaded) {
    // New responses may sit where the old ones were: nothing prepared with
    // those may count as prepared with these.
    Cpu().Release();
    Dsp.HeadphoneReady = 0;
  }
  if (Dsp.HeadphoneReady && Dsp.HeadphoneRate == sampleRate && Dsp.HeadphoneResponses == filters.responses) {
    PrepareHandOver(filters);
    return true;
  }
  bool ok = true;
  for (auto& fifo : Dsp.ChannelFifo) ok = fifo.Resize(kHeadphoneBlock, true) && ok;
  ok = Dsp.EarL.Resize(kHeadphoneFft, true) && ok;
  ok = Dsp.EarR.Resize(kHeadphoneFft, true) && ok;
  ok = Dsp.HeadphoneTail.Resize(kHeadphoneBlock, true) && ok;
  ok = Dsp.HeadphoneOut.Reserve(kHeadphoneBlock) && ok;
  Cpu().UseKernels(CSNLib::ActiveKernels());
  ok = ok && Cpu().Prepare(filters);
  PrepareHandOver(ok ? filters : BinauralFilterSet{nullptr, 0, 2});
  Dsp.HeadphoneTailFrames =
      ok ? LastNonZeroTap(filters.responses, 10 * filters.sets, static_cast<uint32_t>(filters.taps)) : 0;
  Dsp.HeadphoneResponses = ok ? filters.responses : nullptr;
  Dsp.HeadphoneFill.store(0, std::memory_order_relaxed);
  // Short of memory the renderer stays unprepared and passes chunks through;
  // the next stream tries again.
  Dsp.HeadphoneRate = ok ? sampleRate : 0;
  Dsp.HeadphoneReady = ok ? 1 : 0;
  return ok;
}

bool HeadphonesRendering(int sourceChannels) {
  const uint32_t rate = Dsp.K().SampleRate;
  return rate != 0 && Dsp.HeadphoneReady && Dsp.HeadphoneRate == rate &&
         (sourceChannels == 1 || sourceChannels == 2 || sourceChannels == 5 || sourceChannels == 6);
}

uint32_t HeadphoneFramesOwed(uint32_t delayed) {
  const uint32_t fill = Dsp.HeadphoneFill.load(std::memory_order_relaxed);
  if (fill == 0 && delayed == 0) {
    bool silent = true;
    const SNComplex* tail = Dsp.HeadphoneTail.data;
    for (uint32_t i = 0; silent && tail && i < Dsp.HeadphoneTail.count; ++i)
      silent = tail[i].re == 0.0f && tail[i].im == 0.0f;
    if (silent) return 0;
  }
  return fill + delayed + Dsp.HeadphoneTailFrames;
}

void ReleaseHeadphones() {
  StopGpuWorker();
  g_handOver.ring.Release();
  g_handOver.slots = g_handOver.next = g_handOver.count = 0;
  g_handOver.lastOnGpu = false;
  g_prepared = BinauralFilterSet{nullptr, 0, 2};
  Cpu().Release();
  for (auto& fifo : Dsp.ChannelFifo) fifo.Release();
  Dsp.EarL.Release();
  Dsp.EarR.Release();
  Dsp.HeadphoneTail.Release();
  Dsp.HeadphoneOut.Release();
  Dsp.HeadphoneFill.store(0, std::memory_order_relaxed);
  Dsp.HeadphoneReady = 0;
  Dsp.HeadphoneRate = 0;
  Dsp.HeadphoneTailFrames = 0;
  Dsp.HeadphoneResponses = nullptr;
  // The worker has ended (or, hung, been left): nothing more is waited for.
  ReplaceFile(File(), FileResponses{}, 0);
}

void CSNLib::RenderHeadphones(CSNFn& k, int sourceChannels, SNChunk& chunk) {
  const uint32_t rate = Dsp.K().SampleRate;
  if (rate == 0 || !Dsp.HeadphoneReady || Dsp.HeadphoneRate != rate) {
    // No binaural filters for this rate (or no memory for them): the source
    // still reaches both ears, folded down, rather than losing its centre and
    // surrounds.
    FoldToEarsShared(chunk);
    return;
  }

  const Config& cfg = Dsp.Cfg();
  FollowGpuSetting(cfg);
  const int set = CfgGet(cfg.HeadphonesMode) == 0 ? 0 : 1;
  const int32_t decode = set == 0 ? CfgGet(cfg.HeadphonesDecodeMusic) : CfgGet(cfg.HeadphonesDecodeMovie);
  if (sourceChannels == 2 && decode) {
    DecodeActive(k, chunk);
    DelayChannels(k, chunk, false);
  }

  const uint32_t frames = chunk.data ? chunk.count : 0;
  uint32_t fill = Dsp.HeadphoneFill.load(std::memory_order_relaxed);
  if (fill >= kHeadphoneBlock) fill = 0;  // never more than a block's worth is held
  const uint64_t blocks = (static_cast<uint64_t>(frames) + fill) / kHeadphoneBlock;
  const uint32_t emit = static_cast<uint32_t>(blocks * kHeadphoneBlock);

  // Within the reserved block for every chunk the host hands in.
  SNComplex* out = Dsp.HeadphoneOut.Resize(emit);
  if (emit && !out) return;
  uint32_t used = 0;
  for (uint64_t b = 0; b < blocks; ++b) {
    const uint32_t take = kHeadphoneBlock - fill;
    StoreFeeds(chunk.data + used, take, fill);
    used += take;
    fill = 0;
    ConvolveBlock(k, set);
    k.MixHeadphoneBlock(Dsp.EarL.data, Dsp.EarR.data, kHeadphoneGain, Dsp.HeadphoneTail.data,
                        out + b * kHeadphoneBlock);
  }
  StoreFeeds(chunk.data + used, frames - used, fill);
  Dsp.HeadphoneFill.store(fill + (frames - used), std::memory_order_relaxed);

  if (blocks == 0) {
    chunk.count = 0;
    chunk.position = 0;
    return;
  }
  SNCHUNK_INTCHUNK* dst = chunk.Resize(emit);
  if (!dst) return;
  k.WriteHeadphoneFrames(out, emit, dst);
}

}  // namespace sn
