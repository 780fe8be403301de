#include "host/Sonavel.h"

#include <chrono>
#include <climits>
#include <cstdio>
#include <mutex>
#include <thread>

#include "ui/UiThread.h"

namespace sn {

CSonavel Sonavel;

CSonavel::CSonavel() {
  m_Config = DefaultConfig();
  m_SavedConfig = m_Config;
}

CSonavel::~CSonavel() {
  // A player that unloads us without Quit must not leave our threads running
  // in unmapped code.
  if (ThreadsRunning()) StopThreads();
  if (!ThreadsRunning()) CloseOutput();
  Config* live = &m_Config;
  Dsp.ActiveConfig.compare_exchange_strong(live, nullptr, std::memory_order_relaxed);
}

long CSonavel::SaveConfig(const Config& c) {
  const long status = StoreConfig(c);
  if (status != 0)
    std::fprintf(stderr, "Sonavel: the settings could not be saved (error %ld); the stored ones are unchanged.\n",
                 status);
  return status;
}

void CSonavel::SetSlaveModulePath(const char16_t* path) {
  std::lock_guard<WriterLock> guard(m_PathLock);
  SetSlavePath(m_Config, path);
}

void CSonavel::PushConfig() {
  std::lock_guard<WriterLock> guard(m_PathLock);
  CopyConfig(m_SavedConfig, m_Config);
}

namespace {

// Buffer lengths as the slave gets them: -1 ("your default") and -666 ("video
// is synced to your clock") as given, any other negative length as -1.
int SlaveBufferLength(int ms) { return ms >= 0 || ms == -666 ? ms : -1; }

// Bytes of one sample as the frame arithmetic counts them: formats narrower
// than a byte cannot be converted and count one byte, so they become silence
// instead of a division by zero.
int BytesPerSample(int bits) { return bits >= 8 ? bits / 8 : 1; }

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int CSonavel::Open(int sampleRate, int channels, int bits, int bufferMs, int prebufferMs) {
  // Some players start the next track without closing the last one: that
  // stream ends first, as at Close.
  if (m_Open.load(std::memory_order_seq_cst)) Close();
  if (m_Reload.load(std::memory_order_relaxed)) {
    // A slave still loaded from the last stream is replaced, not leaked.
    DetachSlave();
    char16_t path[kSlavePathChars];
    {
      std::lock_guard<WriterLock> guard(m_PathLock);
      GetSlavePath(m_Config, path);
    }
    platform::Module* module = nullptr;
    OutputModuleRecord* record = nullptr;
    if (const char16_t* msg = LoadSlaveModule(path, &module, &record, 0)) {
      platform::ShowMessage(nullptr, msg, kErrorCaption);
      return -1;
    }
    m_SlaveModule.store(module, std::memory_order_seq_cst);
    m_SlaveRecord.store(record, std::memory_order_seq_cst);
    m_Reload.store(0, std::memory_order_relaxed);
  }
  OutputModuleRecord* slave = Slave();
  if (!slave) return -1;
  if (channels != 1 && channels != 2 && channels != 5 && channels != 6) return -1;
  if (sampleRate < kMinSampleRate || sampleRate > kMaxSampleRate) return -1;
  // A new stream never starts inside a call of the old one (a player that
  // reopens from another thread).
  m_Open.store(0, std::memory_order_seq_cst);
  SettleSlaveCalls();

  DropEnd();
  m_SampleRate.store(static_cast<uint32_t>(sampleRate), std::memory_order_relaxed);
  m_Channels.store(channels, std::memory_order_relaxed);
  m_Bits.store(bits, std::memory_order_relaxed);
  m_OutBits.store(CfgGet(m_Config.SlaveRes), std::memory_order_relaxed);

  Dsp.ActiveConfig.store(&m_Config, std::memory_order_relaxed);
  // Published for the rate just stored, whatever a setting change publishes meanwhile.
  CalcStaticConstants(m_SampleRate);
  // Everything the stream can need is made now, before its first Write: the
  // output side here, the engine's stages on the DSP thread, which also
  // clears what the last stream left.
  if (SettleChunk()) OpenOutput(m_OutBits.load(std::memory_order_relaxed));
  PrepareEngine();
  m_WriteSeq.store(0, std::memory_order_relaxed);
  m_PollSeq.store(1, std::memory_order_relaxed);

  m_BalloonShown.store(0, std::memory_order_relaxed);
  const int result = slave->Open(sampleRate, 6, m_OutBits.load(std::memory_order_relaxed),
                                 SlaveBufferLength(bufferMs), SlaveBufferLength(prebufferMs));
  m_Open.store(result >= 0 ? 1 : 0, std::memory_order_seq_cst);
  if (m_Events[kUpdateIcon]) Signal(kUpdateIcon);
  if (result >= 0 && m_Events[kDecoderInactiveCheck]) Signal(kDecoderInactiveCheck);
  return result;
}

void CSonavel::Close() {
  const bool wasOpen = m_Open.exchange(0, std::memory_order_seq_cst) != 0;
  // A call on another thread may still be inside the slave or at the queue:
  // nothing is freed or unloaded under it.
  const bool idle = SettleSlaveCalls();
  // A Close without the end-of-track signal before it is a stop: what the
  // engine and the queue still hold is discarded.
  DropEnd();
  // The output side is only ours to free once no hand-off is outstanding.
  if (idle && SettleChunk()) CloseOutput();
  if (OutputModuleRecord* slave = Slave()) {
    if (wasOpen) slave->Close();
    // The next stream starts from clean state, whatever the last Write was.
    if (wasOpen) SignalResetDSP();
    if (m_Reload.load(std::memory_order_relaxed)) DetachSlave();
  }
  if (m_Events[kUpdateIcon]) Signal(kUpdateIcon);
}

void CSonavel::DetachSlave() {
  OutputModuleRecord* record = m_SlaveRecord.exchange(nullptr, std::memory_order_seq_cst);
  platform::Module* module = m_SlaveModule.exchange(nullptr, std::memory_order_seq_cst);
  if (!module) return;
  // Entries count themselves before they read the slave: once none is
  // counted, none can still reach this one.
  if (!SettleSlaveCalls()) return;  // still in use: it stays loaded
  UnloadSlaveModule(&module, &record, 0);
}

bool CSonavel::AcquireSend(bool wait) {
  int32_t free = 0;
  if (m_Send.compare_exchange_strong(free, 1, std::memory_order_acquire)) return true;
  if (!wait) return false;
  const int64_t deadline = NowMs() + static_cast<int64_t>(m_HandOffTimeoutMs);
  for (;;) {
    std::this_thread::yield();
    free = 0;
    if (m_Send.compare_exchange_strong(free, 1, std::memory_order_acquire)) return true;
    if (NowMs() >= deadline) return false;
  }
}

int CSonavel::Write(char* buffer, int length) {
  SlaveCall call(m_SlaveCalls);
  // Counted first, checked second: a Close that clears the flag and then finds
  // no call running knows that no Write will touch the stream after it.
  if (!m_Open.load(std::memory_order_seq_cst)) return 1;
  OutputModuleRecord* slave = Slave();
  if (!slave) return 1;
  // Begun and ended, for IsPlaying's test of whether the player still writes.
  struct Activity {
    explicit Activity(std::atomic<uint32_t>& n) : n_(n) { n_.fetch_add(1, std::memory_order_seq_cst); }
    ~Activity() { n_.fetch_add(1, std::memory_order_seq_cst); }
    std::atomic<uint32_t>& n_;
  } activity(m_WriteSeq);
  m_LastProgress.store(NowMs(), std::memory_order_relaxed);
  SendRole role(*this, true);
  if (!role.held) return 1;
  if (length == 0) {
    m_Pending = 0;
    return slave->Write(buffer, 0);
  }
  const int channels = m_Channels.load(std::memory_order_relaxed);
  const int bits = m_Bits.load(std::memory_order_relaxed);
  if (length < 0 || !buffer || channels <= 0) return 1;
  // A chunk whose hand-off timed out may still be in the DSP thread's hands.
  if (!SettleChunk()) return 1;
  if (!m_DspThread.load() || Queue().FrameBytes() == 0) return 1;
  // More data after the end began to play out: the stream goes on from here.
  DropEnd();
  TopUp(slave);

  // The engine takes at most kMaxChunkFrames frames per chunk, so that no
  // buffer ever grows while the stream runs: a longer block goes in pieces.
  const size_t frameBytes = static_cast<size_t>(channels) * static_cast<size_t>(BytesPerSample(bits));
  const uint32_t frames = static_cast<uint32_t>(static_cast<size_t>(length) / frameBytes);
  if (frames == 0) return 1;
  const uint8_t* source = reinterpret_cast<const uint8_t*>(buffer);
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = frames - done < kMaxChunkFrames ? frames - done : kMaxChunkFrames;
    MakeRoom(slave, n + kQueueHeadroom);
    if (!QueueFrames(source + static_cast<size_t>(done) * frameBytes, n)) return 1;
    TopUp(slave);
    done += n;
  }
  // A block the headphone renderer keeps until a whole block has arrived was
  // taken even though nothing comes out yet. Reporting it as not written would
  // make a player send it again, and a Close would not reset the frames held
  // for the next stream.
  m_Pending = length;
  m_EndPending.store(1, std::memory_order_relaxed);
  return 0;
}

bool CSonavel::QueueFrames(const uint8_t* source, uint32_t frames) {
  m_ChunkKind.store(kChunkWrite, std::memory_order_relaxed);
  m_JobSource.store(source, std::memory_order_relaxed);
  m_JobFrames.store(frames, std::memory_order_relaxed);
  return RunJob();
}

bool CSonavel::RunJob() {
  m_JobWanted.store(1, std::memory_order_relaxed);
  const uint32_t target = ++m_ChunksRequested;
  if (Request(kProcessChunk, kChunkProcessed, m_ChunksDone, target)) return true;
  int32_t claim = 1;
  if (m_JobWanted.compare_exchange_strong(claim, 0, std::memory_order_acq_rel)) return false;
  return SettleChunk();
}

bool CSonavel::QueueEndPiece() {
  if (!SettleChunk() || !m_DspThread.load()) return false;
  m_ChunkKind.store(m_DrainStarted ? kChunkDrainNext : kChunkDrainFirst, std::memory_order_relaxed);
  m_DrainStarted = true;
  m_JobMore.store(0, std::memory_order_relaxed);
  return RunJob() && m_JobMore.load(std::memory_order_relaxed) != 0;
}

size_t CSonavel::TopUp(OutputModuleRecord* slave) {
  OutputQueue& q = Queue();
  const size_t frameBytes = static_cast<size_t>(q.FrameBytes());
  if (frameBytes == 0) return 0;
  const size_t piece = kMaxSlavePiece / frameBytes * frameBytes;
  size_t sent = 0;
  while (q.Queued() > 0) {
    // A slave that answers with a negative count has no room.
    const int answer = slave->CanWrite();
    size_t n = answer > 0 ? static_cast<size_t>(answer) / frameBytes * frameBytes : 0;
    if (n > piece) n = piece;
    if (n > q.Queued()) n = q.Queued();
    if (n == 0) break;
    const uint8_t* bytes = q.Front(n, m_Staging);
    slave->Write(reinterpret_cast<char*>(const_cast<uint8_t*>(bytes)), static_cast<int>(n));
    q.Pop(n);
    sent += n;
  }
  if (sent) m_LastProgress.store(NowMs(), std::memory_order_relaxed);
  return sent;
}

void CSonavel::MakeRoom(OutputModuleRecord* slave, uint32_t frames) {
  OutputQueue& q = Queue();
  const size_t need = static_cast<size_t>(frames) * static_cast<size_t>(q.FrameBytes());
  const int64_t deadline = NowMs() + static_cast<int64_t>(m_HandOffTimeoutMs);
  while (q.Free() < need) {
    TopUp(slave);
    if (q.Free() >= need || NowMs() >= deadline || !m_Open.load(std::memory_order_relaxed)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int CSonavel::CanWrite() {
  SlaveCall call(m_SlaveCalls);
  if (!m_Open.load(std::memory_order_seq_cst)) return 0;
  OutputModuleRecord* slave = Slave();
  if (!slave) return 0;
  {
    SendRole role(*this, false);
    if (role.held) TopUp(slave);
  }
  // What a Write can bring without the queue overflowing, in the player's
  // format: the queue's room less what a chunk may give out beyond its input.
  const OutputQueue& q = Queue();
  if (q.FrameBytes() == 0) return 0;
  const uint64_t room = q.Free() / static_cast<size_t>(q.FrameBytes());
  const uint64_t frames = room > kQueueHeadroom ? room - kQueueHeadroom : 0;
  const uint64_t bytes = frames * static_cast<uint64_t>(BytesPerSample(m_Bits.load(std::memory_order_relaxed))) *
                         static_cast<uint64_t>(m_Channels.load(std::memory_order_relaxed));
  return bytes > static_cast<uint64_t>(INT_MAX) ? INT_MAX : static_cast<int>(bytes);
}

// IsPlaying is the player's query "output still going, or data waiting", and
// players poll it for their own reasons, while they write too, from any
// thread. It says 1 while the engine holds data of the stream or the queue
// is not empty, else what the slave's IsPlaying says. It never changes the
// stream while the player still writes: the held end (what the delay lines
// and the headphone renderer hold, and the responses' tail) plays out only
// at an IsPlaying that finds no Write begun since the previous IsPlaying
// and every frame produced so far handed to the slave. A player that polls
// after its last Write thus starts the play-out with its second poll. The end
// goes through the queue like any output, as far as the slave's CanWrite
// allows; a Write meanwhile drops it and the stream goes on. A slave that
// takes nothing for the hand-off time-out while the player has stopped
// writing and not paused has the rest dropped, so the player's wait stays
// bounded.
int CSonavel::IsPlaying() {
  SlaveCall call(m_SlaveCalls);
  OutputModuleRecord* s = Slave();
  if (!s) return 0;
  if (!m_Open.load(std::memory_order_seq_cst)) return s->IsPlaying();
  const uint32_t seq = m_WriteSeq.load(std::memory_order_seq_cst);
  const bool quiet = m_PollSeq.exchange(seq, std::memory_order_seq_cst) == seq && (seq & 1) == 0;
  {
    SendRole role(*this, false);
    if (role.held) {
      TopUp(s);
      if (quiet) PlayOutEnd(s);
    }
  }
  if (m_EndPending.load(std::memory_order_relaxed) || m_Draining.load(std::memory_order_relaxed) ||
      Queue().Queued() > 0)
    return 1;
  return s->IsPlaying();
}

void CSonavel::PlayOutEnd(OutputModuleRecord* slave) {
  OutputQueue& q = Queue();
  const size_t frameBytes = static_cast<size_t>(q.FrameBytes());
  if (frameBytes == 0) return;
  if (m_EndPending.load(std::memory_order_relaxed) && q.Queued() == 0) {
    m_EndPending.store(0, std::memory_order_relaxed);
    m_Draining.store(1, std::memory_order_relaxed);
    m_DrainStarted = false;
    m_LastProgress.store(NowMs(), std::memory_order_relaxed);
  }
  // At most a few pieces: the engine owes a bounded number of frames.
  while (m_Draining.load(std::memory_order_relaxed) && q.Free() >= kMaxChunkOut * frameBytes) {
    if (!m_Open.load(std::memory_order_seq_cst)) return;
    if (!QueueEndPiece()) m_Draining.store(0, std::memory_order_relaxed);
    TopUp(slave);
  }
  const bool waiting = m_Draining.load(std::memory_order_relaxed) || q.Queued() > 0;
  const int64_t now = NowMs();
  if (!waiting || m_Paused.load(std::memory_order_relaxed)) {
    m_LastProgress.store(now, std::memory_order_relaxed);
  } else if (now - m_LastProgress.load(std::memory_order_relaxed) >= static_cast<int64_t>(m_HandOffTimeoutMs)) {
    DropQueued();
  }
}

void CSonavel::DropEnd() {
  m_EndPending.store(0, std::memory_order_relaxed);
  m_Draining.store(0, std::memory_order_relaxed);
}

void CSonavel::DropQueued() {
  DropEnd();
  if (SettleChunk()) Queue().Clear();
}

int CSonavel::Pause(int pause) {
  SlaveCall call(m_SlaveCalls);
  m_Paused.store(pause != 0 ? 1 : 0, std::memory_order_relaxed);
  OutputModuleRecord* s = Slave();
  return s ? s->Pause(pause) : 0;
}

void CSonavel::SetVolume(int volume) {
  SlaveCall call(m_SlaveCalls);
  // -666 asks the output to keep its volume: passed on, not remembered.
  if (volume != -666) m_Volume.store(volume, std::memory_order_relaxed);
  if (OutputModuleRecord* s = Slave()) s->SetVolume(volume);
}

void CSonavel::SetPan(int pan) {
  SlaveCall call(m_SlaveCalls);
  if (OutputModuleRecord* s = Slave()) s->SetPan(pan);
}

void CSonavel::Flush(int timeMs) {
  SlaveCall call(m_SlaveCalls);
  OutputModuleRecord* s = Slave();
  if (!s) return;
  {
    // A seek: what the engine and the queue hold is discarded, not played out.
    SendRole role(*this, true);
    if (role.held) DropQueued();
    s->Flush(timeMs);
  }
  SignalResetDSP();
}

int CSonavel::GetOutputTime() {
  SlaveCall call(m_SlaveCalls);
  OutputModuleRecord* s = Slave();
  return s ? s->GetOutputTime() : 0;
}

int CSonavel::GetWrittenTime() {
  SlaveCall call(m_SlaveCalls);
  OutputModuleRecord* s = Slave();
  return s ? s->GetWrittenTime() : 0;
}

void CSonavel::ShowConfig() {
  if (m_Events[kShowConfig]) Signal(kShowConfig);
}

void CSonavel::About(void* /*parent*/) { ui::ShowAbout(); }

void CSonavel::SetSetting(int32_t Config::*field, int32_t value) {
  const int32_t before = CfgGet(m_Config.*field);
  CfgSet(m_Config.*field, value);
  CalcStaticConstants(m_SampleRate);
  if (field == &Config::Mode && before != value) SignalResetDSP();
}

void CSonavel::SetSettings(const Config& c) {
  const int32_t before = CfgGet(m_Config.Mode);
  {
    std::lock_guard<WriterLock> guard(m_PathLock);
    CopyConfig(m_Config, c);
  }
  CalcStaticConstants(m_SampleRate);
  if (CfgGet(m_Config.Mode) != before) SignalResetDSP();
}

}  // namespace sn
