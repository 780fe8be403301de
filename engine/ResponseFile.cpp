#include "engine/ResponseFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#if defined(SN_HAVE_RESPONSE_FILES)
#if defined(SN_HAVE_MYSOFA)
#include <mysofa.h>
#endif
#include <samplerate.h>
#include <sndfile.h>
#endif
#if defined(_WIN32)
#include <windows.h>
#endif

#include "engine/BinauralTable.h"
#include "platform/Platform.h"

namespace sn {

std::u16string ResponseFileName(const std::u16string& path) {
  const size_t cut = path.find_last_of(u"/\\");
  return cut == std::u16string::npos ? path : path.substr(cut + 1);
}

#if !defined(SN_HAVE_RESPONSE_FILES)

std::string LoadResponseFile(const std::u16string& path, uint32_t, ResponseSet& out) {
  out = ResponseSet{};
  return "\"" + platform::ToUtf8(ResponseFileName(path).c_str()) + "\" cannot be used: this build reads no response files.";
}

#else

namespace {

constexpr int kResponses = 10;
// A response file larger than this is refused before it is read whole.
constexpr uintmax_t kMaxFileBytes = 512u << 20;

std::string Quoted(const std::u16string& path) {
  std::string q(1, '"');
  q += platform::ToUtf8(ResponseFileName(path).c_str());
  q += '"';
  return q;
}

bool ReadWhole(const std::u16string& path, std::string& bytes, bool& tooLarge) {
  tooLarge = false;
#if defined(_WIN32)
  const std::filesystem::path p(std::wstring(path.begin(), path.end()));
#else
  const std::filesystem::path p(platform::ToUtf8(path.c_str()));
#endif
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return false;
  const uintmax_t size = std::filesystem::file_size(p, ec);
  if (ec) return false;
  if (size > kMaxFileBytes) {
    tooLarge = true;
    return false;
  }
  std::ifstream in(p, std::ios::binary);
  if (!in) return false;
  bytes.resize(static_cast<size_t>(size));
  in.read(bytes.data(), static_cast<std::streamsize>(size));
  return static_cast<uintmax_t>(in.gcount()) == size;
}

// An HDF5 file (which a SOFA file is) starts with this signature at offset 0,
// 512, 1024, ... (a user block may come first).
bool IsHdf5(const std::string& bytes) {
  static const char kSig[8] = {'\x89', 'H', 'D', 'F', '\r', '\n', '\x1a', '\n'};
  for (size_t off = 0; off + 8 <= bytes.size() && off <= 8192; off = off ? off * 2 : 512)
    if (std::memcmp(bytes.data() + off, kSig, 8) == 0) return true;
  return false;
}

// libsndfile's virtual I/O over the bytes in memory.
struct MemFile {
  const std::string* bytes;
  sf_count_t pos;
};
sf_count_t MemLength(void* u) { return static_cast<sf_count_t>(static_cast<MemFile*>(u)->bytes->size()); }
sf_count_t MemSeek(sf_count_t offset, int whence, void* u) {
  auto* m = static_cast<MemFile*>(u);
  const sf_count_t size = static_cast<sf_count_t>(m->bytes->size());
  sf_count_t to = whence == SEEK_SET ? offset : whence == SEEK_CUR ? m->pos + offset : size + offset;
  m->pos = std::clamp<sf_count_t>(to, 0, size);
  return m->pos;
}
sf_count_t MemRead(void* ptr, sf_count_t count, void* u) {
  auto* m = static_cast<MemFile*>(u);
  const sf_count_t n = std::clamp<sf_count_t>(static_cast<sf_count_t>(m->bytes->size()) - m->pos, 0, count);
  std::memcpy(ptr, m->bytes->data() + m->pos, static_cast<size_t>(n));
  m->pos += n;
  return n;
}
sf_count_t MemWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t MemTell(void* u) { return static_cast<MemFile*>(u)->pos; }

// The raw responses at the file's rate, before the level and the resampling.
struct Raw {
  std::vector<double> r[kResponses];
  uint32_t rate = 0;
};

// File channel of each response (feed x 2 + ear) per WAV layout.
constexpr int kHeSuVi[kResponses] = {0, 1, 8, 7, 6, 13, 2, 3, 10, 9};
constexpr int kMultich10[kResponses] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
constexpr int kMultich12[kResponses] = {0, 1, 2, 3, 4, 5, 8, 9, 10, 11};

std::string ReadWav(const std::string& bytes, const std::string& name, Raw& raw, ResponseSet& out) {
  MemFile mem{&bytes, 0};
  SF_VIRTUAL_IO io{MemLength, MemSeek, MemRead, MemWrite, MemTell};
  SF_INFO info{};
  SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
  if (!f) return name + " is neither a WAV nor a SOFA file.";
  const int* map = nullptr;
  if (info.channels == 14) {
    map = kHeSuVi;
    out.format = ResponseFormat::HeSuVi;
  } else if (info.channels == 10 || info.channels == 12) {
    map = info.channels == 10 ? kMultich10 : kMultich12;
    out.format = ResponseFormat::FfmpegMultich;
  }
  out.fileChannels = static_cast<uint32_t>(info.channels);
  std::string error;
  if (!map) {
    error = name + " has " + std::to_string(info.channels) + (info.channels == 1 ? " channel" : " channels") +
            "; a HeSuVi file has 14, an FFmpeg-order file 10 or 12.";
  } else if (info.frames <= 0) {
    error = name + " holds no samples.";
  } else if (info.samplerate <= 0) {
    error = name + " has no sample rate.";
  } else {
    std::vector<float> frames(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, frames.data(), info.frames);
    if (got <= 0) {
      error = name + " could not be read.";
    } else {
      const size_t n = static_cast<size_t>(got), ch = static_cast<size_t>(info.channels);
      for (int k = 0; k < kResponses; ++k) {
        raw.r[k].resize(n);
        for (size_t i = 0; i < n; ++i) raw.r[k][i] = frames[i * ch + static_cast<size_t>(map[k])];
      }
      raw.rate = static_cast<uint32_t>(info.samplerate);
    }
  }
  sf_close(f);
  return error;
}

#if defined(SN_HAVE_MYSOFA)

// The unit vector of a cartesian position (x, y, z); false when it has none.
bool Direction(const float* p, double d[3]) {
  const double len = std::sqrt(double(p[0]) * p[0] + double(p[1]) * p[1] + double(p[2]) * p[2]);
  if (!(len > 0.0) || !std::isfinite(len)) return false;
  for (int i = 0; i < 3; ++i) d[i] = p[i] / len;
  return true;
}

// The path as libmysofa's fopen takes it: UTF-8 on POSIX; on Windows the
// ANSI code page's form, or the short 8.3 form where the name has characters
// that code page lacks. Empty when there is none.
std::string NarrowPath(const std::u16string& path) {
#if defined(_WIN32)
  const std::wstring wide(path.begin(), path.end());
  auto toAnsi = [](const std::wstring& w) -> std::string {
    BOOL lossy = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, nullptr, 0, nullptr, &lossy);
    if (n <= 0 || lossy) return {};
    std::string a(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.c_str(), -1, a.data(), n, nullptr, &lossy);
    a.resize(static_cast<size_t>(n - 1));
    return lossy ? std::string() : a;
  };
  std::string a = toAnsi(wide);
  if (!a.empty()) return a;
  const DWORD n = GetShortPathNameW(wide.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring shortPath(n, L'\0');
  const DWORD got = GetShortPathNameW(wide.c_str(), shortPath.data(), n);
  if (got == 0 || got >= n) return {};
  shortPath.resize(got);
  return toAnsi(shortPath);
#else
  return platform::ToUtf8(path.c_str());
#endif
}

// libmysofa reads from the file itself: its reader of data in memory
// (mysofa_load_data) runs past the end of a truncated file, the file reader
// stops with an error.
std::string ReadSofa(const std::u16string& path, const std::string& name, Raw& raw, ResponseSet& out) {
  int err = 0;
  const std::string narrow = NarrowPath(path);
  if (narrow.empty()) return name + " could not be read.";
  MYSOFA_HRTF* h = mysofa_load(narrow.c_str(), &err);
  if (!h) return name + " is not a SOFA file that can be read (libmysofa error " + std::to_string(err) + ").";
  out.format = ResponseFormat::Sofa;
  out.fileChannels = h->M;
  std::string error;
  const auto has = [](const MYSOFA_ARRAY& a, size_t n) { return a.values && a.elements >= n; };
  const size_t m = h->M, r = h->R, n = h->N;
  if (m == 0 || n == 0 || !has(h->DataIR, m * r * n) || !has(h->SourcePosition, m * 3)) {
    error = name + " holds no measurements.";
  } else if (r != 2) {
    error = name + " has " + std::to_string(r) + " receivers; binaural responses need 2 (the ears).";
  } else if (!has(h->DataSamplingRate, 1) || !(h->DataSamplingRate.values[0] >= 1.0f) ||
             !(h->DataSamplingRate.values[0] <= 1e7f)) {
    error = name + " has no usable sample rate.";
  }
  if (!error.empty()) {
    mysofa_free(h);
    return error;
  }
  mysofa_tocartesian(h);  // positions given in spherical coordinates become x, y, z

  // Receiver 0 is the left ear unless the receivers say otherwise (+y is left).
  bool swapEars = false;
  if (has(h->ReceiverPosition, 6) && h->ReceiverPosition.values[1] < h->ReceiverPosition.values[4]) swapEars = true;

  static const double kAzimuth[5] = {30, -30, 0, 110, -110};
  const double kPi = 3.14159265358979323846;
  for (int feed = 0; feed < 5; ++feed) {
    const double a = kAzimuth[feed] * kPi / 180.0;
    const double want[3] = {std::cos(a), std::sin(a), 0.0};
    double best = -2.0;
    size_t pick = m;
    for (size_t i = 0; i < m; ++i) {
      double d[3];
      if (!Direction(h->SourcePosition.values + 3 * i, d)) continue;
      const double c = d[0] * want[0] + d[1] * want[1] + d[2] * want[2];
      if (c > best) best = c, pick = i;
    }
    if (pick == m) {
      error = name + " holds no measurement with a usable direction.";
      break;
    }
    for (int ear = 0; ear < 2; ++ear) {
      const size_t rcv = static_cast<size_t>(swapEars ? 1 - ear : ear);
      // Data.Delay is [1 x R] or [M x R], in samples.
      size_t delay = 0;
      if (has(h->DataDelay, m * r))
        delay = static_cast<size_t>(std::clamp(std::lround(h->DataDelay.values[pick * r + rcv]), 0L, 65536L));
      else if (has(h->DataDelay, r))
        delay = static_cast<size_t>(std::clamp(std::lround(h->DataDelay.values[rcv]), 0L, 65536L));
      std::vector<double>& dst = raw.r[feed * 2 + ear];
      dst.assign(delay + n, 0.0);
      const float* src = h->DataIR.values + (pick * r + rcv) * n;
      for (size_t i = 0; i < n; ++i) dst[delay + i] = std::isfinite(src[i]) ? src[i] : 0.0;
    }
  }
  raw.rate = static_cast<uint32_t>(std::lround(h->DataSamplingRate.values[0]));
  mysofa_free(h);
  return error;
}

#else

std::string ReadSofa(const std::u16string&, const std::string& name, Raw&, ResponseSet& out) {
  out.format = ResponseFormat::Sofa;
  return name + " is a SOFA file, which this build cannot read; use a WAV file.";
}

#endif  // SN_HAVE_MYSOFA

// The loudness measure of a set of responses: the mean over its responses of
// the energy of each response weighted by a pink-noise spectrum (-3 dB per
// octave, the spectrum of broadband music and film), times the rate. It is
// the power a response passes of pink noise, independent of the rate. The
// weighting is the usual three-pole approximation of a pinking filter made
// for 44.1 kHz, its poles moved to the response's rate (the same corners in
// Hz, each section's DC gain kept), after two one-pole high-passes at 20 Hz
// (what lies below the audible band must not count, least of all with the
// weight pink noise gives it); the responses' tails run out through it.
double PinkEnergyPerSecond(const float* const* responses, const size_t* lengths, int count, uint32_t rate) {
  static const double kPole44[3] = {0.99765, 0.96300, 0.57000};
  static const double kGain44[3] = {0.0990460, 0.2965164, 1.0526913};
  double pole[3], gain[3];
  for (int i = 0; i < 3; ++i) {
    pole[i] = std::pow(kPole44[i], 44100.0 / rate);
    gain[i] = kGain44[i] * (1.0 - pole[i]) / (1.0 - kPole44[i]);
  }
  const double hp = 1.0 / (1.0 + 2.0 * 3.14159265358979323846 * 20.0 / rate);
  // The slowest section decays by 1e-9 in this many samples.
  const size_t ring =
      static_cast<size_t>(std::ceil(std::log(1e-9) / std::log(std::max(pole[0], hp)))) * 2;
  double e = 0.0;
  for (int r = 0; r < count; ++r) {
    double st[3] = {0.0, 0.0, 0.0};
    double x1 = 0.0, h1 = 0.0, h1prev = 0.0, h2 = 0.0;
    for (size_t i = 0; i < lengths[r] + ring; ++i) {
      const double in = i < lengths[r] ? responses[r][i] : 0.0;
      h1prev = h1;
      h1 = hp * (h1 + in - x1);
      x1 = in;
      h2 = hp * (h2 + h1 - h1prev);
      const double x = h2;
      for (int k = 0; k < 3; ++k) st[k] = pole[k] * st[k] + gain[k] * x;
      const double y = st[0] + st[1] + st[2] + 0.1848 * x;
      e += y * y;
    }
  }
  return e / count * rate;
}

double PinkEnergyPerSecond(const Raw& raw) {
  std::vector<float> copy[kResponses];
  const float* ptr[kResponses];
  size_t len[kResponses];
  for (int k = 0; k < kResponses; ++k) {
    copy[k].assign(raw.r[k].begin(), raw.r[k].end());
    ptr[k] = copy[k].data();
    len[k] = copy[k].size();
  }
  return PinkEnergyPerSecond(ptr, len, kResponses, raw.rate);
}

// The built-in Music set's measure at 44.1 kHz, the level a file is brought to.
double BuiltInPinkEnergyPerSecond() {
  static const double measure = [] {
    const float* ptr[kResponses];
    size_t len[kResponses];
    for (int k = 0; k < kResponses; ++k) {
      ptr[k] = BinauralTable44100 + static_cast<size_t>(k) * kBinauralTaps;
      len[k] = kBinauralTaps;
    }
    return PinkEnergyPerSecond(ptr, len, kResponses, 44100);
  }();
  return measure;
}

}  // namespace

std::string LoadResponseFile(const std::u16string& path, uint32_t streamRate, ResponseSet& out) {
  out = ResponseSet{};
  const std::string name = Quoted(path);
  std::string bytes;
  bool tooLarge = false;
  if (!ReadWhole(path, bytes, tooLarge))
    return tooLarge ? name + " is larger than 512 MB." : name + " could not be read.";
  if (bytes.empty()) return name + " is empty.";

  Raw raw;
  std::string error;
  try {
    error = IsHdf5(bytes) ? ReadSofa(path, name, raw, out) : ReadWav(bytes, name, raw, out);
  } catch (const std::exception&) {  // out of memory for a huge but well-formed file
    error = name + " could not be read.";
  }
  bytes.clear();
  bytes.shrink_to_fit();
  if (!error.empty()) {
    out = ResponseSet{};
    return error;
  }

  try {
    const double energy = PinkEnergyPerSecond(raw);
    if (!(energy > 0.0) || !std::isfinite(energy)) {
      out = ResponseSet{};
      return name + " holds only silence.";
    }
    out.gain = std::sqrt(BuiltInPinkEnergyPerSecond() / energy);
    if (streamRate == 0) streamRate = raw.rate;
    out.fileRate = raw.rate;
    out.rate = streamRate;

    // Longest raw response, and the input length that makes kMaxResponseTaps
    // at the stream's rate (with room for the resampler's filter).
    size_t rawLen = 0;
    for (const auto& x : raw.r) rawLen = std::max(rawLen, x.size());
    const double ratio = static_cast<double>(streamRate) / raw.rate;
    const size_t keepRaw = static_cast<size_t>(std::ceil(kMaxResponseTaps / ratio)) + 64;
    rawLen = std::min(rawLen, keepRaw);

    // Interleave the ten responses, scaled, for the resampler.
    std::vector<float> in(rawLen * kResponses, 0.0f);
    for (int k = 0; k < kResponses; ++k)
      for (size_t i = 0; i < std::min(rawLen, raw.r[k].size()); ++i)
        in[i * kResponses + static_cast<size_t>(k)] = static_cast<float>(raw.r[k][i] * out.gain);
    for (auto& x : raw.r) std::vector<double>().swap(x);

    std::vector<float> res;
    size_t len = rawLen;
    if (raw.rate == streamRate) {
      res = std::move(in);
    } else {
      // The converter's output is aligned with its input (no added delay);
      // end_of_input lets it run its filter out to the last input sample.
      len = static_cast<size_t>(std::ceil(rawLen * ratio));
      res.assign(len * kResponses, 0.0f);
      SRC_DATA d{};
      d.data_in = in.data();
      d.input_frames = static_cast<long>(rawLen);
      d.data_out = res.data();
      d.output_frames = static_cast<long>(len);
      d.end_of_input = 1;
      d.src_ratio = ratio;
      const int e = src_simple(&d, SRC_SINC_BEST_QUALITY, kResponses);
      if (e != 0) {
        out = ResponseSet{};
        return name + " could not be resampled (" + src_strerror(e) + ").";
      }
      len = static_cast<size_t>(d.output_frames_gen);
      // The converter keeps a signal's amplitude; a response keeps its
      // frequency response only with its taps scaled by the rates' ratio
      // (a tap stands for 1/rate seconds of the continuous response).
      const float scale = static_cast<float>(1.0 / ratio);
      for (size_t i = 0; i < len * kResponses; ++i) res[i] *= scale;
    }

    // Drop the silent end, then cut at the longest accepted length.
    float peak = 0.0f;
    for (size_t i = 0; i < len * kResponses; ++i) peak = std::max(peak, std::fabs(res[i]));
    const float floor = peak * 3.1623e-8f;  // -150 dB
    size_t used = 0;
    for (size_t i = len * kResponses; i-- > 0;)
      if (std::fabs(res[i]) > floor) {
        used = i / kResponses + 1;
        break;
      }
    if (used > kMaxResponseTaps) {
      used = kMaxResponseTaps;
      out.truncated = true;
      const size_t fade = std::min<size_t>(used, streamRate / 100);
      for (size_t j = 0; j < fade; ++j) {
        const float w = static_cast<float>(0.5 + 0.5 * std::cos(3.14159265358979323846 * (j + 1) / (fade + 1)));
        for (int k = 0; k < kResponses; ++k) res[(used - fade + j) * kResponses + static_cast<size_t>(k)] *= w;
      }
    }
    if (used == 0) {
      out = ResponseSet{};
      return name + " holds only silence.";
    }
    out.taps = static_cast<uint32_t>(used);
    out.responses.assign(used * kResponses, 0.0f);
    for (size_t i = 0; i < used; ++i)
      for (int k = 0; k < kResponses; ++k) out.responses[static_cast<size_t>(k) * used + i] = res[i * kResponses + k];
  } catch (const std::exception&) {
    out = ResponseSet{};
    return name + " is too long to be used.";
  }
  return {};
}

#endif  // SN_HAVE_RESPONSE_FILES

}  // namespace sn
