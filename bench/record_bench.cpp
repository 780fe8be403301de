// The module as the player runs it, timed: out_sonavel loaded from beside this
// program, driven through its exported record with settings from the
// registry, playing into the null slave (which keeps nothing). One program,
// built three ways: natively on Linux (out_sonavel.so), and for Windows as
// x86-64 and as i686 (the shipped out_sonavel.dll), run under Wine.
//
//   sonavel_record_bench MODE [SECONDS]
//
// MODE is one of the rows of kModes (bypass, passive, active, active-movie,
// headphones-stereo, headphones, headphones-x87, encoder); SECONDS of 48 kHz
// 16-bit audio (default 300) go in as 576-frame Writes. MODE "handoff" loads
// no module: as many Writes, each only the hand-off to the DSP thread and back
// through the platform layer (what the module's Write does around the work). Prints one line:
// mode, seconds of audio, process CPU seconds (every thread: the player's
// writes, the DSP thread, the slave) and the realtime factor, audio seconds
// per CPU second. The settings key of the current user is overwritten (on
// Linux a private file in $TMPDIR; under Wine the prefix's registry).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#endif

#include "config/Config.h"
#include "host/OutputModule.h"
#include "platform/Platform.h"
#include "platform/Registry.h"

namespace {

struct Mode {
  const char* name;
  int32_t mode;        // the "Mode" setting
  int32_t surround;    // "Surround Mode": 0 Movie, 1 Music
  int32_t sse2;        // "SSE2 Enable"
  int channels;        // of the source
};
constexpr Mode kModes[] = {
    {"bypass", 0, 1, 1, 2},
    {"passive", 1, 1, 1, 2},
    {"active", 2, 1, 1, 2},
    {"active-movie", 2, 0, 1, 2},
    {"headphones-stereo", 3, 1, 1, 2},
    {"headphones", 3, 1, 1, 6},
    {"headphones-x87", 3, 1, 0, 6},
    {"encoder", 4, 1, 1, 6},
};
constexpr int kRate = 48000;
constexpr int kWriteFrames = 576;

double ProcessCpuSeconds() {
#if defined(_WIN32)
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
  auto seconds = [](const FILETIME& f) {
    return static_cast<double>((static_cast<uint64_t>(f.dwHighDateTime) << 32) | f.dwLowDateTime) * 1e-7;
  };
  return seconds(kernel) + seconds(user);
#else
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
#endif
}

// One second of 16-bit PCM: noise, the right channel following the left
// loosely and the pan drifting (so that the active decoder steers), the other
// channels independent, at about -12 dB.
std::vector<int16_t> MakeSignal(int channels) {
  std::vector<int16_t> pcm(static_cast<size_t>(kRate) * channels);
  uint32_t seed = 12345;
  auto noise = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<double>(static_cast<int32_t>(seed)) / 2147483648.0;
  };
  for (int i = 0; i < kRate; ++i) {
    const double pan = 0.5 + 0.5 * std::sin(2.0 * 3.14159265358979 * i / 12000.0);
    const double l = noise();
    for (int c = 0; c < channels; ++c) {
      double v = c == 0 ? l : c == 1 ? pan * l + (1.0 - pan) * noise() : noise();
      pcm[static_cast<size_t>(i) * channels + c] = static_cast<int16_t>(std::lround(8000.0 * v));
    }
  }
  return pcm;
}

std::string Beside(const char* name) {
  return sn::platform::ModuleDirectory(reinterpret_cast<const void*>(&ProcessCpuSeconds)) + "/" + name +
#if defined(_WIN32)
         ".dll";
#else
         ".so";
#endif
}

// The DSP thread's side of the hand-off: a wait on four events (quit, two
// others, the chunk) as the module's, and the acknowledgement.
sn::platform::Event* g_handOff[5];  // quit, two idle, request, acknowledgement
uint32_t HandOffThread(void*) {
  while (sn::platform::WaitAny(g_handOff, 4, sn::platform::kInfinite) == 3) sn::platform::SignalEvent(g_handOff[4]);
  return 0;
}

// The writer's side: one SignalAndWait per Write; returns the process CPU
// seconds, or a negative value when the events or the thread fail.
double TimeHandOffs(uint64_t writes) {
  for (auto& e : g_handOff)
    if (!(e = sn::platform::NewEvent())) return -1.0;
  sn::platform::Thread* thread = sn::platform::StartThread(HandOffThread, nullptr);
  if (!thread) return -1.0;
  const double start = ProcessCpuSeconds();
  bool ok = true;
  for (uint64_t w = 0; w < writes && ok; ++w)
    ok = sn::platform::SignalAndWait(g_handOff[3], g_handOff[4], 5000) == 0;
  const double cpu = ProcessCpuSeconds() - start;
  sn::platform::SignalEvent(g_handOff[0]);
  sn::platform::JoinThread(thread, 5000);
  sn::platform::CloseThread(thread);
  for (auto* e : g_handOff) sn::platform::DestroyEvent(e);
  return ok ? cpu : -1.0;
}

void PrintFactor(const char* name, uint64_t writes, double cpu) {
  const double audio = static_cast<double>(writes * kWriteFrames) / kRate;
  std::printf("%-18s %8.1f s audio %8.3f s CPU %8.0fx\n", name, audio, cpu, cpu > 0 ? audio / cpu : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 2 ? std::atof(argv[2]) : 300.0;
  const uint64_t total = static_cast<uint64_t>(seconds * kRate) / kWriteFrames;
  if (argc > 1 && std::strcmp(argv[1], "handoff") == 0) {
    const double cpu = TimeHandOffs(total);
    if (cpu < 0) {
      std::fprintf(stderr, "the hand-off failed\n");
      return 1;
    }
    PrintFactor("handoff", total, cpu);
    return 0;
  }
  const Mode* mode = nullptr;
  for (const Mode& m : kModes)
    if (argc > 1 && std::strcmp(argv[1], m.name) == 0) mode = &m;
  if (!mode) {
    std::fprintf(stderr, "usage: sonavel_record_bench MODE [SECONDS]\nmodes:");
    for (const Mode& m : kModes) std::fprintf(stderr, " %s", m.name);
    std::fprintf(stderr, " handoff\n");
    return 2;
  }

#if !defined(_WIN32)
  const char* tmp = std::getenv("TMPDIR");
  std::string hive = std::string(tmp && *tmp ? tmp : "/tmp") + "/sonavel-record-bench-XXXXXX";
  const int fd = mkstemp(hive.data());
  if (fd >= 0) close(fd);
  setenv("SONAVEL_REGISTRY", hive.c_str(), 1);
#endif
  {
    long status = 0;
    auto key = sn::platform::RegistryKey::Create(sn::kRegistryKey, &status);
    if (!key) {
      std::fprintf(stderr, "the settings key cannot be written (%ld)\n", status);
      return 1;
    }
    key->SetDword("Mode", static_cast<uint32_t>(mode->mode));
    key->SetDword("Surround Mode", static_cast<uint32_t>(mode->surround));
    key->SetDword("SSE2 Enable", static_cast<uint32_t>(mode->sse2));
    key->SetDword("CUDA Enable", 0);
    key->SetString("Slave Module", sn::platform::FromUtf8(Beside("null_slave")).c_str());
    key->Close();
  }

  const std::string path = Beside("out_sonavel");
  sn::platform::Module* module = sn::platform::LoadModule(sn::platform::FromUtf8(path).c_str());
  auto get = module ? reinterpret_cast<GetOutModuleFn>(sn::platform::FindExport(module, "winampGetOutModule"))
                    : nullptr;
  if (!get) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), sn::platform::ModuleLoadError().c_str());
    return 1;
  }
  OutputModuleRecord* rec = get();
  rec->Init();
  if (rec->Open(kRate, mode->channels, 16, -1, -1) < 0) {
    std::fprintf(stderr, "Open failed (the null slave beside the program?)\n");
    rec->Quit();
    return 1;
  }
  const std::vector<int16_t> signal = MakeSignal(mode->channels);
  const size_t bytesPerWrite = static_cast<size_t>(kWriteFrames) * mode->channels * sizeof(int16_t);
  std::vector<char> block(bytesPerWrite);
  const double start = ProcessCpuSeconds();
  for (uint64_t w = 0; w < total; ++w) {
    const size_t frame = static_cast<size_t>((w * kWriteFrames) % (kRate - kWriteFrames));
    std::memcpy(block.data(), signal.data() + frame * mode->channels, bytesPerWrite);
    while (rec->CanWrite() < static_cast<int>(bytesPerWrite)) {
    }
    while (rec->Write(block.data(), static_cast<int>(bytesPerWrite)) != 0) {
    }
  }
  const double cpu = ProcessCpuSeconds() - start;
  rec->Close();
  rec->Quit();
#if !defined(_WIN32)
  unlink(hive.c_str());
#endif
  PrintFactor(mode->name, total, cpu);
  return 0;
}
