#include "kernels/RealFft.h"

#include <cmath>
#include <numbers>

namespace sn {

namespace {
// Floats of the radix-4 twiddles: six arrays of n/4 for n = 8192, 2048, ..., 8.
constexpr uint32_t kTwiddleFloats = 6 * (2048 + 512 + 128 + 32 + 8 + 2);
}  // namespace

bool PrepareRealFft(RealFftTables& t) {
  if (RealFftReady(t)) return true;
  if (!t.twiddles.Resize(kTwiddleFloats) || !t.post.Resize(2 * kRealFftSplit) ||
      !t.work.Resize(4 * kRealFftSplit, true)) {
    ReleaseRealFft(t);
    return false;
  }
  // For each pass of length n: w^p, w^2p and w^3p with w = e^(-2 pi i / n), p < n / 4.
  float* w = t.twiddles.data;
  for (uint32_t n = kRealFftHalf; n >= 8; n /= 4) {
    const uint32_t m = n / 4;
    for (uint32_t j = 1; j <= 3; ++j)
      for (uint32_t p = 0; p < m; ++p) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(j * p) / n;
        w[(2 * (j - 1)) * m + p] = static_cast<float>(std::cos(a));
        w[(2 * (j - 1) + 1) * m + p] = static_cast<float>(std::sin(a));
      }
    w += 6 * m;
  }
  for (uint32_t k = 0; k < kRealFftSplit; ++k) {
    const double a = 2.0 * std::numbers::pi * static_cast<double>(k) / kRealFftSize;
    t.post.data[k] = static_cast<float>(std::cos(a));
    t.post.data[kRealFftSplit + k] = static_cast<float>(-std::sin(a));
  }
  return true;
}

void ReleaseRealFft(RealFftTables& t) {
  t.twiddles.Release();
  t.post.Release();
  t.work.Release();
}

}  // namespace sn
