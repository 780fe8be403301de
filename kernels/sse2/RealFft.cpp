// The real transforms and the spectra's multiply-accumulate, four values at a
// time (kernels/RealFft.h has the algorithm). Each radix-4 pass runs over the
// stride, or in the first pass, whose stride is 1, over four butterflies with
// a 4 x 4 transpose on the way out. Every value goes through the same
// operations in the same order as in the scalar back end.
#include <emmintrin.h>

#include "kernels/RealFftSteps.h"
#include "kernels/SNFn.h"

namespace sn {

namespace {

constexpr uint32_t kM = kRealFftHalf;
constexpr uint32_t kStride = kRealFftSplit;

inline __m128 Reverse(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// The radix-4 butterfly of four lanes: y0..y3 = w^(kp) x DFT4(a, b, c, d)[k].
struct Quad {
  __m128 r0, i0, r1, i1, r2, i2, r3, i3;
};
inline Quad Butterfly(__m128 ar, __m128 ai, __m128 br, __m128 bi, __m128 cr, __m128 ci, __m128 dr, __m128 di,
                      __m128 c1, __m128 s1, __m128 c2, __m128 s2, __m128 c3, __m128 s3) {
  const __m128 apcR = _mm_add_ps(ar, cr), apcI = _mm_add_ps(ai, ci);
  const __m128 amcR = _mm_sub_ps(ar, cr), amcI = _mm_sub_ps(ai, ci);
  const __m128 bpdR = _mm_add_ps(br, dr), bpdI = _mm_add_ps(bi, di);
  const __m128 bmdR = _mm_sub_ps(br, dr), bmdI = _mm_sub_ps(bi, di);
  // X1 = (a - c) - i (b - d), X2 = (a + c) - (b + d), X3 = (a - c) + i (b - d).
  const __m128 x1r = _mm_add_ps(amcR, bmdI), x1i = _mm_sub_ps(amcI, bmdR);
  const __m128 x2r = _mm_sub_ps(apcR, bpdR), x2i = _mm_sub_ps(apcI, bpdI);
  const __m128 x3r = _mm_sub_ps(amcR, bmdI), x3i = _mm_add_ps(amcI, bmdR);
  Quad q;
  q.r0 = _mm_add_ps(apcR, bpdR);
  q.i0 = _mm_add_ps(apcI, bpdI);
  q.r1 = _mm_sub_ps(_mm_mul_ps(x1r, c1), _mm_mul_ps(x1i, s1));
  q.i1 = _mm_add_ps(_mm_mul_ps(x1r, s1), _mm_mul_ps(x1i, c1));
  q.r2 = _mm_sub_ps(_mm_mul_ps(x2r, c2), _mm_mul_ps(x2i, s2));
  q.i2 = _mm_add_ps(_mm_mul_ps(x2r, s2), _mm_mul_ps(x2i, c2));
  q.r3 = _mm_sub_ps(_mm_mul_ps(x3r, c3), _mm_mul_ps(x3i, s3));
  q.i3 = _mm_add_ps(_mm_mul_ps(x3r, s3), _mm_mul_ps(x3i, c3));
  return q;
}

constexpr uint32_t kQuarter = kM / 4;

// The butterfly of a strided pass in two halves: outputs 0 and 2 from a + c
// and b + d, stored, then 1 and 3 from a - c and b - d. The inputs are loaded
// twice (the stores between may alias them, as far as the compiler knows), so
// no more than six vectors are live at once and 32-bit x86, with eight vector
// registers, spills nothing in the arithmetic (the whole butterfly at once
// spilled five per butterfly there; x86-64 gains a little too). Every value
// sees the same operations in the same order as in Butterfly.
template <uint32_t S>
inline void HalvesStrided(const float* a, const float* b, float* y, float* z, __m128 c1, __m128 s1, __m128 c2,
                          __m128 s2, __m128 c3, __m128 s3) {
  {
    const __m128 apcR = _mm_add_ps(_mm_load_ps(a), _mm_load_ps(a + 2 * kQuarter));
    const __m128 bpdR = _mm_add_ps(_mm_load_ps(a + kQuarter), _mm_load_ps(a + 3 * kQuarter));
    const __m128 apcI = _mm_add_ps(_mm_load_ps(b), _mm_load_ps(b + 2 * kQuarter));
    const __m128 bpdI = _mm_add_ps(_mm_load_ps(b + kQuarter), _mm_load_ps(b + 3 * kQuarter));
    _mm_store_ps(y, _mm_add_ps(apcR, bpdR));
    _mm_store_ps(z, _mm_add_ps(apcI, bpdI));
    const __m128 x2r = _mm_sub_ps(apcR, bpdR), x2i = _mm_sub_ps(apcI, bpdI);
    _mm_store_ps(y + 2 * S, _mm_sub_ps(_mm_mul_ps(x2r, c2), _mm_mul_ps(x2i, s2)));
    _mm_store_ps(z + 2 * S, _mm_add_ps(_mm_mul_ps(x2r, s2), _mm_mul_ps(x2i, c2)));
  }
  const __m128 amcR = _mm_sub_ps(_mm_load_ps(a), _mm_load_ps(a + 2 * kQuarter));
  const __m128 bmdI = _mm_sub_ps(_mm_load_ps(b + kQuarter), _mm_load_ps(b + 3 * kQuarter));
  const __m128 amcI = _mm_sub_ps(_mm_load_ps(b), _mm_load_ps(b + 2 * kQuarter));
  const __m128 bmdR = _mm_sub_ps(_mm_load_ps(a + kQuarter), _mm_load_ps(a + 3 * kQuarter));
  {
    const __m128 x1r = _mm_add_ps(amcR, bmdI), x1i = _mm_sub_ps(amcI, bmdR);
    _mm_store_ps(y + S, _mm_sub_ps(_mm_mul_ps(x1r, c1), _mm_mul_ps(x1i, s1)));
    _mm_store_ps(z + S, _mm_add_ps(_mm_mul_ps(x1r, s1), _mm_mul_ps(x1i, c1)));
  }
  const __m128 x3r = _mm_sub_ps(amcR, bmdI), x3i = _mm_add_ps(amcI, bmdR);
  _mm_store_ps(y + 3 * S, _mm_sub_ps(_mm_mul_ps(x3r, c3), _mm_mul_ps(x3i, s3)));
  _mm_store_ps(z + 3 * S, _mm_add_ps(_mm_mul_ps(x3r, s3), _mm_mul_ps(x3i, c3)));
}

// A pass of stride S >= 4 (length n = 8192 / S x 4, so the four inputs of
// a butterfly always lie kQuarter apart). S is a constant of the code: every
// offset is one, which leaves the few registers of 32-bit x86 to the values.
template <uint32_t S>
void PassStrided(const float* tw, const float* xr, const float* xi, float* yr, float* yi) {
  constexpr uint32_t m = kQuarter / S;
  for (uint32_t p = 0; p < m; ++p) {
    const __m128 c1 = _mm_set1_ps(tw[p]), s1 = _mm_set1_ps(tw[m + p]);
    const __m128 c2 = _mm_set1_ps(tw[2 * m + p]), s2 = _mm_set1_ps(tw[3 * m + p]);
    const __m128 c3 = _mm_set1_ps(tw[4 * m + p]), s3 = _mm_set1_ps(tw[5 * m + p]);
    const float* a = xr + S * p;
    const float* b = xi + S * p;
    float* y = yr + 4 * S * p;
    float* z = yi + 4 * S * p;
    for (uint32_t q = 0; q < S; q += 4) HalvesStrided<S>(a + q, b + q, y + q, z + q, c1, s1, c2, s2, c3, s3);
  }
}

// One radix-4 pass of length n at stride s (kernels/x87/RealFft.cpp states
// it): s is 1 (n = 8192), 4, 16, 64, 256 or 1024.
void Pass4(uint32_t, uint32_t s, const float* tw, const float* xr, const float* xi, float* yr, float* yi) {
  switch (s) {
    case 4: return PassStrided<4>(tw, xr, xi, yr, yi);
    case 16: return PassStrided<16>(tw, xr, xi, yr, yi);
    case 64: return PassStrided<64>(tw, xr, xi, yr, yi);
    case 256: return PassStrided<256>(tw, xr, xi, yr, yi);
    case 1024: return PassStrided<1024>(tw, xr, xi, yr, yi);
    default: break;
  }
  // Stride 1 (n = 8192): four butterflies at once; their outputs lie 4p + k
  // apart, so each group of sixteen is transposed into place.
  constexpr uint32_t m = kQuarter;
  const float *w1r = tw, *w1i = tw + m, *w2r = tw + 2 * m, *w2i = tw + 3 * m, *w3r = tw + 4 * m, *w3i = tw + 5 * m;
  for (uint32_t p = 0; p < m; p += 4) {
    Quad y = Butterfly(_mm_load_ps(xr + p), _mm_load_ps(xi + p), _mm_load_ps(xr + p + m), _mm_load_ps(xi + p + m),
                       _mm_load_ps(xr + p + 2 * m), _mm_load_ps(xi + p + 2 * m), _mm_load_ps(xr + p + 3 * m),
                       _mm_load_ps(xi + p + 3 * m), _mm_load_ps(w1r + p), _mm_load_ps(w1i + p),
                       _mm_load_ps(w2r + p), _mm_load_ps(w2i + p), _mm_load_ps(w3r + p), _mm_load_ps(w3i + p));
    _MM_TRANSPOSE4_PS(y.r0, y.r1, y.r2, y.r3);
    _MM_TRANSPOSE4_PS(y.i0, y.i1, y.i2, y.i3);
    float* dr = yr + 4 * p;
    float* di = yi + 4 * p;
    _mm_store_ps(dr, y.r0);
    _mm_store_ps(dr + 4, y.r1);
    _mm_store_ps(dr + 8, y.r2);
    _mm_store_ps(dr + 12, y.r3);
    _mm_store_ps(di, y.i0);
    _mm_store_ps(di + 4, y.i1);
    _mm_store_ps(di + 8, y.i2);
    _mm_store_ps(di + 12, y.i3);
  }
}

// The forward complex transform of 8192 points from A into B (A is
// overwritten): six radix-4 passes, then the radix-2 pass from A into B.
void Complex(const float* twiddles, float* ar, float* ai, float* br, float* bi) {
  fftsteps::Radix4Passes(twiddles, ar, ai, br, bi, Pass4);
  // Six passes leave the values in A; the radix-2 pass writes B.
  const uint32_t half = kM / 2;
  for (uint32_t q = 0; q < half; q += 4) {
    const __m128 xr0 = _mm_load_ps(ar + q), xi0 = _mm_load_ps(ai + q);
    const __m128 xr1 = _mm_load_ps(ar + q + half), xi1 = _mm_load_ps(ai + q + half);
    _mm_store_ps(br + q, _mm_add_ps(xr0, xr1));
    _mm_store_ps(bi + q, _mm_add_ps(xi0, xi1));
    _mm_store_ps(br + q + half, _mm_sub_ps(xr0, xr1));
    _mm_store_ps(bi + q + half, _mm_sub_ps(xi0, xi1));
  }
}

}  // namespace

void CSNFnSSE2::RealFftForward(RealFftTables& t, const float* x, float* re, float* im) {
  const fftsteps::WorkArrays w = fftsteps::Work(t);
  float *aRe = w.aRe, *aIm = w.aIm, *bRe = w.bRe, *bIm = w.bIm;
  const uint32_t filled = kM / 2;
  for (uint32_t n = 0; n < filled; n += 4) {
    const __m128 v0 = _mm_loadu_ps(x + 2 * n), v1 = _mm_loadu_ps(x + 2 * n + 4);
    _mm_store_ps(aRe + n, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_store_ps(aIm + n, _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1)));
  }
  fftsteps::ClearUpperHalf(w);
  Complex(t.twiddles.data, aRe, aIm, bRe, bIm);
  bRe[kM] = bRe[0];
  bIm[kM] = bIm[0];
  // Bins 1..8192 four at a time (bin 8192 is set again by FinishForward); b
  // runs backwards from 8192 - k.
  const float* cs = t.post.data;
  const float* sn = t.post.data + kStride;
  const __m128 half = _mm_set1_ps(0.5f);
  for (uint32_t k = 1; k + 3 <= kM; k += 4) {
    const __m128 aR = _mm_loadu_ps(bRe + k), aI = _mm_loadu_ps(bIm + k);
    const __m128 bR = Reverse(_mm_loadu_ps(bRe + kM - k - 3)), bI = Reverse(_mm_loadu_ps(bIm + kM - k - 3));
    const __m128 c = _mm_loadu_ps(cs + k), s = _mm_loadu_ps(sn + k);
    const __m128 dR = _mm_sub_ps(aR, bR), dI = _mm_add_ps(aI, bI);
    const __m128 xr = _mm_add_ps(_mm_add_ps(aR, bR), _mm_add_ps(_mm_mul_ps(c, dI), _mm_mul_ps(s, dR)));
    const __m128 xi = _mm_add_ps(_mm_sub_ps(aI, bI), _mm_sub_ps(_mm_mul_ps(s, dI), _mm_mul_ps(c, dR)));
    _mm_storeu_ps(re + k, _mm_mul_ps(xr, half));
    _mm_storeu_ps(im + k, _mm_mul_ps(xi, half));
  }
  fftsteps::FinishForward(bRe, bIm, re, im);
}

void CSNFnSSE2::RealFftInverse(RealFftTables& t, const float* re, const float* im, float* x) {
  const fftsteps::WorkArrays w = fftsteps::Work(t);
  float *aRe = w.aRe, *aIm = w.aIm, *bRe = w.bRe, *bIm = w.bIm;
  const float* cs = t.post.data;
  const float* sn = t.post.data + kStride;
  fftsteps::StartInverse(re, aRe, aIm);
  // Bins 1..8192 four at a time; what lands at 8192 lies in the arrays'
  // padding, which the complex transform does not read.
  for (uint32_t k = 1; k + 3 <= kM; k += 4) {
    const __m128 aR = _mm_loadu_ps(re + k), aI = _mm_loadu_ps(im + k);
    const __m128 bR = Reverse(_mm_loadu_ps(re + kM - k - 3)), bI = Reverse(_mm_loadu_ps(im + kM - k - 3));
    const __m128 c = _mm_loadu_ps(cs + k), s = _mm_loadu_ps(sn + k);
    const __m128 eR = _mm_add_ps(aR, bR), eI = _mm_sub_ps(aI, bI);
    const __m128 fR = _mm_sub_ps(aR, bR), fI = _mm_add_ps(aI, bI);
    // O = F (c - i s): O.re = F.re c + F.im s, O.im = F.im c - F.re s.
    const __m128 oR = _mm_add_ps(_mm_mul_ps(fR, c), _mm_mul_ps(fI, s));
    const __m128 oI = _mm_sub_ps(_mm_mul_ps(fI, c), _mm_mul_ps(fR, s));
    _mm_storeu_ps(aIm + k, _mm_sub_ps(eR, oI));
    _mm_storeu_ps(aRe + k, _mm_add_ps(eI, oR));
  }
  Complex(t.twiddles.data, aRe, aIm, bRe, bIm);
  for (uint32_t n = 0; n < kM; n += 4) {
    const __m128 zr = _mm_load_ps(bIm + n), zi = _mm_load_ps(bRe + n);
    _mm_storeu_ps(x + 2 * n, _mm_unpacklo_ps(zr, zi));
    _mm_storeu_ps(x + 2 * n + 4, _mm_unpackhi_ps(zr, zi));
  }
}

void CSNFnSSE2::MultiplyAccumulateSpectra(const float* fL, const float* fR, const float* s, float* sumL,
                                          float* sumR, uint32_t n, uint32_t split) {
  uint32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m128 sr = _mm_load_ps(s + i), si = _mm_load_ps(s + split + i);
    const __m128 lr = _mm_load_ps(fL + i), li = _mm_load_ps(fL + split + i);
    const __m128 rr = _mm_load_ps(fR + i), ri = _mm_load_ps(fR + split + i);
    const __m128 pLr = _mm_sub_ps(_mm_mul_ps(lr, sr), _mm_mul_ps(li, si));
    const __m128 pLi = _mm_add_ps(_mm_mul_ps(lr, si), _mm_mul_ps(li, sr));
    const __m128 pRr = _mm_sub_ps(_mm_mul_ps(rr, sr), _mm_mul_ps(ri, si));
    const __m128 pRi = _mm_add_ps(_mm_mul_ps(rr, si), _mm_mul_ps(ri, sr));
    _mm_store_ps(sumL + i, _mm_add_ps(_mm_load_ps(sumL + i), pLr));
    _mm_store_ps(sumL + split + i, _mm_add_ps(_mm_load_ps(sumL + split + i), pLi));
    _mm_store_ps(sumR + i, _mm_add_ps(_mm_load_ps(sumR + i), pRr));
    _mm_store_ps(sumR + split + i, _mm_add_ps(_mm_load_ps(sumR + split + i), pRi));
  }
  for (; i < n; ++i) fftsteps::MultiplyAccumulateBin(fL, fR, s, sumL, sumR, split, i);
}

}  // namespace sn
