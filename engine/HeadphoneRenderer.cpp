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

// One block's convolutions into EarL / EarR: on the GPU once it is ready
// (taken over here, at a block boundary), else on the CPU with the chunk's
// kernels `k`, which also takes a block the GPU fails or does not finish within
// the block's duration (the feeds are still intact and the GPU leaves the ears
// alone, so the stream goes on without a gap). Both give the same ears up to
// the rounding of their transforms.
void ConvolveBlock(CSNFn& k, int set) {
  const float* feeds[kConvolverFeeds];
  for (int f = 0; f < kConvolverFeeds; ++f) feeds[f] = Dsp.ChannelFifo[f].data;
  if (GpuBlockConvolver* gpu = GpuForBlock()) {
    const int32_t r = gpu->ConvolveBlockWithin(set, feeds, Dsp.EarL.data, Dsp.EarR.data, 0);
    if (r == SN_CUDA_DONE) return;
    GpuGiveUp(r == SN_CUDA_LATE);
  }
  Cpu().UseKernels(k);
  Cpu().ConvolveBlock(set, feeds, Dsp.EarL.data, Dsp.EarR.data);
}

}  // namespace

IBlockConvolver& CpuConvolver() { return Cpu(); }

bool GpuPathInUse() { return GpuTakesBlocks(); }

// The GPU is wanted while headphone chunks at a served rate find "CUDA Enable"
// on; the renderer says so at every chunk, before its blocks. A filter file's
// responses stay on the CPU: the GPU worker makes its device side from the
// responses while the stream plays, and a file's may be replaced by the next
// stream's meanwhile.
void FollowGpuSetting(const Config& cfg) {
  const float* table = BinauralTableFor(Dsp.HeadphoneRate);
  if (CfgGet(cfg.CUDAEnable) && table && Dsp.HeadphoneResponses == table)
    GpuWant({table, kBinauralTaps});
  else
    GpuDrop();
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
    file = FileResponses{};
  } else if (file.path != path || file.rate != sampleRate || file.set.taps == 0) {
    ResponseSet loaded;
    status.problem = LoadResponseFile(path, sampleRate, loaded);
    // Also on standard error, for a player without the window or the icon.
    if (!status.problem.empty())
      std::fprintf(stderr, "Sonavel: %s The built-in responses play.\n", status.problem.c_str());
    file = FileResponses{};
    if (status.problem.empty()) {
      file.path = path;
      file.rate = sampleRate;
      file.set = std::move(loaded);
    }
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
  if (Dsp.HeadphoneReady && Dsp.HeadphoneRate == sampleRate && Dsp.HeadphoneResponses == filters.responses)
    return true;
  bool ok = true;
  for (auto& fifo : Dsp.ChannelFifo) ok = fifo.Resize(kHeadphoneBlock, true) && ok;
  ok = Dsp.EarL.Resize(kHeadphoneFft, true) && ok;
  ok = Dsp.EarR.Resize(kHeadphoneFft, true) && ok;
  ok = Dsp.HeadphoneTail.Resize(kHeadphoneBlock, true) && ok;
  ok = Dsp.HeadphoneOut.Reserve(kHeadphoneBlock) && ok;
  Cpu().UseKernels(CSNLib::ActiveKernels());
  ok = ok && Cpu().Prepare(filters);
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
  File() = FileResponses{};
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
