// The real transforms and the spectra's multiply-accumulate, one value at a
// time (kernels/RealFft.h has the algorithm).
#include "kernels/RealFftSteps.h"
#include "kernels/SNFn.h"

namespace sn {

namespace {

constexpr uint32_t kM = kRealFftHalf;
constexpr uint32_t kStride = kRealFftSplit;

// One radix-4 pass of the Stockham transform of length n at stride s: for every
// butterfly p < n / 4 and q < s, the four values n / 4 apart (times s) give
//   y[q + s(4p + k)] = w^(kp) x DFT4(a, b, c, d)[k],  w = e^(-2 pi i / n).
// X1 = (a - c) - i (b - d), X2 = (a + c) - (b + d), X3 = (a - c) + i (b - d).
// upperZero (a forward transform's first pass): c and d, the upper half of the
// input, are zero; they are neither read nor added.
template <bool kUpperZero>
void PassOf(uint32_t n, uint32_t s, const float* tw, const float* xr, const float* xi, float* yr, float* yi) {
  const uint32_t m = n / 4;
  const float *w1r = tw, *w1i = tw + m, *w2r = tw + 2 * m, *w2i = tw + 3 * m, *w3r = tw + 4 * m, *w3i = tw + 5 * m;
  for (uint32_t p = 0; p < m; ++p) {
    const float c1 = w1r[p], s1 = w1i[p], c2 = w2r[p], s2 = w2i[p], c3 = w3r[p], s3 = w3i[p];
    for (uint32_t q = 0; q < s; ++q) {
      const uint32_t i0 = q + s * p, i1 = q + s * (p + m), i2 = q + s * (p + 2 * m), i3 = q + s * (p + 3 * m);
      float apcR, apcI, amcR, amcI, bpdR, bpdI, bmdR, bmdI;
      if constexpr (kUpperZero) {
        apcR = amcR = xr[i0], apcI = amcI = xi[i0];
        bpdR = bmdR = xr[i1], bpdI = bmdI = xi[i1];
      } else {
        apcR = xr[i0] + xr[i2], apcI = xi[i0] + xi[i2];
        amcR = xr[i0] - xr[i2], amcI = xi[i0] - xi[i2];
        bpdR = xr[i1] + xr[i3], bpdI = xi[i1] + xi[i3];
        bmdR = xr[i1] - xr[i3], bmdI = xi[i1] - xi[i3];
      }
      const float x1r = amcR + bmdI, x1i = amcI - bmdR;
      const float x2r = apcR - bpdR, x2i = apcI - bpdI;
      const float x3r = amcR - bmdI, x3i = amcI + bmdR;
      const uint32_t o = q + s * 4 * p;
      yr[o] = apcR + bpdR;
      yi[o] = apcI + bpdI;
      yr[o + s] = x1r * c1 - x1i * s1;
      yi[o + s] = x1r * s1 + x1i * c1;
      yr[o + 2 * s] = x2r * c2 - x2i * s2;
      yi[o + 2 * s] = x2r * s2 + x2i * c2;
      yr[o + 3 * s] = x3r * c3 - x3i * s3;
      yi[o + 3 * s] = x3r * s3 + x3i * c3;
    }
  }
}
void Pass4(uint32_t n, uint32_t s, const float* tw, const float* xr, const float* xi, float* yr, float* yi,
           bool upperZero) {
  if (upperZero) return PassOf<true>(n, s, tw, xr, xi, yr, yi);
  PassOf<false>(n, s, tw, xr, xi, yr, yi);
}

// The forward complex transform of 8192 points from A into B (A is
// overwritten): six radix-4 passes, A -> B -> A ..., then the radix-2 pass
// (length 2, stride 4096, no twiddles) from A into B. upperZero: A's upper
// half is zero and is not read.
void Complex(const float* twiddles, float* ar, float* ai, float* br, float* bi, bool upperZero) {
  fftsteps::Radix4Passes(twiddles, ar, ai, br, bi, upperZero, Pass4);
  // Six passes leave the values in A; the radix-2 pass writes B.
  const uint32_t half = kM / 2;
  for (uint32_t q = 0; q < half; ++q) {
    const float xr0 = ar[q], xi0 = ai[q], xr1 = ar[q + half], xi1 = ai[q + half];
    br[q] = xr0 + xr1;
    bi[q] = xi0 + xi1;
    br[q + half] = xr0 - xr1;
    bi[q + half] = xi0 - xi1;
  }
}

}  // namespace

void CSNFnx87::RealFftForward(RealFftTables& t, const float* x, float* re, float* im) {
  const fftsteps::WorkArrays w = fftsteps::Work(t);
  float *aRe = w.aRe, *aIm = w.aIm, *bRe = w.bRe, *bIm = w.bIm;
  // z[n] = x[2n] + i x[2n + 1]; the padding makes the upper half of z zero,
  // which the first pass takes as given.
  const uint32_t filled = kM / 2;
  for (uint32_t n = 0; n < filled; ++n) {
    aRe[n] = x[2 * n];
    aIm[n] = x[2 * n + 1];
  }
  Complex(t.twiddles.data, aRe, aIm, bRe, bIm, true);
  bRe[kM] = bRe[0];  // Z[8192] = Z[0], so the loop below needs no wrap
  bIm[kM] = bIm[0];
  // X[k] = E[k] + W^k O[k] with a = Z[k], b = Z[8192 - k], D = a - conj b:
  //   X.re = (a.re + b.re + c D.im + s D.re) / 2
  //   X.im = (a.im - b.im - c D.re + s D.im) / 2,   W^k = c + i s.
  const float* cs = t.post.data;
  const float* sn = t.post.data + kStride;
  for (uint32_t k = 1; k < kM; ++k) {
    const float aR = bRe[k], aI = bIm[k], bR = bRe[kM - k], bI = bIm[kM - k];
    const float c = cs[k], s = sn[k];
    const float dR = aR - bR, dI = aI + bI;
    re[k] = ((aR + bR) + (c * dI + s * dR)) * 0.5f;
    im[k] = ((aI - bI) + (s * dI - c * dR)) * 0.5f;
  }
  fftsteps::FinishForward(bRe, bIm, re, im);
}

void CSNFnx87::RealFftInverse(RealFftTables& t, const float* re, const float* im, float* x) {
  const fftsteps::WorkArrays w = fftsteps::Work(t);
  float *aRe = w.aRe, *aIm = w.aIm, *bRe = w.bRe, *bIm = w.bIm;
  // Z[k] = E[k] + i O[k] with a = X[k], b = X[8192 - k]:
  //   E = a + conj b, O = (a - conj b) e^(+2 pi i k / 16384) = F (c - i s).
  // The complex inverse is the forward transform with real and imaginary parts
  // exchanged: A takes Im Z as its real part and Re Z as its imaginary part.
  const float* cs = t.post.data;
  const float* sn = t.post.data + kStride;
  fftsteps::StartInverse(re, aRe, aIm);
  for (uint32_t k = 1; k < kM; ++k) {
    const float aR = re[k], aI = im[k], bR = re[kM - k], bI = im[kM - k];
    const float c = cs[k], s = sn[k];
    const float eR = aR + bR, eI = aI - bI, fR = aR - bR, fI = aI + bI;
    const float oR = fR * c + fI * s, oI = fI * c - fR * s;
    aIm[k] = eR - oI;
    aRe[k] = eI + oR;
  }
  Complex(t.twiddles.data, aRe, aIm, bRe, bIm, false);
  // z = exchanged output: z.re = B.im, z.im = B.re; x[2n] = z.re, x[2n + 1] = z.im.
  for (uint32_t n = 0; n < kM; ++n) {
    x[2 * n] = bIm[n];
    x[2 * n + 1] = bRe[n];
  }
}

void CSNFnx87::MultiplyAccumulateSpectra(const float* fL, const float* fR, const float* s, float* sumL,
                                         float* sumR, uint32_t n, uint32_t split) {
  for (uint32_t i = 0; i < n; ++i) fftsteps::MultiplyAccumulateBin(fL, fR, s, sumL, sumR, split, i);
}

}  // namespace sn
