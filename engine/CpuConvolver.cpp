#include "engine/CpuConvolver.h"

#include <cstring>

namespace sn {

namespace {

constexpr uint32_t kSplit = kRealFftSplit;  // floats of one half of a split spectrum

// True when all n samples are zero (either sign). Runs of 64 are tested at a
// time, so a busy feed is told after its first run.
bool IsSilent(const float* v, uint32_t n) {
  constexpr uint32_t kRun = 64;
  for (uint32_t start = 0; start < n; start += kRun) {
    const uint32_t end = n - start < kRun ? n : start + kRun;
    uint32_t bits = 0;
    for (uint32_t i = start; i < end; ++i) {
      uint32_t u;
      std::memcpy(&u, v + i, sizeof u);
      bits |= u << 1;
    }
    if (bits) return false;
  }
  return true;
}

}  // namespace

CpuBlockConvolver::~CpuBlockConvolver() { Release(); }

bool CpuBlockConvolver::Prepare(const BinauralFilterSet& filters) {
  if (!kernels_ || !filters.responses || filters.taps <= 0 || filters.taps > static_cast<int>(kConvolverBlock)) {
    Release();
    return false;
  }
  if (ready_ && preparedWith_ == filters.responses && preparedTaps_ == filters.taps) return true;
  const uint32_t taps = static_cast<uint32_t>(filters.taps);

  // Memory first, only what is not there yet: preparing with other filters
  // (the table of another rate) reuses it.
  ready_ = false;
  bool ok = PrepareRealFft(fft_);
  ok = response_.Resize(kConvolverBlock, true) && ok;
  ok = spectrum_.Resize(2 * kSplit) && ok;
  ok = sum_[0].Resize(2 * kSplit) && ok;
  ok = sum_[1].Resize(2 * kSplit) && ok;
  for (auto& set : spectra_)
    for (auto& feed : set)
      for (auto& ear : feed) ok = ear.Resize(2 * kSplit) && ok;
  if (!ok) {
    Release();
    return false;
  }
  for (int set = 0; set < 2; ++set)
    for (int feed = 0; feed < kConvolverFeeds; ++feed)
      for (int ear = 0; ear < 2; ++ear) {
        const float* r = filters.responses + static_cast<size_t>(set * 10 + feed * 2 + ear) * taps;
        std::memcpy(response_.data, r, taps * sizeof(float));
        std::memset(response_.data + taps, 0, (kConvolverBlock - taps) * sizeof(float));
        float* v = spectra_[set][feed][ear].data;
        kernels_->RealFftForward(fft_, response_.data, v, v + kSplit);
      }
  preparedWith_ = filters.responses;
  preparedTaps_ = filters.taps;
  ready_ = true;
  return true;
}

void CpuBlockConvolver::Release() {
  for (auto& set : spectra_)
    for (auto& feed : set)
      for (auto& ear : feed) ear.Release();
  response_.Release();
  spectrum_.Release();
  sum_[0].Release();
  sum_[1].Release();
  ReleaseRealFft(fft_);
  preparedWith_ = nullptr;
  preparedTaps_ = 0;
  ready_ = false;
}

bool CpuBlockConvolver::ConvolveBlock(int filterSet, const float* const feeds[kConvolverFeeds], float* earL,
                                      float* earR) {
  if (!ready_ || !kernels_) return false;
  const int set = filterSet ? 1 : 0;
  std::memset(sum_[0].data, 0, 2 * kSplit * sizeof(float));
  std::memset(sum_[1].data, 0, 2 * kSplit * sizeof(float));
  bool any = false;
  // A silent feed (mono and undecoded stereo sources, unused channels) adds
  // exact zeros: it is skipped without transforms.
  for (int f = 0; f < kConvolverFeeds; ++f) {
    if (!feeds[f] || IsSilent(feeds[f], kConvolverBlock)) continue;
    any = true;
    kernels_->RealFftForward(fft_, feeds[f], spectrum_.data, spectrum_.data + kSplit);
    kernels_->MultiplyAccumulateSpectra(spectra_[set][f][0].data, spectra_[set][f][1].data, spectrum_.data,
                                        sum_[0].data, sum_[1].data, kRealFftBins, kSplit);
  }
  if (!any) {
    std::memset(earL, 0, kConvolverOut * sizeof(float));
    std::memset(earR, 0, kConvolverOut * sizeof(float));
    return true;
  }
  kernels_->RealFftInverse(fft_, sum_[0].data, sum_[0].data + kSplit, earL);
  kernels_->RealFftInverse(fft_, sum_[1].data, sum_[1].data + kSplit, earR);
  return true;
}

}  // namespace sn
