// Headphone rendering with the listener's own responses: the ears against the
// direct convolution (in double) of the feeds with the responses the file was
// made of, in each format, at a rate other than the file's and with responses
// longer than a block; a file that cannot be used leaves the built-in
// responses playing and says why.
//
// Tolerances are relative to the Cauchy-Schwarz bound of the ears,
// 0.35481 x sum over feeds of |feed|_2 |h|_2 (as in test_headphones_render):
// the float transforms stay within about 1e-7 of it even over many
// partitions; resampled responses are compared with the closed form they were
// sampled from, which the resampler meets to about 1e-5; a dropped partition,
// a shifted block or a wrong channel errs by 1e-2 or more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#if defined(SN_HAVE_MYSOFA)
#include <mysofa.h>
#endif

#include "engine/CpuConvolver.h"
#include "engine/DspState.h"
#include "engine/HeadphoneRenderer.h"
#include "engine/SNLib.h"
#include "platform/Platform.h"
#include "support/HeadphoneReference.h"
#include "support/KernelTest.h"
#include "support/ResponseFiles.h"

namespace sn::test {
namespace {

constexpr double kEarGain = static_cast<double>(kHeadphoneLevel);
constexpr uint32_t kBlock = kHeadphoneBlock;
using Frames = std::vector<SNCHUNK_INTCHUNK>;

// Ten responses (feed x 2 + ear) of `taps` each, at the stream's rate, as the
// file meant them.
struct Responses {
  std::vector<double> h[10];
  size_t taps = 0;
};

// The feeds of a stream of six random channels, and its ears by direct
// convolution.
struct Reference {
  std::vector<float> feed[5];
  double hNorm[10];
  size_t taps;

  Reference(const Frames& in, const Responses& r) : taps(r.taps) {
    LoudspeakerFeeds(in, feed);
    for (int k = 0; k < 10; ++k) {
      double s = 0;
      for (double v : r.h[k]) s += v * v;
      hNorm[k] = std::sqrt(s);
    }
  }
  double Ear(const Responses& r, int ear, size_t n) const {
    double sum = 0.0;
    for (int k = 0; k < 5; ++k) {
      const std::vector<double>& hk = r.h[k * 2 + ear];
      const size_t first = n >= taps ? n - (taps - 1) : 0;
      const size_t last = std::min(n, feed[k].size() - 1);
      for (size_t t = first; t <= last; ++t) sum += double(feed[k][t]) * hk[n - t];
    }
    return kEarGain * sum;
  }
  double Scale(int ear) const {
    double s = 0.0;
    for (int k = 0; k < 5; ++k) s += Norm2(feed[k].data(), feed[k].size()) * hNorm[k * 2 + ear];
    return kEarGain * s;
  }
};

Frames RandomFrames(std::mt19937& rng, size_t n) {
  std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
  Frames f(n);
  for (auto& fr : f) {
    for (int l = 0; l < 6; ++l) fr.lane[l] = dist(rng);
    fr.lane[6] = fr.lane[7] = 0.0f;
  }
  return f;
}

class HeadphoneFile : public EngineFixture {
 protected:
  void TearDown() override {
    SetFilterFile(cfg_, u"");
    CSNLib::PrepareStream(48000);
    EngineFixture::TearDown();
  }

  // A new stream at `rate` with the filter file `path` (empty: none).
  void Open(const std::string& path, uint32_t rate) {
    SetFilterFile(cfg_, platform::FromUtf8(path).c_str());
    CSNLib::PrepareStream(rate);
    Recalc(rate);
  }

  // Renders `in` in chunks of 3000 frames and returns what came out.
  static Frames Render(const Frames& in, bool sse2 = false) {
    CSNFn& k = sse2 ? static_cast<CSNFn&>(Sse2Kernels()) : ScalarKernels();
    Frames out;
    OwnedChunk chunk;
    for (size_t used = 0; used < in.size();) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(3000, in.size() - used));
      chunk.buf.Resize(n);
      std::copy(in.begin() + used, in.begin() + used + n, chunk.buf.data);
      used += n;
      CSNLib::RenderHeadphones(k, 6, chunk.buf);
      out.insert(out.end(), chunk.buf.data, chunk.buf.data + chunk.buf.count);
    }
    return out;
  }

  static double WorstRelative(const Frames& out, const Reference& ref, const Responses& r, size_t stride) {
    double worst = 0.0;
    const double scale[2] = {ref.Scale(0), ref.Scale(1)};
    std::vector<size_t> at;
    for (size_t t = 0; t < out.size(); t += stride) at.push_back(t);
    for (size_t b = kBlock; b < out.size(); b += kBlock) at.insert(at.end(), {b - 1, b});
    for (size_t t : at)
      for (int ear = 0; ear < 2; ++ear)
        worst = std::max(worst, std::fabs(out[t].lane[ear] - ref.Ear(r, ear, t)) / scale[ear]);
    return worst;
  }

  Dir dir_;
};

// The level the loader gave the file (its own tests hold the rule).
double LoaderGain(const std::string& path) {
  ResponseSet s;
  EXPECT_EQ(LoadResponseFile(platform::FromUtf8(path), 0, s), "");
  return s.gain;
}

// The closed-form responses at the stream's rate, scaled by the file's level
// and the rates' ratio.
Responses AnalyticAt(double level, int fileRate, long fileFrames, uint32_t rate) {
  const double gain = level * fileRate / rate;
  Responses r;
  r.taps = static_cast<size_t>(std::ceil(double(fileFrames) * rate / fileRate));
  for (int k = 0; k < 10; ++k) {
    r.h[k].resize(r.taps);
    for (size_t i = 0; i < r.taps; ++i) r.h[k][i] = gain * Analytic(k, double(i) / rate);
  }
  return r;
}

struct FormatCase {
  const char* name;
  int channels;
  int format;
  int fileRate;
  uint32_t rate;
  double tolerance;
};

// Each WAV layout, at the file's rate and at others (also rates without a
// built-in table): the ears are the convolution of the feeds with the file's
// responses, in both variants and on both back ends.
TEST_F(HeadphoneFile, EarsAreTheConvolutionWithTheFilesResponses) {
  const FormatCase cases[] = {
      {"HeSuVi float at its rate", 14, SF_FORMAT_FLOAT, 48000, 48000, 1e-6},
      {"HeSuVi 24-bit, 44.1 kHz file at 96 kHz", 14, SF_FORMAT_PCM_24, 44100, 96000, 2e-4},
      {"FFmpeg 12, 48 kHz file at 44.1 kHz", 12, SF_FORMAT_FLOAT, 48000, 44100, 2e-4},
      {"FFmpeg 10, 44.1 kHz file at 32 kHz", 10, SF_FORMAT_FLOAT, 44100, 32000, 2e-4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("r.wav");
    WriteAnalytic(path, c.channels, c.fileRate, c.format, c.fileRate / 50);
    Open(path, c.rate);
    const HeadphoneFileStatus st = GetHeadphoneFileStatus();
    ASSERT_TRUE(st.inUse) << st.problem;
    ASSERT_TRUE(HeadphonesRendering(6));
    const Responses r = AnalyticAt(LoaderGain(path), c.fileRate, c.fileRate / 50, c.rate);
    std::mt19937 rng(7);
    const Frames in = RandomFrames(rng, 2 * kBlock + 500);
    const Reference ref(in, r);
    for (int variant = 0; variant < 2; ++variant) {
      CfgSet(cfg_.HeadphonesMode, variant);
      for (bool sse2 : {false, true}) {
        if (sse2 && !CSNLib::IsSSE2Supported()) continue;
        CSNLib::ResetDSP();
        const Frames out = Render(in, sse2);
        ASSERT_EQ(out.size(), 2 * kBlock);
        EXPECT_LT(WorstRelative(out, ref, r, 97), c.tolerance) << "variant " << variant << " sse2 " << sse2;
      }
    }
  }
}

// Responses of 0.5 s (three blocks) are convolved whole: the output is the
// convolution over the partitions' boundaries, and a reset forgets the
// earlier stream's blocks.
TEST_F(HeadphoneFile, ResponsesLongerThanABlockAreConvolvedWhole) {
  const uint32_t rate = 48000;
  const long taps = rate / 2;
  std::mt19937 rng(3);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<std::vector<double>> file(10, std::vector<double>(static_cast<size_t>(taps)));
  for (int k = 0; k < 10; ++k)
    for (long i = 0; i < taps; ++i) file[k][i] = 0.2 * noise(rng) * std::exp(-double(i) / (taps / 4.0));
  const std::string path = dir_.File("long.wav");
  WriteWav(path, 10, int(rate), SF_FORMAT_FLOAT, taps, [&](int c, long i) { return file[c][i]; });
  Responses r;
  r.taps = static_cast<size_t>(taps);
  const double gain = LoaderGain(path);
  for (int k = 0; k < 10; ++k) {
    r.h[k].resize(r.taps);
    for (size_t i = 0; i < r.taps; ++i) r.h[k][i] = gain * double(float(file[k][i]));
  }

  Open(path, rate);
  ASSERT_TRUE(GetHeadphoneFileStatus().inUse) << GetHeadphoneFileStatus().problem;
  EXPECT_EQ(static_cast<const CpuBlockConvolver&>(CpuConvolver()).Partitions(), 3u);
  // The tail the end of a stream plays out is the responses' length.
  EXPECT_EQ(Dsp.HeadphoneTailFrames, uint32_t(taps - 1));

  // An earlier stream, then a reset: nothing of it may reach the next one.
  (void)Render(RandomFrames(rng, 3 * kBlock));
  CSNLib::ResetDSP();
  const Frames in = RandomFrames(rng, 5 * kBlock + 100);
  const Frames out = Render(in);
  ASSERT_EQ(out.size(), 5 * kBlock);
  EXPECT_LT(WorstRelative(out, Reference(in, r), r, 331), 1e-6);
}

#if defined(SN_HAVE_MYSOFA)
// A SOFA file (the MIT KEMAR measurements libmysofa's package ships): the
// measurements at the loudspeakers' directions, at a rate of its own.
TEST_F(HeadphoneFile, SofaMeasurementsAreTheResponses) {
  const std::string kemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
  if (!std::filesystem::exists(kemar)) GTEST_SKIP() << kemar << " is not installed (package libmysofa-dev)";
  int err = 0;
  MYSOFA_HRTF* h = mysofa_load(kemar.c_str(), &err);
  ASSERT_NE(h, nullptr);
  const unsigned pick[5] = {266, 326, 260, 282, 310};  // (30, 0), (330, 0), (0, 0), (110, 0), (250, 0)
  Responses r;
  r.taps = h->N;
  for (int k = 0; k < 10; ++k) {
    const float* m = h->DataIR.values + (pick[k / 2] * 2 + k % 2) * h->N;
    r.h[k].assign(m, m + h->N);
  }
  mysofa_free(h);
  const double gain = LoaderGain(kemar);
  for (auto& x : r.h)
    for (double& v : x) v *= gain;

  Open(kemar, 44100);
  ASSERT_TRUE(GetHeadphoneFileStatus().inUse) << GetHeadphoneFileStatus().problem;
  std::mt19937 rng(11);
  const Frames in = RandomFrames(rng, kBlock + 300);
  const Frames out = Render(in);
  ASSERT_EQ(out.size(), kBlock);
  EXPECT_LT(WorstRelative(out, Reference(in, r), r, 61), 1e-6);
}
#endif

// A file that cannot be used: the built-in responses of the rate play (the
// ears equal those of no file at all), and the status says why; at a rate
// without a built-in table the source is folded as without a file.
TEST_F(HeadphoneFile, ABrokenFileLeavesTheBuiltInResponsesAndSaysWhy) {
  std::mt19937 rng(5);
  const Frames in = RandomFrames(rng, kBlock + 10);
  Open("", 48000);
  EXPECT_FALSE(GetHeadphoneFileStatus().inUse);
  EXPECT_EQ(GetHeadphoneFileStatus().problem, "");
  const Frames builtIn = Render(in);

  const std::string seven = dir_.File("seven.wav");
  WriteWav(seven, 7, 48000, SF_FORMAT_PCM_16, 100, [](int, long) { return 0.1; });
  const struct {
    std::string path;
    std::string problem;
  } cases[] = {
      {dir_.File("missing.wav"), "\"missing.wav\" could not be read."},
      {seven, "\"seven.wav\" has 7 channels; a HeSuVi file has 14, an FFmpeg-order file 10 or 12."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    Open(c.path, 48000);
    const HeadphoneFileStatus st = GetHeadphoneFileStatus();
    EXPECT_FALSE(st.inUse);
    EXPECT_EQ(st.problem, c.problem);
    EXPECT_EQ(st.file, platform::FromUtf8(c.path));
    ASSERT_TRUE(HeadphonesRendering(6));
    const Frames out = Render(in);
    ASSERT_EQ(out.size(), builtIn.size());
    for (size_t t = 0; t < out.size(); ++t)
      ASSERT_TRUE(out[t].lane[0] == builtIn[t].lane[0] && out[t].lane[1] == builtIn[t].lane[1]) << t;

    Open(c.path, 96000);
    EXPECT_FALSE(HeadphonesRendering(6));
    EXPECT_EQ(GetHeadphoneFileStatus().problem, c.problem);
  }
}

}  // namespace
}  // namespace sn::test
