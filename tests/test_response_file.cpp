// The response-file loader against files the test writes itself, with
// responses known in closed form, and the SOFA files libmysofa's package
// ships; every broken input gives a message, never a crash.
#include <gtest/gtest.h>
#if defined(SN_HAVE_MYSOFA)
#include <mysofa.h>
#endif
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/BinauralTable.h"
#include "engine/ResponseFile.h"
#include "platform/Platform.h"
#include "support/Paths.h"
#include "support/ResponseFiles.h"

namespace sn {
namespace {

using test::Analytic;
using test::Dir;
using test::PinkLevelAgainstBuiltIn;
using test::WriteAnalytic;
using test::WriteWav;

std::string Load(const std::string& path, uint32_t rate, ResponseSet& out) {
  return LoadResponseFile(platform::FromUtf8(path), rate, out);
}

struct WavCase {
  const char* what;
  int channels;
  int format;
  int fileRate;
  uint32_t streamRate;
  ResponseFormat expect;
  double tolerance;  // of the largest response's peak
};

// Each layout and sample format, at the file's rate and resampled: every
// response equals the closed form at the stream's rate times one gain, and
// that gain gives the built-in Music set's energy per second.
TEST(ResponseFile, WavLayoutsAndRatesGiveTheKnownResponsesAtTheBuiltInLevel) {
  const WavCase cases[] = {
      {"HeSuVi 16-bit, same rate", 14, SF_FORMAT_PCM_16, 48000, 48000, ResponseFormat::HeSuVi, 2e-4},
      {"HeSuVi 24-bit, 44.1 to 48 kHz", 14, SF_FORMAT_PCM_24, 44100, 48000, ResponseFormat::HeSuVi, 1e-4},
      {"HeSuVi float, 48 to 96 kHz", 14, SF_FORMAT_FLOAT, 48000, 96000, ResponseFormat::HeSuVi, 1e-4},
      {"FFmpeg 12, 32-bit, 96 to 44.1 kHz", 12, SF_FORMAT_PCM_32, 96000, 44100, ResponseFormat::FfmpegMultich, 1e-4},
      {"FFmpeg 10, float, 44.1 to 22.05 kHz", 10, SF_FORMAT_FLOAT, 44100, 22050, ResponseFormat::FfmpegMultich, 1e-4},
      {"FFmpeg 12, float, 48 to 192 kHz", 12, SF_FORMAT_FLOAT, 48000, 192000, ResponseFormat::FfmpegMultich, 1e-4},
  };
  Dir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.File("r.wav");
    WriteAnalytic(path, c.channels, c.fileRate, c.format, c.fileRate / 20);  // 50 ms
    ResponseSet s;
    ASSERT_EQ(Load(path, c.streamRate, s), "");
    EXPECT_EQ(s.format, c.expect);
    EXPECT_EQ(s.rate, c.streamRate);
    EXPECT_EQ(s.fileRate, static_cast<uint32_t>(c.fileRate));
    EXPECT_FALSE(s.truncated);
    ASSERT_EQ(s.responses.size(), 10u * s.taps);
    // The bursts end near 10 ms; the trimmed length lies between that and 50 ms.
    EXPECT_GT(s.taps, c.streamRate / 125);
    EXPECT_LE(s.taps, c.streamRate / 20 + 2);
    // As loud as the built-in responses for pink noise (the pinking filter's
    // approximation of -3 dB per octave and its 20 Hz high-pass hold it to a few
    // tenths of a dB).
    EXPECT_NEAR(PinkLevelAgainstBuiltIn(s), 0.0, 0.5);

    // Shape: the closed form times the level's gain; a response at another
    // rate keeps its frequency response, so its taps scale with the rates'
    // ratio.
    EXPECT_GT(s.gain, 0.0);
    const double gain = s.gain;
    double peak = 0, worst = 0;
    for (int k = 0; k < 10; ++k)
      for (uint32_t i = 0; i < s.taps; ++i) {
        const double want = gain * c.fileRate / c.streamRate * Analytic(k, double(i) / c.streamRate);
        peak = std::max(peak, std::fabs(want));
        worst = std::max(worst, std::fabs(s.responses[size_t(k) * s.taps + i] - want));
      }
    EXPECT_LT(worst, c.tolerance * peak) << "worst " << worst << " peak " << peak;
  }
}

// A response longer than a block comes through whole; one longer than the
// longest accepted is cut there, faded out, and says so.
TEST(ResponseFile, LongResponsesAreKeptUpToTheLongestAcceptedLength) {
  Dir dir;
  const std::string path = dir.File("long.wav");
  // A click at 0 and one at 20000 in every channel.
  WriteWav(path, 10, 48000, SF_FORMAT_FLOAT, 20001, [](int, long i) { return i == 0 || i == 20000 ? 0.5 : 0.0; });
  ResponseSet s;
  ASSERT_EQ(Load(path, 48000, s), "");
  EXPECT_EQ(s.taps, 20001u);
  EXPECT_FALSE(s.truncated);
  EXPECT_GT(s.responses[20000], 0.0f);
  EXPECT_EQ(s.responses[20000], s.responses[0]);

  const long beyond = kMaxResponseTaps + 4000;
  WriteWav(path, 10, 48000, SF_FORMAT_FLOAT, beyond, [](int, long i) { return i % 100 == 0 ? 0.5 : 0.0; });
  ASSERT_EQ(Load(path, 48000, s), "");
  EXPECT_TRUE(s.truncated);
  EXPECT_EQ(s.taps, kMaxResponseTaps);
  EXPECT_GT(s.responses[0], 0.0f);
  EXPECT_LT(std::fabs(s.responses[kMaxResponseTaps - 1]), 1e-3f * s.responses[0]);
}

#if defined(SN_HAVE_MYSOFA)
// The SOFA files libmysofa's package ships: the measurement at each
// loudspeaker's direction (MIT KEMAR has every one of them exactly), left ear
// first, at the built-in level.
TEST(ResponseFile, SofaTakesTheMeasurementAtEachLoudspeakersDirection) {
  const std::string kemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
  if (!std::filesystem::exists(kemar)) GTEST_SKIP() << kemar << " is not installed (package libmysofa-dev)";
  ResponseSet s;
  ASSERT_EQ(Load(kemar, 44100, s), "");
  EXPECT_EQ(s.format, ResponseFormat::Sofa);
  EXPECT_EQ(s.fileRate, 44100u);
  EXPECT_EQ(s.fileChannels, 710u);
  EXPECT_NEAR(PinkLevelAgainstBuiltIn(s), 0.0, 0.5);

  // Measurements 266 (30, 0), 326 (330, 0), 260 (0, 0), 282 (110, 0) and
  // 310 (250, 0) of the file (found by their spherical coordinates), ears 0
  // and 1, read with libmysofa's plain loader.
  int err = 0;
  MYSOFA_HRTF* h = mysofa_load(kemar.c_str(), &err);
  ASSERT_NE(h, nullptr);
  const unsigned pick[5] = {266, 326, 260, 282, 310};
  double worst = 0;
  for (int k = 0; k < 10; ++k) {
    const float* m = h->DataIR.values + (pick[k / 2] * 2 + k % 2) * h->N;
    for (uint32_t i = 0; i < std::max<uint32_t>(s.taps, h->N); ++i) {
      const double want = i < h->N ? s.gain * m[i] : 0.0;
      const double got = i < s.taps ? s.responses[size_t(k) * s.taps + i] : 0.0;
      worst = std::max(worst, std::fabs(got - want));
    }
  }
  mysofa_free(h);
  EXPECT_LT(worst, 1e-6);
  // The far ear of L (the right one) is quieter than the near ear.
  double nearE = 0, farE = 0;
  for (uint32_t i = 0; i < s.taps; ++i) nearE += std::pow(s.responses[i], 2), farE += std::pow(s.responses[s.taps + i], 2);
  EXPECT_GT(nearE, 2 * farE);

  // At another rate: the same level, and as long as the resampling makes it.
  ResponseSet r;
  ASSERT_EQ(Load(kemar, 96000, r), "");
  EXPECT_NEAR(PinkLevelAgainstBuiltIn(r), PinkLevelAgainstBuiltIn(s), 0.2);
  EXPECT_NEAR(double(r.taps), s.taps * 96000.0 / 44100, 8);
}
#else
// A build without libmysofa says so for a SOFA file.
TEST(ResponseFile, SofaFilesSayThisBuildCannotReadThem) {
  Dir dir;
  const std::string path = dir.File("kemar.sofa");
  std::ofstream(path, std::ios::binary) << std::string("\x89HDF\r\n\x1a\n", 8) << std::string(100, '\0');
  ResponseSet s;
  EXPECT_EQ(Load(path, 48000, s), "\"kemar.sofa\" is a SOFA file, which this build cannot read; use a WAV file.");
  EXPECT_EQ(s.taps, 0u);
}
#endif

// Every broken input: a message naming the file and what is wrong with it,
// nothing loaded.
TEST(ResponseFile, BrokenFilesGiveAMessageAndNoResponses) {
  Dir dir;
  const std::string seven = dir.File("seven.wav"), empty14 = dir.File("empty.wav"), text = dir.File("notes.wav"),
                    zero = dir.File("zero.wav"), silent = dir.File("silent.wav"), cut = dir.File("cut.sofa"),
                    nc = dir.File("netcdf.sofa"), folder = dir.File("folder.wav");
  WriteWav(seven, 7, 48000, SF_FORMAT_PCM_16, 100, [](int, long) { return 0.1; });
  WriteWav(empty14, 14, 48000, SF_FORMAT_PCM_16, 0, [](int, long) { return 0.0; });
  WriteWav(silent, 14, 48000, SF_FORMAT_PCM_16, 100, [](int, long) { return 0.0; });
  std::ofstream(text) << "These are not the responses you are looking for.\n";
  std::ofstream{zero};
  std::filesystem::create_directory(folder);
  {
    // The first 4 KB of a real SOFA file: an HDF5 signature and nothing usable.
    std::ifstream in("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa", std::ios::binary);
    std::string head(4096, '\0');
    in.read(head.data(), 4096);
    head.resize(static_cast<size_t>(in.gcount()));
    if (head.empty()) head = "\x89HDF\r\n\x1a\n";
    std::ofstream(cut, std::ios::binary) << head;
  }
  // An HDF5 file with no SOFA variables at all (its measurements missing).
  {
    std::ofstream out(nc, std::ios::binary);
    out << std::string("\x89HDF\r\n\x1a\n", 8) << std::string(1000, '\0');
  }
  const struct {
    std::string path;
    const char* message;
  } cases[] = {
      {dir.File("missing.wav"), "\"missing.wav\" could not be read."},
      {folder, "\"folder.wav\" could not be read."},
      {seven, "\"seven.wav\" has 7 channels; a HeSuVi file has 14, an FFmpeg-order file 10 or 12."},
      {empty14, "\"empty.wav\" holds no samples."},
      {text, "\"notes.wav\" is neither a WAV nor a SOFA file."},
      {zero, "\"zero.wav\" is empty."},
      {silent, "\"silent.wav\" holds only silence."},
#if defined(SN_HAVE_MYSOFA)
      {cut, "\"cut.sofa\" is not a SOFA file that can be read"},
      {nc, "\"netcdf.sofa\" is not a SOFA file that can be read"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    ResponseSet s;
    s.taps = 99;
    const std::string message = Load(c.path, 48000, s);
    EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
    EXPECT_EQ(s.taps, 0u);
    EXPECT_TRUE(s.responses.empty());
  }

#if defined(SN_HAVE_MYSOFA)
  // A SOFA file cut anywhere: libmysofa's reader of data in memory ran past
  // the end of such files; the loader's way gives an error for each.
  const std::string kemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";
  std::ifstream in(kemar, std::ios::binary);
  const std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (size_t n = 600; n < whole.size() && n < 200000; n += 4999) {
    SCOPED_TRACE(n);
    std::ofstream(cut, std::ios::binary | std::ios::trunc) << whole.substr(0, n);
    ResponseSet s;
    EXPECT_NE(Load(cut, 48000, s), "");
    EXPECT_EQ(s.taps, 0u);
  }
#endif
}

}  // namespace
}  // namespace sn
