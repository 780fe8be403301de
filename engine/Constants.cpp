/*
 * Derives the constant set for one sample rate and one group of settings: biquad coefficients for
 * five Butterworth sections, delays in samples for six channels in two modes, linear channel and
 * master gains, and the centre weight and spill. ComputeConstants copies the settings into the set
 * first, then fills each field from three helpers that keep no state, so the result depends only
 * on the config and the rate.
 */
#include "engine/Constants.h"

#include <bit>
#include <cmath>


namespace sn {

// These pin the exact bit patterns of the float constants, so any change to their definitions
// stops the build.
static_assert(std::bit_cast<uint32_t>(FDIV8) == 0x3BB4FDF4u);
static_assert(std::bit_cast<uint32_t>(FDIV16) == 0x37B4FDF4u);
static_assert(std::bit_cast<uint32_t>(FDIV32) == 0x2FB4FDF4u);
static_assert(std::bit_cast<uint32_t>(kInputDiv) == 0x3FB50BF3u);

ButterworthCoeffs DesignButterworth(float frequency, bool highPass, uint32_t sampleRate) {
  // Float literals widened to double: both constants carry only float precision.
  constexpr double pi = 3.1415927f;
  constexpr double sqrt2 = 1.4142135f;
  ButterworthCoeffs c{};
  // A zero rate returns all-zero coefficients instead of dividing by zero.
  if (sampleRate == 0) return c;
  // A corner at or above the Nyquist frequency has no bilinear design (its
  // pre-warped term turns negative and the section unstable); such a corner,
  // the encoder's 7 kHz low-pass at 8 kHz for one, is held at 0.45 of the rate,
  // where the section is still a sound, stable one.
  const float limit = 0.45f * static_cast<float>(sampleRate);
  if (frequency > limit) frequency = limit;
  // For 1200 Hz at 48000 Hz, a is pi/40, about 0.0785, and t is about 0.0787.
  const float a = static_cast<float>(static_cast<double>(frequency) * pi / static_cast<double>(sampleRate));
  const float t = static_cast<float>(std::tan(static_cast<double>(a)));
  if (highPass) {
    // The high-pass form uses the pre-warped tangent itself as k, with b1 negated.
    const double k = t;
    const float n = static_cast<float>(1.0 / (k * k + sqrt2 * k + 1.0));
    c.warp = t;
    c.b0 = n;
    c.b1 = static_cast<float>(-2.0 * n);
    c.a1 = static_cast<float>(2.0 * (k * k - 1.0) * n);
    c.a2 = static_cast<float>((k * k + 1.0 - sqrt2 * k) * n);
  } else {
    // The low-pass form uses k = 1/t: for 7000 Hz at 48000 Hz, t is about 0.493, k about 2.03 and
    // n about 0.125.
    const float cw = static_cast<float>(1.0 / static_cast<double>(t));
    const double k = cw;
    const float n = static_cast<float>(1.0 / (k * k + sqrt2 * k + 1.0));
    c.warp = cw;
    c.b0 = n;
    c.b1 = static_cast<float>(2.0 * n);
    c.a1 = static_cast<float>(2.0 * (1.0 - k * k) * n);
    c.a2 = static_cast<float>((k * k + 1.0 - sqrt2 * k) * n);
  }
  return c;
}

uint32_t DelaySamples(uint32_t sampleRate, uint32_t ms) {
  const double perMs = static_cast<double>(sampleRate) / 1000.0;
  const double samples = perMs * static_cast<double>(ms);
  // The product is truncated toward zero and saturates at the largest uint32_t: 7 ms at 44100 Hz
  // gives 308.7, stored as 308.
  return samples >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(samples);
}

float DbToGain(int32_t dB) {
  // Computes 10^(dB/20), with the exponent rounded to float first: -6 dB gives about 0.501, and 0
  // dB gives exactly 1.
  const float x = static_cast<float>(static_cast<double>(dB) / 20.0);
  return static_cast<float>(std::pow(10.0, static_cast<double>(x)));
}

void ComputeConstants(const Config& cfg, uint32_t fs, DspConstants& k) {
  CopyConfig(k.Settings, cfg);
  k.SampleRate = fs;
  k.SteerHp1200 = DesignButterworth(1200.0f, true, fs);
  k.SteerLp795 = DesignButterworth(7.95f, false, fs);
  k.LfeCrossoverHp = DesignButterworth(static_cast<float>(static_cast<uint32_t>(CfgGet(cfg.LFECutoff))), true, fs);
  k.SurroundHp100 = DesignButterworth(100.0f, true, fs);
  k.SurroundLp7000 = DesignButterworth(7000.0f, false, fs);

  auto ms = [](int32_t v) { return static_cast<uint32_t>(v); };
  const uint32_t front[4] = {ms(CfgGet(cfg.DelayL)), ms(CfgGet(cfg.DelayR)), ms(CfgGet(cfg.DelayC)),
                             ms(CfgGet(cfg.DelaySub))};
  // The four front delays are the same in both modes.
  for (int i = 0; i < 4; ++i) {
    k.DelaySamplesMovie[i] = DelaySamples(fs, front[i]);
    k.DelaySamplesMusic[i] = DelaySamples(fs, front[i]);
  }
  const uint32_t music = ms(CfgGet(cfg.SurroundDelayMusic));
  const uint32_t movie = ms(CfgGet(cfg.SurroundDelayMovie));
  const uint32_t sl = ms(CfgGet(cfg.DelaySL));
  const uint32_t sr = ms(CfgGet(cfg.DelaySR));
  // Each surround side adds the mode's surround delay to its own delay, in milliseconds, before
  // conversion to samples.
  k.DelaySamplesMusic[4] = DelaySamples(fs, music + sl);
  k.DelaySamplesMusic[5] = DelaySamples(fs, music + sr);
  k.DelaySamplesMovie[4] = DelaySamples(fs, sl + movie);
  k.DelaySamplesMovie[5] = DelaySamples(fs, sr + movie);
  k.SurroundDelaySamplesMusic = DelaySamples(fs, music);
  k.SurroundDelaySamplesMovie = DelaySamples(fs, movie);

  const int32_t trims[6] = {CfgGet(cfg.TrimL),   CfgGet(cfg.TrimR),  CfgGet(cfg.TrimC),
                            CfgGet(cfg.TrimSub), CfgGet(cfg.TrimSL), CfgGet(cfg.TrimSR)};
  for (int i = 0; i < 6; ++i) k.TrimGain[i] = DbToGain(trims[i]);
  // Index 3 is the sub in the trims order, so this switch flips only its polarity.
  if (CfgGet(cfg.LFEInvert)) k.TrimGain[3] = -k.TrimGain[3];
  k.MasterGainLinear = DbToGain(CfgGet(cfg.MasterGain));

  // Centre weight: a logarithmic taper from 0 (no centre) to 1 (full centre).
  const uint32_t cw = static_cast<uint32_t>(CfgGet(cfg.CentreWeight));
  // CentreWeight 0 gives v 0.1 and w 0; 50 gives v 0.55, w about 0.740 and spill about 0.130; 100
  // gives w about 1.
  const float v = static_cast<float>(static_cast<double>(cw) / 100.0 * static_cast<double>(0.9f) +
                                     static_cast<double>(0.1f));
  const float lg = static_cast<float>(std::log10(static_cast<double>(v)));
  const float w = static_cast<float>(static_cast<double>(lg) + 1.0);
  k.CentreWeightFactor = w;
  k.CentreSpill = static_cast<float>((1.0 - static_cast<double>(w)) * 0.5);
}

}  // namespace sn
