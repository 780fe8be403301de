/*
 * Convolves each block of the feeds with prepared two-ear responses on the CPU by uniform
 * partitions, with every transform and spectrum product done by the kernels object it was given.
 * Prepare transforms each response partition once and keeps the spectra. ConvolveBlock transforms
 * each non-silent feed block into a ring of recent spectra, then multiplies and sums them per ear
 * and transforms each ear back. Reset only marks the whole ring silent; after Release,
 * ConvolveBlock returns false until Prepare succeeds again.
 */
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
    // The last run may be short: for n = 100 the runs cover 0 to 63 and 64 to 99.
    const uint32_t end = n - start < kRun ? n : start + kRun;
    uint32_t bits = 0;
    for (uint32_t i = start; i < end; ++i) {
      uint32_t u;
      std::memcpy(&u, v + i, sizeof u);
      // Shifting out the sign bit makes -0.0 count as zero, while any other nonzero bit pattern
      // marks the run as sound.
      bits |= u << 1;
    }
    if (bits) return false;
  }
  return true;
}

}  // namespace

CpuBlockConvolver::~CpuBlockConvolver() { Release(); }

bool CpuBlockConvolver::Prepare(const BinauralFilterSet& filters) {
  // A rejected input also releases the old state, so the convolver is left not ready.
  if (!kernels_ || !filters.responses || filters.taps <= 0 || filters.taps > MaxTaps() || filters.sets < 1 ||
      filters.sets > 2) {
    Release();
    return false;
  }
  // Filters are recognised by pointer, taps and sets only: the spectra are kept, and only the ring
  // is forgotten.
  if (ready_ && preparedWith_ == filters.responses && preparedTaps_ == filters.taps && sets_ == filters.sets) {
    Reset();
    return true;
  }
  const uint32_t taps = static_cast<uint32_t>(filters.taps);
  // Rounds up, so 10000 taps make two partitions of 8192.
  const uint32_t parts = (taps + kConvolverBlock - 1) / kConvolverBlock;

  // Memory first, only what is not there yet: preparing with other filters
  // of no more partitions (the table of another rate) reuses it.
  ready_ = false;
  bool ok = PrepareRealFft(fft_);
  // Each Resize runs before the && with ok, so every buffer is still attempted after one of them
  // fails.
  ok = response_.Resize(kConvolverBlock, true) && ok;
  ok = sum_[0].Resize(2 * kSplit) && ok;
  ok = sum_[1].Resize(2 * kSplit) && ok;
  for (auto& h : history_) ok = h.Resize(parts * 2 * kSplit) && ok;
  for (int set = 0; set < filters.sets; ++set)
    for (auto& feed : spectra_[set])
      for (auto& ear : feed) ok = ear.Resize(parts * 2 * kSplit) && ok;
  if (!ok) {
    Release();
    return false;
  }
  for (int set = 0; set < filters.sets; ++set)
    for (int feed = 0; feed < kConvolverFeeds; ++feed)
      for (int ear = 0; ear < 2; ++ear) {
        // Responses lie set by set, ten to a set in feed-then-ear order, each one taps long: set
        // 1, feed 2, ear 1 is response 15.
        const float* r = filters.responses + static_cast<size_t>(set * 10 + feed * 2 + ear) * taps;
        for (uint32_t p = 0; p < parts; ++p) {
          const uint32_t first = p * kConvolverBlock;
          const uint32_t n = taps - first < kConvolverBlock ? taps - first : kConvolverBlock;
          std::memcpy(response_.data, r + first, n * sizeof(float));
          // With 10000 taps, the second partition copies 1808 values and zeroes the other 6384.
          std::memset(response_.data + n, 0, (kConvolverBlock - n) * sizeof(float));
          float* v = spectra_[set][feed][ear].data + p * 2 * kSplit;
          kernels_->RealFftForward(fft_, response_.data, v, v + kSplit);
        }
      }
  partitions_ = parts;
  sets_ = filters.sets;
  preparedWith_ = filters.responses;
  preparedTaps_ = filters.taps;
  Reset();
  ready_ = true;
  return true;
}

void CpuBlockConvolver::Reset() {
  for (auto& slot : silent_)
    for (bool& s : slot) s = true;
  newest_ = 0;
}

void CpuBlockConvolver::Release() {
  for (auto& set : spectra_)
    for (auto& feed : set)
      for (auto& ear : feed) ear.Release();
  for (auto& h : history_) h.Release();
  response_.Release();
  sum_[0].Release();
  sum_[1].Release();
  ReleaseRealFft(fft_);
  preparedWith_ = nullptr;
  preparedTaps_ = 0;
  partitions_ = 0;
  sets_ = 0;
  ready_ = false;
}

bool CpuBlockConvolver::ConvolveBlock(int filterSet, const float* const feeds[kConvolverFeeds], float* earL,
                                      float* earR) {
  if (!ready_ || !kernels_) return false;
  // Any nonzero filterSet picks the second set only when two sets were prepared.
  const int set = filterSet && sets_ > 1 ? 1 : 0;
  const uint32_t parts = partitions_;
  // The ring moves on before the new spectra are written; with one partition, newest_ stays 0.
  newest_ = newest_ + 1 < parts ? newest_ + 1 : 0;
  // A silent feed (mono and undecoded stereo sources, unused channels) adds
  // exact zeros: it is skipped without transforms.
  for (int f = 0; f < kConvolverFeeds; ++f) {
    // A null feed counts as silent; a silent slot keeps its old spectrum but is flagged, so that
    // spectrum is never read.
    const bool silent = !feeds[f] || IsSilent(feeds[f], kConvolverBlock);
    silent_[newest_][f] = silent;
    if (!silent) {
      float* s = history_[f].data + newest_ * 2 * kSplit;
      kernels_->RealFftForward(fft_, feeds[f], s, s + kSplit);
    }
  }
  std::memset(sum_[0].data, 0, 2 * kSplit * sizeof(float));
  std::memset(sum_[1].data, 0, 2 * kSplit * sizeof(float));
  bool any = false;
  for (uint32_t p = 0; p < parts; ++p) {
    // Finds the slot of p blocks ago, wrapping around: with 4 partitions, newest_ 1 and p 3, it is
    // slot 2.
    const uint32_t slot = newest_ >= p ? newest_ - p : newest_ + parts - p;
    for (int f = 0; f < kConvolverFeeds; ++f) {
      if (silent_[slot][f]) continue;
      any = true;
      const size_t at = static_cast<size_t>(p) * 2 * kSplit;
      kernels_->MultiplyAccumulateSpectra(spectra_[set][f][0].data + at, spectra_[set][f][1].data + at,
                                          history_[f].data + static_cast<size_t>(slot) * 2 * kSplit, sum_[0].data,
                                          sum_[1].data, kRealFftBins, kSplit);
    }
  }
  // With no product at all, both ears are zeroed directly, without inverse transforms.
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
