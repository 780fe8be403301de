// The real transforms of the CPU block convolver: 16384 points, single
// precision, unnormalised (an inverse after a forward multiplies by 16384),
// with the spectrum in split form (real parts in one array, imaginary parts in
// another), the form the convolver's products run in four bins at a time. The
// transforms and the spectra's multiply-accumulate are kernel slots (31 to 33,
// kernels/SNFn.h): kernels/x87/RealFft.cpp computes one value at a time,
// kernels/sse2/RealFft.cpp four; both run the same operations in the same
// order per value. This file holds what they share: the sizes and the tables.
//
// Why not a library: KISS FFT, the project's other transform, takes about
// 77 us per transform here and seven of them per block cap the headphone mode
// near 220x realtime; the well-kept vectorised libraries that Debian packages
// are GPL-licensed, which the module cannot take on. This is one fixed size,
// checked against KISS FFT by tests/test_cpu_fft.cpp.
//
// Algorithm: a real sequence x of 16384 points is the complex sequence
// z[n] = x[2n] + i x[2n+1] of 8192 points; its complex transform Z gives the
// even and odd halves' spectra, (Z[k] + conj Z[8192-k]) / 2 and
// (Z[k] - conj Z[8192-k]) / 2i, and X[k] = E[k] + e^(-2 pi i k / 16384) O[k]
// (the inverse runs the same steps backwards). The complex transform is a
// Stockham autosort FFT (decimation in frequency, no bit reversal): six
// radix-4 passes and one radix-2 pass between two split work arrays. The
// inverse complex transform is the forward one with real and imaginary parts
// exchanged on the way in and out. The forward transform's input is padded
// (the upper half of z is zero): its first pass neither reads nor adds those
// values.
//
// Threads: the tables are made and freed by their owner; a transform uses the
// work arrays, so one table set serves one thread at a time. Memory:
// PrepareRealFft allocates everything; the transforms never allocate.
#pragma once

#include <cstdint>

#include "kernels/SNBuffer.h"

namespace sn {

inline constexpr uint32_t kRealFftSize = 16384;
inline constexpr uint32_t kRealFftHalf = kRealFftSize / 2;  // 8192, the complex transform's length
inline constexpr uint32_t kRealFftBins = kRealFftHalf + 1;  // 8193
inline constexpr uint32_t kRealFftSplit = kRealFftHalf + 4; // floats of one array of a split spectrum

// The twiddles, the real transform's rotations and the work arrays. Owned by
// the caller; zero-initialised ({}) before the first PrepareRealFft.
struct RealFftTables {
  SNBuffer<float> twiddles;  // per radix-4 pass of length n: w1, w2, w3 (re, im), n/4 each
  SNBuffer<float> post;      // e^(-2 pi i k / 16384), k = 0..kRealFftSplit-1: cos, then -sin
  SNBuffer<float> work;      // four split arrays of kRealFftSplit
};

// Allocates and fills the tables (in double, rounded once); true when ready.
// Again on ready tables: nothing to do.
bool PrepareRealFft(RealFftTables& t);
void ReleaseRealFft(RealFftTables& t);
inline bool RealFftReady(const RealFftTables& t) { return t.twiddles.data && t.post.data && t.work.data; }

}  // namespace sn
