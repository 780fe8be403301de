// Response files for the tests, written by the tests themselves: responses
// known in closed form, in each layout a response file can have.
#pragma once

#include <gtest/gtest.h>
#include <kissfft/kiss_fftr.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/BinauralTable.h"
#include "engine/ResponseFile.h"
#include "support/Paths.h"

namespace sn::test {

inline constexpr double kPi = 3.14159265358979323846;

// Response k (feed x 2 + ear) as a function of time in seconds: a Gaussian
// burst of a tone, band-limited far below every Nyquist frequency used here
// (under 7 kHz), each response with its own delay, tone and level, so a
// mixed-up channel shows.
inline double Analytic(int k, double t) {
  const double t0 = 0.003 + 0.0005 * k, f = 500.0 + 350.0 * k, sigma = 0.0004;
  const double u = (t - t0) / sigma;
  return (0.3 + 0.05 * k) * std::exp(-0.5 * u * u) * std::cos(2 * kPi * f * (t - t0));
}

// File channel that carries response k, per layout (as the formats define them).
inline int FileChannel(int channels, int k) {
  // HeSuVi: FL-l FL-r SL-l SL-r BL-l BL-r FC-l FR-r FR-l SR-r SR-l BR-r BR-l FC-r.
  static const int hesuvi[10] = {0, 1, 8, 7, 6, 13, 2, 3, 10, 9};
  if (channels == 14) return hesuvi[k];
  if (channels == 12) return k < 6 ? k : k + 2;  // L R C LFE SL SR pairs
  return k;
}

struct Dir {
  std::string path = test::MakeTempDir();
  ~Dir() { std::filesystem::remove_all(path); }
  std::string File(const std::string& name) const { return path + "/" + name; }
};

// Writes `frames` frames of `channels` channels at `rate`; channel c carries
// fill(c, i).
template <class Fill>
void WriteWav(const std::string& path, int channels, int rate, int format, long frames, Fill fill) {
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  std::vector<double> frame(static_cast<size_t>(channels));
  for (long i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) frame[static_cast<size_t>(c)] = fill(c, i);
    sf_writef_double(f, frame.data(), 1);
  }
  sf_close(f);
}

// The analytic responses in a file of the given layout.
inline void WriteAnalytic(const std::string& path, int channels, int rate, int format, long frames) {
  WriteWav(path, channels, rate, format, frames, [&](int c, long i) {
    for (int k = 0; k < 10; ++k)
      if (FileChannel(channels, k) == c) return Analytic(k, static_cast<double>(i) / rate);
    return 0.25 * std::sin(0.01 * i);  // LFE, BL, BR: must not be used
  });
}

// The power `count` responses of `taps` each at `rate` pass of pink noise
// (equal power per octave), averaged over the responses, measured on their
// spectra (KISS FFT, 1 Hz or finer bins) from 20 Hz to `top` Hz:
// the mean of the sum over bins of |H(f)|^2 / f x bin width.
inline double PinkPower(const float* responses, size_t taps, uint32_t rate, double top, int count = 10) {
  size_t n = 2;
  while (n < 2 * taps || n < rate) n *= 2;
  kiss_fftr_cfg cfg = kiss_fftr_alloc(static_cast<int>(n), 0, nullptr, nullptr);
  std::vector<float> x(n);
  std::vector<kiss_fft_cpx> X(n / 2 + 1);
  const double bin = double(rate) / n;
  double sum = 0;
  for (int r = 0; r < count; ++r) {
    std::fill(x.begin(), x.end(), 0.0f);
    std::copy(responses + size_t(r) * taps, responses + size_t(r + 1) * taps, x.begin());
    kiss_fftr(cfg, x.data(), X.data());
    for (size_t k = 1; k <= n / 2; ++k) {
      const double f = k * bin;
      if (f < 20.0 || f > top) continue;
      sum += (double(X[k].r) * X[k].r + double(X[k].i) * X[k].i) / f * bin;
    }
  }
  kiss_fftr_free(cfg);
  return sum / count;
}

// The same of a loaded set, against the built-in 44.1 kHz Music set over the
// same band (up to 20 kHz or 0.45 of the set's rate), in dB.
inline double PinkLevelAgainstBuiltIn(const ResponseSet& s) {
  const double top = std::min(20000.0, 0.45 * s.rate);
  return 10 * std::log10(PinkPower(s.responses.data(), s.taps, s.rate, top) /
                         PinkPower(BinauralTable44100, kBinauralTaps, 44100, top));
}

}  // namespace sn::test
