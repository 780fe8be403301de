// CSonavel: the one plug-in object behind the output-module record.
//
// The player's threads call the public entries; Write, CanWrite and the
// transport entries come from its playback thread. Two threads of our own run
// beside them from Init to Quit: the DSP thread, which runs every engine process
// step and reset, and the user-interface thread, which owns the settings window
// and the tray icon. They meet only through auto-reset events: a requester
// signals and waits, in one step and for at most 5000 ms, for the matching
// acknowledgement. Nothing here takes a lock.
//
// Members read across threads (stream format, flags, volume, the slave record,
// the thread handles) are single 32-bit or pointer words accessed atomically.
//
// The road of a Write: the player's PCM goes to the DSP thread in one hand-off,
// which converts, processes and converts it to the slave's format onto the
// engine's output queue; the host then hands the slave, in pieces of whole
// frames of at most kMaxSlavePiece bytes, as much of the queue as the slave's
// CanWrite allows. Write, CanWrite and IsPlaying each top the slave up from the
// queue. One player's thread at a time holds the sending role (an atomic flag)
// that moves bytes off the queue: Write and Flush wait for it (bounded; it is
// held only for a top-up), CanWrite and IsPlaying skip the top-up when another
// thread holds it.
#pragma once

#include <atomic>
#include <climits>
#include <cstdint>

#include "config/Config.h"
#include "engine/SNLib.h"
#include "host/OutputModule.h"
#include "platform/Platform.h"

namespace sn {

inline constexpr intptr_t kSonavelModuleId = 6546551;  // 0x63E477
inline constexpr uint32_t kHandOffTimeoutMs = 5000;
inline constexpr int kMaxSlavePiece = 8192;  // bytes per slave Write, whole frames
// The sample rates Open accepts: from telephone-grade audio to 768 kHz.
inline constexpr int kMinSampleRate = 4000;
inline constexpr int kMaxSampleRate = 768000;

inline constexpr char16_t kMsgInternalError[] = u"An internal error has occurred.";
inline constexpr char16_t kMsgSlaveOpen[] = u"Slave module could not be opened.";
inline constexpr char16_t kMsgSlaveInvalid[] = u"Slave module is not a valid Winamp out module.";
inline constexpr char16_t kMsgSlaveSelf[] = u"Cannot use Sonavel as a slave module.";
inline constexpr char16_t kErrorCaption[] = u"Sonavel Error";

class CSonavel : public CSNLib {
 public:
  // Events in the order both threads' wait runs rely on.
  enum EventIndex {
    kUiQuit = 0,
    kUiQuitAck,
    kShowConfig,
    kUpdateIcon,
    kDecoderInactiveCheck,
    kDspQuit,
    kDspQuitAck,
    kProcessChunk,
    kResetDsp,
    kChunkProcessed,
    kResetDone,
    kEventCount
  };

  CSonavel();
  ~CSonavel();

  // Record entries. Init returns a message or null; the others as the record says.
  const char16_t* Init();
  void Quit();
  int Open(int sampleRate, int channels, int bitsPerSample, int bufferMs, int prebufferMs);
  void Close();
  int Write(char* buffer, int length);
  int CanWrite();
  int IsPlaying();
  int Pause(int pause);
  void SetVolume(int volume);
  void SetPan(int pan);
  void Flush(int timeMs);
  int GetOutputTime();
  int GetWrittenTime();
  void ShowConfig();
  void About(void* parent);

  // Asks the DSP thread for an engine reset and waits (bounded) until it is done.
  void SignalResetDSP();
  // Has the engine reserve what a stream at the open rate needs and clear its
  // state: on the DSP thread (bounded wait), or here when it does not run.
  void PrepareEngine();

  // The settings entry of the user interface: changes one field of the live
  // settings as the settings window does. Writes the value, recomputes the
  // constants that depend on it for the open stream's rate, and resets the DSP
  // (bounded wait) when the mode changes. Safe on the user-interface thread (or
  // any thread but the DSP thread) while a stream plays; never allocates.
  void SetSetting(int32_t Config::*field, int32_t value);
  // Replaces the whole live record (Cancel, Default): every field as SetSetting
  // would, one reset at most.
  void SetSettings(const Config& c);
  // Replaces the slave path of the live settings (taken at the next reload).
  void SetSlaveModulePath(const char16_t* path);

  // Slave modules. Load returns a message or null; on failure nothing stays loaded.
  const char16_t* LoadSlaveModule(const char16_t* path, platform::Module** module, OutputModuleRecord** record,
                                  int noInit);
  static void UnloadSlaveModule(platform::Module** module, OutputModuleRecord** record, int noQuit);
  void FlagSlaveModuleReload() { m_Reload.store(1, std::memory_order_relaxed); }

  // Settings.
  static void GetConfig(Config& c) { LoadConfig(c); }
  // Stores the settings; a failure is reported (one line on standard error),
  // never silent, and the stored ones stay as they were.
  static long SaveConfig(const Config& c);
  void PushConfig();
  void PopConfig() { SetSettings(m_SavedConfig); }

  // Read by the user interface.
  uint32_t GetSRate() const { return m_SampleRate.load(std::memory_order_relaxed); }
  int GetChannels() const { return m_Channels.load(std::memory_order_relaxed); }
  bool IsOpen() const { return m_Open.load(std::memory_order_relaxed) != 0; }
  bool BalloonShown() const { return m_BalloonShown.load(std::memory_order_relaxed) != 0; }
  // True for the first caller after an Open: the stream's decoder-inactive balloon.
  bool ClaimBalloon() { return m_BalloonShown.exchange(1, std::memory_order_relaxed) == 0; }
  // The player's volume, or kNoVolume until the player has set one.
  static constexpr int32_t kNoVolume = INT32_MIN;
  int Volume() const { return m_Volume.load(std::memory_order_relaxed); }
  OutputModuleRecord* Slave() const { return m_SlaveRecord.load(std::memory_order_relaxed); }
  bool ThreadsRunning() const { return m_DspThread.load() != nullptr || m_UiThread.load() != nullptr; }
  // Bytes the engine's queue could not take in this stream (a player that
  // wrote more than CanWrite allowed and a slave that took nothing meanwhile).
  uint64_t DroppedForTest() const { return QueueDropped(); }

  // Test seams: how the two threads are started (Init), the hand-off time-out,
  // and a step the DSP thread runs before each chunk (to make it slow).
  using ThreadStarter = platform::Thread* (*)(platform::ThreadProc proc, void* arg);
  void SetThreadStarterForTest(ThreadStarter starter) { m_StartThread = starter ? starter : &platform::StartThread; }
  void SetHandOffTimeoutForTest(uint32_t ms) { m_HandOffTimeoutMs = ms ? ms : kHandOffTimeoutMs; }
  void SetChunkHookForTest(void (*hook)()) { m_ChunkHook.store(hook, std::memory_order_relaxed); }

  Config m_Config{};
  Config m_SavedConfig{};

 private:
  static uint32_t DecodeThread(void* self);
  static uint32_t SonavelThread(void* self);
  void Signal(EventIndex e) { platform::SignalEvent(m_Events[e]); }
  // Runs one request on the DSP thread: signals `request`, then waits until
  // `done` has counted past the request (stale acknowledgements of an earlier
  // request that timed out are skipped). True when it completed in time.
  bool Request(EventIndex request, EventIndex ack, std::atomic<uint32_t>& done, uint32_t target);
  // Waits (bounded) for a chunk whose hand-off timed out; true when the DSP
  // thread no longer holds the input buffer.
  bool SettleChunk();
  // Waits (bounded) until no entry of the player's is inside the slave or
  // reading our buffers; true when none is.
  bool SettleSlaveCalls();
  // Counts an entry that may call the slave for as long as it runs.
  struct SlaveCall {
    explicit SlaveCall(std::atomic<int32_t>& n) : n_(n) { n_.fetch_add(1, std::memory_order_seq_cst); }
    ~SlaveCall() { n_.fetch_sub(1, std::memory_order_seq_cst); }
    SlaveCall(const SlaveCall&) = delete;
    SlaveCall& operator=(const SlaveCall&) = delete;
    std::atomic<int32_t>& n_;
  };
  void StopThreads();
  // Undoes a partial Init: stops what was started and frees the events.
  void TearDown();
  // One engine chunk of at most kMaxChunkFrames frames through the DSP thread
  // onto the queue. False when the hand-off failed.
  bool QueueFrames(const uint8_t* source, uint32_t frames);
  // The next piece of the stream's end onto the queue; false when none is left
  // or the hand-off failed.
  bool QueueEndPiece();
  // The sending role (see above). Wait: bounded by the hand-off time-out.
  bool AcquireSend(bool wait);
  void ReleaseSend() { m_Send.store(0, std::memory_order_release); }
  struct SendRole {
    SendRole(CSonavel& s, bool wait) : s_(s), held(s.AcquireSend(wait)) {}
    ~SendRole() {
      if (held) s_.ReleaseSend();
    }
    SendRole(const SendRole&) = delete;
    SendRole& operator=(const SendRole&) = delete;
    CSonavel& s_;
    const bool held;
  };
  // With the sending role: hands the slave from the queue what its CanWrite
  // allows, in pieces of whole frames of at most kMaxSlavePiece bytes; returns
  // the bytes sent.
  size_t TopUp(OutputModuleRecord* slave);
  // With the sending role: until the queue has room for `frames` more frames,
  // tops the slave up and waits for it (bounded). A player that keeps to
  // CanWrite never waits here.
  void MakeRoom(OutputModuleRecord* slave, uint32_t frames);
  // With the sending role, once the player has stopped writing: plays out the
  // end of the stream through the queue (see IsPlaying).
  void PlayOutEnd(OutputModuleRecord* slave);
  // Forgets an end not yet played out (a stop, a seek, more data); DropQueued
  // also what waits on the queue.
  void DropEnd();
  void DropQueued();
  // Takes the slave away from every entry, waits (bounded) until no call is
  // inside it, then unloads it; a slave still in use after the wait stays loaded.
  void DetachSlave();

  platform::Event* m_Events[kEventCount] = {};
  std::atomic<platform::Thread*> m_UiThread{nullptr};
  std::atomic<platform::Thread*> m_DspThread{nullptr};
  ThreadStarter m_StartThread = &platform::StartThread;
  uint32_t m_HandOffTimeoutMs = kHandOffTimeoutMs;
  std::atomic<void (*)()> m_ChunkHook{nullptr};
  // Set by Open: the next reset the DSP thread runs prepares the stream first.
  std::atomic<int32_t> m_PreparePending{0};
  // What the next process-chunk request asks of the DSP thread: its kind, the
  // player's PCM of a Write, and for a piece of the end whether one came.
  enum ChunkKind : int32_t { kChunkWrite = 0, kChunkDrainFirst, kChunkDrainNext };
  std::atomic<int32_t> m_ChunkKind{kChunkWrite};
  std::atomic<const uint8_t*> m_JobSource{nullptr};
  std::atomic<uint32_t> m_JobFrames{0};
  std::atomic<int32_t> m_JobMore{0};
  // The requester's claim on the chunk's output (see CSNLib::ProcessToQueue).
  std::atomic<int32_t> m_JobWanted{0};
  // Runs the prepared job on the DSP thread. A job that timed out is given up
  // unless the DSP thread already queues its output, which is then waited for.
  bool RunJob();

  // The sending role, and what its holder keeps: a piece that wraps round the
  // queue's end is copied here whole.
  std::atomic<int32_t> m_Send{0};
  uint8_t m_Staging[kMaxSlavePiece] = {};

  // The end of the stream. A Write that took data sets m_EndPending; the end
  // plays out (m_Draining) once the player has stopped writing: at an
  // IsPlaying that finds no Write begun since the previous IsPlaying and the
  // queue empty. m_WriteSeq counts Writes in twos (odd while one runs),
  // m_PollSeq is its value at the last IsPlaying. m_LastProgress is when the
  // slave last took something or the player last wrote (steady clock, ms).
  std::atomic<int32_t> m_EndPending{0};
  std::atomic<int32_t> m_Draining{0};
  bool m_DrainStarted = false;
  std::atomic<uint32_t> m_WriteSeq{0};
  std::atomic<uint32_t> m_PollSeq{1};
  std::atomic<int64_t> m_LastProgress{0};
  std::atomic<int32_t> m_Paused{0};

  // Guards the slave path of the live and saved settings, which the user
  // interface writes and Open reads (a path is never read half written).
  WriterLock m_PathLock;

  std::atomic<uint32_t> m_SampleRate{0};
  std::atomic<int32_t> m_Channels{0};
  std::atomic<int32_t> m_Bits{0};
  std::atomic<int32_t> m_OutBits{0};
  std::atomic<int32_t> m_Volume{kNoVolume};

  std::atomic<platform::Module*> m_SlaveModule{nullptr};
  std::atomic<OutputModuleRecord*> m_SlaveRecord{nullptr};
  std::atomic<int32_t> m_Reload{1};

  int32_t m_Pending = 0;
  // A stream is open: Open was accepted here and by the slave, Close not yet called.
  std::atomic<int32_t> m_Open{0};
  // Entries of the player's currently inside the slave (see SlaveCall).
  std::atomic<int32_t> m_SlaveCalls{0};
  std::atomic<int32_t> m_BalloonShown{0};

  // Hand-off accounting: requests made and requests the DSP thread completed.
  uint32_t m_ChunksRequested = 0;  // by the holder of the sending role
  std::atomic<uint32_t> m_ChunksDone{0};
  std::atomic<uint32_t> m_ResetsRequested{0};
  std::atomic<uint32_t> m_ResetsDone{0};
};

// The record the player was given (filled once, by the first call of the export).
OutputModuleRecord* OwnRecord();

extern CSonavel Sonavel;

}  // namespace sn
