// What both back ends of the real transforms and of the spectra's
// multiply-accumulate share (kernels/RealFft.h): the work arrays, the order of
// the passes, the ends of the spectrum, which no vector covers, and the one-bin
// product the vector form falls back to for the last bins of an odd count.
//
// Internal linkage on purpose: the back ends are compiled with different
// instruction sets (x87 and SSE2 on 32-bit x86), and each must keep its own copy.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>

#include "kernels/RealFft.h"

namespace sn::fftsteps {

// The four split work arrays of the tables: the complex transform runs
// between A and B.
struct WorkArrays {
  float *aRe, *aIm, *bRe, *bIm;
};
static inline WorkArrays Work(RealFftTables& t) {
  float* w = t.work.data;
  return {w, w + kRealFftSplit, w + 2 * kRealFftSplit, w + 3 * kRealFftSplit};
}

// The six radix-4 passes of the 8192-point complex transform, A -> B -> A ...,
// each `pass(n, s, twiddles, xr, xi, yr, yi, upperZero)` of length n at
// stride s; the values end in A again. upperZero: the upper half of A is zero
// and is not read (a forward transform's padding; the first pass then leaves
// out c and d, 4096 and 6144 values on, and the sums with them). Only the
// first pass gets it.
template <class Pass>
static inline void Radix4Passes(const float* twiddles, float* ar, float* ai, float* br, float* bi, bool upperZero,
                                Pass pass) {
  uint32_t s = 1;
  for (uint32_t n = kRealFftHalf; n >= 8; n /= 4) {
    pass(n, s, twiddles, ar, ai, br, bi, upperZero && s == 1);
    twiddles += 6 * (n / 4);
    s *= 4;
    std::swap(ar, br);
    std::swap(ai, bi);
  }
}

// sumL[i] += fL[i] x s[i] and sumR[i] += fR[i] x s[i], complex, the imaginary
// parts `split` floats after the real parts: re = f.re s.re - f.im s.im,
// im = f.re s.im + f.im s.re, then added.
static inline void MultiplyAccumulateBin(const float* fL, const float* fR, const float* s, float* sumL,
                                         float* sumR, uint32_t split, uint32_t i) {
  const float sr = s[i], si = s[split + i];
  sumL[i] += fL[i] * sr - fL[split + i] * si;
  sumL[split + i] += fL[i] * si + fL[split + i] * sr;
  sumR[i] += fR[i] * sr - fR[split + i] * si;
  sumR[split + i] += fR[i] * si + fR[split + i] * sr;
}

// The forward transform's ends from Z = bRe / bIm: X[0] = Re Z0 + Im Z0,
// X[8192] = Re Z0 - Im Z0 (both real), and the bins past 8192 zeroed.
static inline void FinishForward(const float* bRe, const float* bIm, float* re, float* im) {
  re[0] = bRe[0] + bIm[0];
  im[0] = 0.0f;
  re[kRealFftHalf] = bRe[0] - bIm[0];
  im[kRealFftHalf] = 0.0f;
  for (uint32_t i = kRealFftBins; i < kRealFftSplit; ++i) re[i] = im[i] = 0.0f;
}

// The inverse transform's bin 0 (with bin 8192): E = a.re + b.re and the real
// O = a.re - b.re, exchanged into A (A takes Im Z as its real part).
static inline void StartInverse(const float* re, float* aRe, float* aIm) {
  const float aR = re[0], bR = re[kRealFftHalf];
  aIm[0] = aR + bR;
  aRe[0] = aR - bR;
}

}  // namespace sn::fftsteps
