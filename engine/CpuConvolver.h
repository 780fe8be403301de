// The block convolver on the CPU, with the real transforms and the products of
// the kernel back end it is given (kernels/RealFft.h, slots 31 to 33).
//
// Each response is zero-padded to 16384 points and transformed once, at
// Prepare. Per block, each non-silent feed (padded to 16384) is transformed
// forward, its spectrum multiplied by the feed's two ear spectra and
// accumulated per ear, and each ear's sum is transformed back once: 5 forward
// and 2 inverse transforms at most. Since 8192 + 8192 - 1 values fit into 16384,
// the circular convolution equals the linear one. The transforms are
// unnormalised: every result is 16384 times the convolution. Spectra are held
// in split form: kBinsPadded real parts, then as many imaginary parts.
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
  explicit CpuBlockConvolver(CSNFn* kernels = nullptr) : kernels_(kernels) {}
  ~CpuBlockConvolver() override;
  void UseKernels(CSNFn& kernels) { kernels_ = &kernels; }
  const CSNFn* Kernels() const { return kernels_; }
  bool Prepare(const BinauralFilterSet& filters) override;
  void Release() override;
  bool Ready() const override { return ready_; }
  bool ConvolveBlock(int filterSet, const float* const feeds[kConvolverFeeds], float* earL, float* earR) override;

  CpuBlockConvolver(const CpuBlockConvolver&) = delete;
  CpuBlockConvolver& operator=(const CpuBlockConvolver&) = delete;

 private:
  // spectra_[set][feed][ear], 8193 bins each, split.
  SNBuffer<float> spectra_[2][kConvolverFeeds][2]{};
  SNBuffer<float> response_{};  // 8192: a response and its zero tail
  SNBuffer<float> spectrum_{};  // the feed's spectrum, split
  SNBuffer<float> sum_[2]{};    // per ear: the accumulated products, split
  RealFftTables fft_{};
  CSNFn* kernels_;
  const float* preparedWith_ = nullptr;
  int preparedTaps_ = 0;
  bool ready_ = false;
};

}  // namespace sn
