// The block convolver on the CPU, with the real transforms and the products of
// the kernel back end it is given (kernels/RealFft.h, slots 31 to 33).
//
// Each response is cut into P partitions of 8192 taps (P = 1 for the built-in
// responses, up to kMaxPartitions for a file's), each zero-padded to 16384
// points and transformed once, at Prepare. Per block, each non-silent feed
// (padded to 16384) is transformed forward into a ring of its last P spectra;
// partition p's ear spectra multiply the feed spectrum of p blocks ago and
// are accumulated per ear, and each ear's sum is transformed back once: 5
// forward and 2 inverse transforms at most, and 10 P complex products of 8193
// bins (a uniformly partitioned convolution). Since 8192 + 8192 - 1 values
// fit into 16384, each partition's circular convolution equals the linear
// one, and partition p of block b - p lands on block b and its overlap. The
// transforms are unnormalised: every result is 16384 times the convolution.
// Spectra are held in split form: kBinsPadded real parts, then as many
// imaginary parts.
//
// Back end: the renderer hands it the chunk's kernels (UseKernels) before each
// block, so "SSE2 Enable" and the processor's SSE2 choose its arithmetic as
// they do every other stage's; Prepare computes the filter spectra with the
// kernels in use then. Without kernels it is not ready.
//
// Threads, ownership and alignment as the seam says (engine/BlockConvolver.h);
// all memory is 16-byte aligned and owned by the object. ConvolveBlock never
// allocates. The kernel objects are not owned.
#pragma once

#include "engine/BlockConvolver.h"
#include "kernels/RealFft.h"
#include "kernels/SNBuffer.h"
#include "kernels/SNFn.h"

namespace sn {

class CpuBlockConvolver final : public IBlockConvolver {
 public:
  // The longest responses taken: 32 partitions of a block.
  static constexpr uint32_t kMaxPartitions = 32;
  static constexpr int MaxTaps() { return static_cast<int>(kMaxPartitions * kConvolverBlock); }

  explicit CpuBlockConvolver(CSNFn* kernels = nullptr) : kernels_(kernels) {}
  ~CpuBlockConvolver() override;
  void UseKernels(CSNFn& kernels) { kernels_ = &kernels; }
  const CSNFn* Kernels() const { return kernels_; }
  bool Prepare(const BinauralFilterSet& filters) override;
  void Release() override;
  bool Ready() const override { return ready_; }
  void Reset() override;
  bool ConvolveBlock(int filterSet, const float* const feeds[kConvolverFeeds], float* earL, float* earR) override;
  uint32_t Partitions() const { return partitions_; }

  CpuBlockConvolver(const CpuBlockConvolver&) = delete;
  CpuBlockConvolver& operator=(const CpuBlockConvolver&) = delete;

 private:
  // spectra_[set][feed][ear]: P partitions of 8193 bins each, split, one
  // after the other.
  SNBuffer<float> spectra_[2][kConvolverFeeds][2]{};
  SNBuffer<float> response_{};  // 8192: a partition and its zero tail
  // history_[feed]: the feed's spectra of the last P blocks, a ring; slot
  // `newest_` holds the current block's. silent_[slot][feed]: that spectrum
  // is zero (skipped).
  SNBuffer<float> history_[kConvolverFeeds]{};
  bool silent_[kMaxPartitions][kConvolverFeeds]{};
  uint32_t newest_ = 0;
  uint32_t partitions_ = 0;
  int sets_ = 0;
  SNBuffer<float> sum_[2]{};    // per ear: the accumulated products, split
  RealFftTables fft_{};
  CSNFn* kernels_;
  const float* preparedWith_ = nullptr;
  int preparedTaps_ = 0;
  bool ready_ = false;
};

}  // namespace sn
