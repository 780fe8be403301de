/*
 * Simulates a bounded output device for the host tests: a buffer of fixed byte capacity that
 * drains in real time at the stream's rate scaled by the state's speed. Every entry point takes
 * the state's lock through Held, which first advances playback to the present, so each call sees
 * the device as of now. Write keeps only what fits and counts the rest as dropped. The two time
 * queries derive from played frames and kept bytes, offset by the last Flush's time. The test
 * reaches the shared state through bounded_slave_state.
 */
#include <chrono>

#include "host/OutputModule.h"
#include "tests/slaves/BoundedSlave.h"

namespace {

using Clock = std::chrono::steady_clock;

BoundedSlaveState g_State;
OutputModuleRecord g_Record;

// The device, under the state's lock.
struct Device {
  bool open = false;
  bool paused = false;
  int rate = 0;
  int frameBytes = 0;
  int64_t capacity = 0;  // bytes
  int64_t fill = 0;      // bytes waiting to be played
  int64_t written = 0;   // bytes kept since Open or Flush
  double played = 0;     // frames played since Open or Flush (fractional)
  int timeBase = 0;      // ms of a Flush
  Clock::time_point last{};
} g_Device;

// Plays what the time since the last call allows.
void Advance() {
  Device& d = g_Device;
  const Clock::time_point now = Clock::now();
  // The frames that the elapsed time allows are capped by the whole frames waiting. For example,
  // at rate 48000 and speed 1, 10 ms since the last call gives 480 frames; with written 4000 bytes
  // at 4 bytes a frame and played then 480.5, fill becomes 4000 - 480 * 4 = 2080. When the device
  // is closed or paused, only the timestamp moves, so that span plays nothing.
  if (d.open && !d.paused && d.frameBytes > 0) {
    const double frames = std::chrono::duration<double>(now - d.last).count() * d.rate * g_State.speed;
    const double fillFrames = static_cast<double>(d.fill / d.frameBytes);
    const double n = frames < fillFrames ? frames : fillFrames;
    d.played += n;
    d.fill = d.written - static_cast<int64_t>(d.played) * d.frameBytes;
    if (d.fill < 0) d.fill = 0;
  }
  d.last = now;
}

struct Held {
  Held() {
    g_State.Lock();
    Advance();
  }
  ~Held() { g_State.Unlock(); }
};

void Note(const char* name) { g_State.rec.calls.emplace_back(name); }

void Config(void*) {}
void About(void*) {}
void Init() {
  Held h;
  Note("Init");
  ++g_State.rec.inits;
  g_State.rec.initMainWindow = g_Record.hMainWindow;
  g_State.rec.initInstance = g_Record.hDllInstance;
}
void Quit() {
  Held h;
  Note("Quit");
  ++g_State.rec.quits;
}
int Open(int rate, int channels, int bits, int bufferMs, int prebufferMs) {
  Held h;
  Note("Open");
  const int args[5] = {rate, channels, bits, bufferMs, prebufferMs};
  for (int i = 0; i < 5; ++i) g_State.rec.openArgs[i] = args[i];
  ++g_State.rec.opens;
  if (++g_State.rec.openStreams > g_State.rec.maxOpenStreams) g_State.rec.maxOpenStreams = g_State.rec.openStreams;
  // The state's bufferMs overrides the requested length, with 2000 ms as the fallback. Capacity
  // rounds down: 44100 Hz, 2000 ms and 4-byte frames give 88200 * 4 = 352800 bytes.
  const int ms = g_State.bufferMs > 0 ? g_State.bufferMs : (bufferMs > 0 ? bufferMs : 2000);
  Device& d = g_Device;
  d = Device{};
  d.open = true;
  d.rate = rate > 0 ? rate : 1;
  d.frameBytes = channels * (bits / 8);
  d.capacity = static_cast<int64_t>(d.rate) * ms / 1000 * d.frameBytes;
  d.last = Clock::now();
  return 0;
}
void Close() {
  Held h;
  Note("Close");
  ++g_State.rec.closes;
  --g_State.rec.openStreams;
  g_Device.open = false;
}
int Write(char* buf, int len) {
  Held h;
  Note("Write");
  Device& d = g_Device;
  ++g_State.rec.writes;
  if (len > g_State.rec.maxWrite) g_State.rec.maxWrite = len;
  if (!d.open || len <= 0) return 0;
  // Keeps min(len, room) bytes and still returns 0: with capacity 1000, fill 900 and len 300, it
  // keeps 100 and drops 200.
  int64_t keep = d.capacity - d.fill;
  if (keep > len) keep = len;
  if (keep < 0) keep = 0;
  g_State.rec.data.insert(g_State.rec.data.end(), buf, buf + keep);
  g_State.rec.accepted += keep;
  g_State.rec.dropped += len - keep;
  d.fill += keep;
  d.written += keep;
  return 0;
}
int CanWrite() {
  Held h;
  const int64_t room = g_Device.open ? g_Device.capacity - g_Device.fill : 0;
  return static_cast<int>(room);
}
int IsPlaying() {
  Held h;
  return g_Device.open && g_Device.fill > 0 ? 1 : 0;
}
int Pause(int p) {
  Held h;
  Note("Pause");
  const int was = g_Device.paused ? 1 : 0;
  g_Device.paused = p != 0;
  return was;
}
void SetVolume(int) {
  Held h;
  Note("SetVolume");
}
void SetPan(int) {
  Held h;
  Note("SetPan");
}
void Flush(int t) {
  Held h;
  Note("Flush");
  Device& d = g_Device;
  d.fill = d.written = 0;
  d.played = 0;
  d.timeBase = t;
}
int GetOutputTime() {
  Held h;
  const Device& d = g_Device;
  // Played frames converted to milliseconds after the Flush time: 24000 frames at 48000 Hz add
  // 500.
  return d.rate ? d.timeBase + static_cast<int>(d.played * 1000 / d.rate) : 0;
}
int GetWrittenTime() {
  Held h;
  const Device& d = g_Device;
  return d.rate && d.frameBytes ? d.timeBase + static_cast<int>(d.written / d.frameBytes * 1000 / d.rate) : 0;
}

}  // namespace

extern "C" OUT_MODULE_EXPORT OutputModuleRecord* winampGetOutModule() {
  // Rebuilt on each call but carrying over the two handle fields, so values the host stored there
  // survive for Init to record.
  g_Record = OutputModuleRecord{OUT_MODULE_VERSION,
                                "Bounded slave",
                                4343,
                                g_Record.hMainWindow,
                                g_Record.hDllInstance,
                                Config,
                                About,
                                Init,
                                Quit,
                                Open,
                                Close,
                                Write,
                                CanWrite,
                                IsPlaying,
                                Pause,
                                SetVolume,
                                SetPan,
                                Flush,
                                GetOutputTime,
                                GetWrittenTime};
  return &g_Record;
}
extern "C" OUT_MODULE_EXPORT BoundedSlaveState* bounded_slave_state() { return &g_State; }
