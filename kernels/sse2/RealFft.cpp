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

constexpr uint32_t kQuarter = kM / 4;

// (xr + i xi) (c + i s), four lanes.
struct Lanes2 {
  __m128 r, i;
};
inline Lanes2 Rotate(Lanes2 x, __m128 c, __m128 s) {
  return {_mm_sub_ps(_mm_mul_ps(x.r, c), _mm_mul_ps(x.i, s)), _mm_add_ps(_mm_mul_ps(x.r, s), _mm_mul_ps(x.i, c))};
}

// a + c and a - c of the values at v and v + 2 kQuarter (or b + d and b - d
// of v + kQuarter and v + 3 kQuarter). In a forward transform's first pass
// the upper half of the input (c and d) is zero: it is neither read nor added.
template <bool kUpperZero>
inline __m128 Plus(const float* v) {
  if constexpr (kUpperZero) return _mm_load_ps(v);
  else return _mm_add_ps(_mm_load_ps(v), _mm_load_ps(v + 2 * kQuarter));
}
template <bool kUpperZero>
inline __m128 Minus(const float* v) {
  if constexpr (kUpperZero) return _mm_load_ps(v);
  else return _mm_sub_ps(_mm_load_ps(v), _mm_load_ps(v + 2 * kQuarter));
}

// The radix-4 butterfly of four lanes, y_k = w^(kp) x DFT4(a, b, c, d)[k]
// with a at xr / xi and b, c, d kQuarter apart, in two halves: outputs 0 and
// 2 from a + c and b + d, then 1 and 3 from a - c and b - d:
//   Y0 = (a + c) + (b + d), X2 = (a + c) - (b + d),
//   X1 = (a - c) - i (b - d), X3 = (a - c) + i (b - d).
// Between the halves the callers store, so the compiler (which must assume the
// stores alias the inputs) loads the inputs again instead of keeping them.
// On 32-bit x86, with eight vector registers, a butterfly of a strided pass
// then spills two vectors (in the odd half) instead of five; x86-64 gains a
// little too.
struct Even {
  __m128 r0, i0, r2, i2;
};
template <bool kUpperZero>
inline Even EvenHalf(const float* xr, const float* xi, __m128 c2, __m128 s2) {
  const __m128 apcR = Plus<kUpperZero>(xr), bpdR = Plus<kUpperZero>(xr + kQuarter);
  const __m128 apcI = Plus<kUpperZero>(xi), bpdI = Plus<kUpperZero>(xi + kQuarter);
  const Lanes2 y2 = Rotate({_mm_sub_ps(apcR, bpdR), _mm_sub_ps(apcI, bpdI)}, c2, s2);
  return {_mm_add_ps(apcR, bpdR), _mm_add_ps(apcI, bpdI), y2.r, y2.i};
}
struct Odd {
  __m128 amcR, amcI, bmdR, bmdI;
  Lanes2 X1() const { return {_mm_add_ps(amcR, bmdI), _mm_sub_ps(amcI, bmdR)}; }
  Lanes2 X3() const { return {_mm_sub_ps(amcR, bmdI), _mm_add_ps(amcI, bmdR)}; }
};
template <bool kUpperZero>
inline Odd OddHalf(const float* xr, const float* xi) {
  return {Minus<kUpperZero>(xr), Minus<kUpperZero>(xi), Minus<kUpperZero>(xr + kQuarter),
          Minus<kUpperZero>(xi + kQuarter)};
}

// A pass of stride S >= 4 (length n = 8192 / S x 4, so the four inputs of
// a butterfly always lie kQuarter apart). S is a constant of the code: every
// offset is one, which leaves the few registers of 32-bit x86 to the values.
template <uint32_t S>
void PassStrided(const float* tw, const float* xr, const float* xi, float* yr, float* yi) {
  constexpr uint32_t m = kQuarter / S;
  for (uint32_t p = 0; p < m; ++p) {
    // The twiddles are broadcast where they are used, each half its own, so
    // that they hold no registers across the other half.
    const float* w = tw + p;
    const float* a = xr + S * p;
    const float* b = xi + S * p;
    float* y = yr + 4 * S * p;
    float* z = yi + 4 * S * p;
    for (uint32_t q = 0; q < S; q += 4) {
      const Even e = EvenHalf<false>(a + q, b + q, _mm_set1_ps(w[2 * m]), _mm_set1_ps(w[3 * m]));
      _mm_store_ps(y + q, e.r0);
      _mm_store_ps(z + q, e.i0);
      _mm_store_ps(y + 2 * S + q, e.r2);
      _mm_store_ps(z + 2 * S + q, e.i2);
      const Odd o = OddHalf<false>(a + q, b + q);
      const Lanes2 y1 = Rotate(o.X1(), _mm_set1_ps(w[0]), _mm_set1_ps(w[m]));
      _mm_store_ps(y + S + q, y1.r);
      _mm_store_ps(z + S + q, y1.i);
      const Lanes2 y3 = Rotate(o.X3(), _mm_set1_ps(w[4 * m]), _mm_set1_ps(w[5 * m]));
      _mm_store_ps(y + 3 * S + q, y3.r);
      _mm_store_ps(z + 3 * S + q, y3.i);
    }
  }
}

// The first pass (stride 1, n = 8192): four butterflies at once; their outputs
// lie 4p + k apart, so each group of sixteen is transposed into place: outputs
// 0 and 2 interleaved, then 1 and 3, then the two interleaved together. On
// 32-bit x86 the first interleaved pair is parked in the destination while the
// second is computed (on x86-64 all of it stays in registers, which is faster).
struct Interleaved {
  __m128 lo, hi;  // lanes 0, 1 and 2, 3 of two vectors, alternating
};
inline Interleaved Park(float* d, __m128 y0, __m128 y2) {
  const Interleaved v{_mm_unpacklo_ps(y0, y2), _mm_unpackhi_ps(y0, y2)};
#if defined(__i386__)
  _mm_store_ps(d, v.lo);
  _mm_store_ps(d + 4, v.hi);
#else
  (void)d;
#endif
  return v;
}
inline void StoreFour(float* d, Interleaved y02, __m128 y1, __m128 y3) {
#if defined(__i386__)
  y02 = {_mm_load_ps(d), _mm_load_ps(d + 4)};
#endif
  const __m128 lo = _mm_unpacklo_ps(y1, y3), hi = _mm_unpackhi_ps(y1, y3);
  _mm_store_ps(d, _mm_unpacklo_ps(y02.lo, lo));
  _mm_store_ps(d + 4, _mm_unpackhi_ps(y02.lo, lo));
  _mm_store_ps(d + 8, _mm_unpacklo_ps(y02.hi, hi));
  _mm_store_ps(d + 12, _mm_unpackhi_ps(y02.hi, hi));
}
template <bool kUpperZero>
void PassFirst(const float* tw, const float* xr, const float* xi, float* yr, float* yi) {
  constexpr uint32_t m = kQuarter;
  const float *w1r = tw, *w1i = tw + m, *w2r = tw + 2 * m, *w2i = tw + 3 * m, *w3r = tw + 4 * m, *w3i = tw + 5 * m;
  for (uint32_t p = 0; p < m; p += 4) {
    float* dr = yr + 4 * p;
    float* di = yi + 4 * p;
    const Even e = EvenHalf<kUpperZero>(xr + p, xi + p, _mm_load_ps(w2r + p), _mm_load_ps(w2i + p));
    const Interleaved r02 = Park(dr, e.r0, e.r2), i02 = Park(di, e.i0, e.i2);
    const Odd o = OddHalf<kUpperZero>(xr + p, xi + p);
    const Lanes2 y1 = Rotate(o.X1(), _mm_load_ps(w1r + p), _mm_load_ps(w1i + p));
    const Lanes2 y3 = Rotate(o.X3(), _mm_load_ps(w3r + p), _mm_load_ps(w3i + p));
    StoreFour(dr, r02, y1.r, y3.r);
    StoreFour(di, i02, y1.i, y3.i);
  }
}

// One radix-4 pass of length n at stride s (kernels/x87/RealFft.cpp states
// it): s is 1 (n = 8192), 4, 16, 64, 256 or 1024.
void Pass4(uint32_t, uint32_t s, const float* tw, const float* xr, const float* xi, float* yr, float* yi,
           bool upperZero) {
  switch (s) {
    case 1: return upperZero ? PassFirst<true>(tw, xr, xi, yr, yi) : PassFirst<false>(tw, xr, xi, yr, yi);
    case 4: return PassStrided<4>(tw, xr, xi, yr, yi);
    case 16: return PassStrided<16>(tw, xr, xi, yr, yi);
    case 64: return PassStrided<64>(tw, xr, xi, yr, yi);
    case 256: return PassStrided<256>(tw, xr, xi, yr, yi);
    default: return PassStrided<1024>(tw, xr, xi, yr, yi);
  }
}

// The forward complex transform of 8192 points from A into B (A is
// overwritten): six radix-4 passes, then the radix-2 pass from A into B.
// upperZero: A's upper half is zero and is not read.
void Complex(const float* twiddles, float* ar, float* ai, float* br, float* bi, bool upperZero) {
  fftsteps::Radix4Passes(twiddles, ar, ai, br, bi, upperZero, Pass4);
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
  Complex(t.twiddles.data, aRe, aIm, bRe, bIm, true);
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
  Complex(t.twiddles.data, aRe, aIm, bRe, bIm, false);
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
