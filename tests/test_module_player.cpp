// The module driven as a real player drives it, with a slave that behaves as
// a real sound-card module does. The player model uses two threads: its window
// thread opens, sets the volume, pauses, polls the times and closes; its
// decoder thread asks CanWrite before each Write of 576 frames, seeks once with
// Flush, and polls IsPlaying after its last Write until it says 0. The bounded
// slave keeps only what fits into its buffer, plays it at a multiple of real
// time and counts what it had to drop. Every stream must arrive whole: the
// same bytes as through a slave that takes everything. The same program runs
// on Linux (also under the sanitizers) and, for the Windows builds, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "config/Config.h"
#include "host/OutputModule.h"
#include "platform/Platform.h"
#include "support/ModuleFixture.h"
#include "tests/slaves/BoundedSlave.h"

namespace sn {
namespace {

using Clock = std::chrono::steady_clock;
using test::ModulePath;

struct Track {
  int rate;
  int channels;
  int frames;
};

// Interleaved 16-bit noise, the same for the same track and seed.
std::vector<char> Noise(const Track& t, uint32_t seed) {
  std::vector<char> pcm(static_cast<size_t>(t.frames) * t.channels * 2);
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < pcm.size(); i += 2) {
    x = x * 1664525u + 1013904223u;
    const int16_t v = static_cast<int16_t>(static_cast<int32_t>(x >> 16) / 6);  // about -16 dBFS peaks
    pcm[i] = static_cast<char>(v & 0xFF);
    pcm[i + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  return pcm;
}

// How the model player polls IsPlaying while it writes.
enum class Poll { AtTheEndOnly, Every20msOnTheDecoderThread, Every20msFromATimerThread };

struct Model {
  Poll poll = Poll::AtTheEndOnly;
  bool setVolume = true;
  bool pause = true;
  bool flushFirst = true;  // the decoder seeks to 0 before its first Write
};

class PlayerModel : public test::ModuleTest {
 protected:
  void SetUp() override {
    ModuleTest::SetUp();
    boundedPath_ = ModulePath("bounded_slave");
    bounded_module_ = platform::LoadModule(platform::FromUtf8(boundedPath_).c_str());
    ASSERT_NE(bounded_module_, nullptr) << boundedPath_;
    auto state = reinterpret_cast<BoundedSlaveStateFn>(platform::FindExport(bounded_module_, "bounded_slave_state"));
    ASSERT_NE(state, nullptr);
    bounded_ = state();
    bounded_->Lock();
    bounded_->rec = BoundedSlaveState::Record{};
    bounded_->Unlock();
    bounded_->bufferMs = 250;
    bounded_->speed = 8;
  }
  void TearDown() override {
    ModuleTest::TearDown();
    platform::UnloadModule(bounded_module_);
  }

  // Plays `t` as the single-threaded reference player does, through the
  // recording slave that takes everything; returns what that slave got.
  std::vector<uint8_t> Reference(const Track& t, uint32_t seed) {
    slave_->Clear();
    EXPECT_EQ(rec_->Open(t.rate, t.channels, 16, 2000, 500), 0);
    rec_->Flush(0);
    const std::vector<char> pcm = Noise(t, seed);
    const size_t block = static_cast<size_t>(576) * t.channels * 2;
    for (size_t at = 0; at < pcm.size(); at += block) {
      const size_t n = std::min(block, pcm.size() - at);
      EXPECT_EQ(rec_->Write(const_cast<char*>(pcm.data() + at), static_cast<int>(n)), 0);
    }
    for (int i = 0; i < 1000 && rec_->IsPlaying(); ++i) {
    }
    rec_->Close();
    return slave_->data;
  }

  // The model player: one track on two threads (this one is the window
  // thread). Returns false when the track did not end within the bounds.
  bool Play(const Track& t, uint32_t seed, const Model& m) {
    if (rec_->Open(t.rate, t.channels, 16, 2000, 500) < 0) return false;
    if (m.setVolume) rec_->SetVolume(200);
    const std::vector<char> pcm = Noise(t, seed);
    std::atomic<bool> done{false};
    std::atomic<bool> ok{true};
    std::thread decoder([&] {
      if (m.flushFirst) rec_->Flush(0);
      const size_t block = static_cast<size_t>(576) * t.channels * 2;
      Clock::time_point lastPoll = Clock::now();
      for (size_t at = 0; at < pcm.size() && ok; at += block) {
        const int n = static_cast<int>(std::min(block, pcm.size() - at));
        const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(20);
        while (rec_->CanWrite() < n) {
          if (Clock::now() > giveUp) {
            ok = false;
            break;
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (!ok) break;
        if (rec_->Write(const_cast<char*>(pcm.data() + at), n) != 0) ok = false;
        if (m.poll == Poll::Every20msOnTheDecoderThread && Clock::now() - lastPoll >= std::chrono::milliseconds(20)) {
          rec_->IsPlaying();
          lastPoll = Clock::now();
        }
      }
      const Clock::time_point giveUp = Clock::now() + std::chrono::seconds(30);
      while (ok && rec_->IsPlaying()) {
        if (Clock::now() > giveUp) ok = false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      done = true;
    });
    std::thread timer;
    if (m.poll == Poll::Every20msFromATimerThread) {
      timer = std::thread([&] {
        while (!done) {
          rec_->IsPlaying();
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      });
    }
    // The window thread: time polls, and a short pause halfway through.
    bool paused = false, resumed = !m.pause;
    while (!done) {
      rec_->GetOutputTime();
      const int written = rec_->GetWrittenTime();
      if (!paused && m.pause && written >= t.frames * 500 / t.rate) {
        rec_->Pause(1);
        paused = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        rec_->Pause(0);
        resumed = true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    decoder.join();
    if (timer.joinable()) timer.join();
    rec_->Close();
    return ok && resumed;
  }

  // What the bounded slave kept since the last call.
  std::vector<uint8_t> TakeBounded(int64_t* dropped) {
    bounded_->Lock();
    std::vector<uint8_t> data;
    data.swap(bounded_->rec.data);
    *dropped = bounded_->rec.dropped;
    bounded_->rec.dropped = 0;
    bounded_->Unlock();
    return data;
  }

  // Index of the first byte where two streams differ, or -1.
  static int64_t FirstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i)
      if (a[i] != b[i]) return static_cast<int64_t>(i);
    return a.size() == b.size() ? -1 : static_cast<int64_t>(n);
  }

  std::string boundedPath_;
  platform::Module* bounded_module_ = nullptr;
  BoundedSlaveState* bounded_ = nullptr;
};

struct WholeCase {
  uint32_t mode;
  uint32_t bits;
  int rate;
};

std::string Name(const ::testing::TestParamInfo<WholeCase>& i) {
  static const char* const modes[] = {"Bypass", "Passive", "Active", "Headphones", "Encoder"};
  return std::string(modes[i.param.mode]) + "_" + std::to_string(i.param.bits) + "bit_" + std::to_string(i.param.rate);
}

class WholeStream : public PlayerModel, public ::testing::WithParamInterface<WholeCase> {};

// Through a slave with 250 ms of buffer the stream arrives whole: nothing is
// dropped, and the slave gets the same bytes as a slave that takes everything
// (the input's frames plus what the end plays out).
TEST_P(WholeStream, ThroughABoundedSlaveNothingIsLost) {
  const WholeCase c = GetParam();
  // A Movie surround delay and a channel delay give the loudspeaker modes an end to play out.
  const std::initializer_list<std::pair<const char*, uint32_t>> settings = {
      {"Mode", c.mode}, {"Slave Res", c.bits}, {"Surround Mode", 0}, {"Delay L", 7}};
  const Track t{c.rate, c.mode == kModeEncoder ? 6 : 2, c.rate * 3 / 2};
  Init(settings);
  const std::vector<uint8_t> want = Reference(t, 7);
  rec_->Quit();
  initialised_ = false;
  InitWithSlave(boundedPath_, settings);
  EXPECT_TRUE(Play(t, 7, Model{}));
  int64_t dropped = 0;
  const std::vector<uint8_t> got = TakeBounded(&dropped);
  const int frameBytes = 6 * static_cast<int>(c.bits) / 8;
  EXPECT_EQ(dropped, 0) << "bytes the slave had no room for, of " << dropped + static_cast<int64_t>(got.size());
  EXPECT_EQ(got.size() / frameBytes, want.size() / frameBytes) << "frames";
  EXPECT_GE(want.size() / frameBytes, static_cast<size_t>(t.frames));
  EXPECT_EQ(FirstDifference(got, want), -1);
}

std::vector<WholeCase> AllWholeCases() {
  std::vector<WholeCase> v;
  for (uint32_t mode : {kModeBypass, kModePassive, kModeActive, kModeHeadphones, kModeEncoder})
    for (uint32_t bits : {16u, 24u})
      for (int rate : {44100, 48000}) v.push_back({mode, bits, rate});
  return v;
}

INSTANTIATE_TEST_SUITE_P(Modes, WholeStream, ::testing::ValuesIn(AllWholeCases()), Name);

// Several tracks in different modes, one after another in one session, as a
// player plays a list: each arrives whole, each has its own stream at the
// slave, the player's volume reaches it.
TEST_F(PlayerModel, ATrackListInEveryModeArrivesWhole) {
  const Track tracks[] = {{44100, 2, 30000}, {48000, 6, 20000}, {44100, 1, 12000}};
  for (uint32_t mode : {kModeHeadphones, kModeActive, kModeEncoder, kModeBypass}) {
    SCOPED_TRACE(mode);
    const std::initializer_list<std::pair<const char*, uint32_t>> settings = {{"Mode", mode}, {"Delay SR", 3}};
    Init(settings);
    std::vector<std::vector<uint8_t>> want;
    for (uint32_t i = 0; i < 3; ++i) want.push_back(Reference(tracks[i], i));
    rec_->Quit();
    initialised_ = false;
    InitWithSlave(boundedPath_, settings);
    for (uint32_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      ASSERT_TRUE(Play(tracks[i], i, Model{Poll::AtTheEndOnly, i != 1, true, true}));
      int64_t dropped = 0;
      const std::vector<uint8_t> got = TakeBounded(&dropped);
      EXPECT_EQ(dropped, 0);
      EXPECT_EQ(got.size(), want[i].size());
      EXPECT_EQ(FirstDifference(got, want[i]), -1);
    }
    rec_->Quit();
    initialised_ = false;
    bounded_->Lock();
    const BoundedSlaveState::Record r = bounded_->rec;
    bounded_->rec = BoundedSlaveState::Record{};
    bounded_->Unlock();
    EXPECT_EQ(r.maxOpenStreams, 1);
    EXPECT_EQ(r.opens, 3);
    EXPECT_EQ(r.closes, 3);
    EXPECT_LE(r.maxWrite, 8192);
  }
}

class PollingPlayer : public PlayerModel, public ::testing::WithParamInterface<std::pair<uint32_t, Poll>> {};

// A player that polls IsPlaying every 20 ms while it writes, on its decoder
// thread or from a timer thread, changes nothing of the output.
TEST_P(PollingPlayer, IsPlayingDuringPlaybackChangesNothing) {
  const auto [mode, poll] = GetParam();
  const std::initializer_list<std::pair<const char*, uint32_t>> settings = {{"Mode", mode}, {"Surround Mode", 0}};
  const Track t{48000, 2, 48000 * 2};
  Init(settings);
  const std::vector<uint8_t> want = Reference(t, 3);
  rec_->Quit();
  initialised_ = false;
  bounded_->speed = 4;
  InitWithSlave(boundedPath_, settings);
  EXPECT_TRUE(Play(t, 3, Model{poll, true, false, true}));
  int64_t dropped = 0;
  const std::vector<uint8_t> got = TakeBounded(&dropped);
  EXPECT_EQ(dropped, 0);
  EXPECT_EQ(got.size() / 12, want.size() / 12) << "frames";
  EXPECT_EQ(FirstDifference(got, want), -1);
}

INSTANTIATE_TEST_SUITE_P(Polls, PollingPlayer,
                         ::testing::Values(std::pair{uint32_t{kModeHeadphones}, Poll::Every20msOnTheDecoderThread},
                                           std::pair{uint32_t{kModeHeadphones}, Poll::Every20msFromATimerThread},
                                           std::pair{uint32_t{kModeActive}, Poll::Every20msFromATimerThread}),
                         [](const auto& i) {
                           return std::string(i.param.first == kModeHeadphones ? "Headphones" : "ActiveMovie") +
                                  (i.param.second == Poll::Every20msFromATimerThread ? "_TimerThread"
                                                                                     : "_DecoderThread");
                         });

}  // namespace
}  // namespace sn
