// The host's contract through the exported record, driven like the player
// drives it, with the recording slave behind it.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "config/Config.h"
#include "host/Sonavel.h"
#include "host/UiHost.h"
#include "platform/Platform.h"
#include "support/HostHarness.h"

namespace sn {
namespace {

using test::HostFixture;

// Runs without InitModule, so it checks only what the exported record holds from the start: the
// fixed version, description and id, a null main window, and each of the fifteen entry points
// filled in.
TEST_F(HostFixture, RecordCarriesVersionDescriptionAndId) {
  EXPECT_EQ(rec_->version, 0x10);
  EXPECT_STREQ(rec_->description, "Tamberlin Sonavel v1.00");
  EXPECT_EQ(rec_->id, 6546551);
  EXPECT_EQ(rec_->hMainWindow, nullptr);
  for (void* entry : {(void*)rec_->Config, (void*)rec_->About, (void*)rec_->Init, (void*)rec_->Quit,
                      (void*)rec_->Open, (void*)rec_->Close, (void*)rec_->Write, (void*)rec_->CanWrite,
                      (void*)rec_->IsPlaying, (void*)rec_->Pause, (void*)rec_->SetVolume, (void*)rec_->SetPan,
                      (void*)rec_->Flush, (void*)rec_->GetOutputTime, (void*)rec_->GetWrittenTime})
    EXPECT_NE(entry, nullptr);
}

// One channel count given to Open, and whether the host should accept it and forward the Open to
// the slave.
struct ChannelCase {
  int channels;
  bool accepted;
};

class HostOpenTest : public HostFixture, public ::testing::WithParamInterface<ChannelCase> {};

// An accepted Open reaches the slave with the rate, bit depth and both buffer lengths unchanged,
// but always as six channels, because the output is six-lane. The host keeps the source's own
// count. A refused count answers -1 before the slave is opened at all.
TEST_P(HostOpenTest, AcceptsOnlyMonoStereoFiveAndSix) {
  InitModule();
  // A result other than 0 shows that Open hands back the slave's own answer instead of making up
  // its own success.
  slave_->openResult = 37;
  const int r = rec_->Open(44100, GetParam().channels, 16, 2000, 500);
  if (GetParam().accepted) {
    EXPECT_EQ(r, 37);
    ASSERT_EQ(slave_->Count("Open"), 1);
    EXPECT_EQ(slave_->open[0], 44100);
    EXPECT_EQ(slave_->open[1], 6);
    EXPECT_EQ(slave_->open[2], 16);
    EXPECT_EQ(slave_->open[3], 2000);
    EXPECT_EQ(slave_->open[4], 500);
    EXPECT_TRUE(Sonavel.IsOpen());
    EXPECT_EQ(Sonavel.GetSRate(), 44100u);
    EXPECT_EQ(Sonavel.GetChannels(), GetParam().channels);
  } else {
    EXPECT_EQ(r, -1);
    EXPECT_EQ(slave_->Count("Open"), 0);
  }
}

// Mono, stereo, five and six channels are accepted; 0, 3, 4, 7 and 8 are refused.
INSTANTIATE_TEST_SUITE_P(Channels, HostOpenTest,
                         ::testing::Values(ChannelCase{1, true}, ChannelCase{2, true}, ChannelCase{5, true},
                                           ChannelCase{6, true}, ChannelCase{3, false}, ChannelCase{4, false},
                                           ChannelCase{7, false}, ChannelCase{8, false}, ChannelCase{0, false}));

// The output width is read from SlaveRes once, at Open. The later change to 16 bits does not reach
// this stream.
TEST_F(HostFixture, OutputWidthIsFixedAtOpen) {
  InitModule();
  CfgSet(Sonavel.m_Config.SlaveRes, int32_t{24});
  ASSERT_EQ(rec_->Open(48000, 2, 16, 1000, 0), 0);
  EXPECT_EQ(slave_->open[2], 24);
  CfgSet(Sonavel.m_Config.SlaveRes, int32_t{16});
  auto pcm = Pcm16(100, 2, [](int, int) { return 1000; });
  ASSERT_EQ(rec_->Write(pcm.data(), static_cast<int>(pcm.size())), 0);
  // 100 frames times six lanes times 3 bytes gives 1800 bytes at 24 bits, where 16 bits would have
  // given 1200.
  EXPECT_EQ(slave_->data.size(), 100u * 18u);
}

// slaveRes is the output width in bits, bytes is the length of a 16-bit stereo Write, and pieces
// lists the expected size of each slave Write in order.
struct WriteCase {
  int slaveRes;
  int bytes;
  std::vector<int> pieces;
};

class HostWriteTest : public HostFixture, public ::testing::WithParamInterface<WriteCase> {};

// The output is handed to the slave in pieces. Each piece holds as many whole output frames as fit
// in 8192 bytes, and the last piece holds the rest.
TEST_P(HostWriteTest, SplitsTheOutputIntoWholeFramePieces) {
  InitModule();
  CfgSet(Sonavel.m_Config.SlaveRes, int32_t{GetParam().slaveRes});
  ASSERT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  std::vector<char> pcm(static_cast<size_t>(GetParam().bytes), 0);
  EXPECT_EQ(rec_->Write(pcm.data(), GetParam().bytes), 0);
  EXPECT_EQ(slave_->writeSizes, GetParam().pieces);
}

// Example: 4096 bytes is 1024 stereo frames. At 12 bytes per 16-bit output frame that is 682
// frames (8184 bytes) plus 342 (4104). At 18 bytes per 24-bit frame it is 455, 455 and 114 frames.
// An input of 2732 bytes is 683 frames, so 8184 plus 12.
INSTANTIATE_TEST_SUITE_P(
    Sizes, HostWriteTest,
    ::testing::Values(WriteCase{16, 4096, {8184, 4104}}, WriteCase{24, 4096, {8190, 8190, 2052}},
                      // Trailing bytes of an incomplete frame are dropped.
                      WriteCase{16, 4099, {8184, 4104}}, WriteCase{16, 4, {12}}, WriteCase{16, 2728, {8184}},
                      WriteCase{16, 2732, {8184, 12}}));

// With the default mode, left and right land in lanes 0 and 1 scaled by 0.707, and the other four
// lanes stay exactly zero. The 1.01 tolerance allows one code of rounding.
TEST_F(HostFixture, WriteCarriesStereoIntoFrontLanesAtTheInputScale) {
  InitModule();
  ASSERT_EQ(rec_->Open(48000, 2, 16, 2000, 500), 0);
  auto pcm = Pcm16(576, 2, [](int f, int c) { return c == 0 ? 10000 + f : -20000 + 3 * f; });
  ASSERT_EQ(rec_->Write(pcm.data(), static_cast<int>(pcm.size())), 0);
  ASSERT_EQ(OutFrames(), 576);
  for (int f = 0; f < 576; f += 5) {
    EXPECT_NEAR(OutSample(f, 0), (10000 + f) * 0.707, 1.01) << f;
    EXPECT_NEAR(OutSample(f, 1), (-20000 + 3 * f) * 0.707, 1.01) << f;
    for (int c = 2; c < 6; ++c) EXPECT_EQ(OutSample(f, c), 0) << f << " " << c;
  }
}

// CanWrite counts what the output queue can take, in source bytes of whole
// frames; a slave with no room (or a negative count) only fills the queue.
TEST_F(HostFixture, CanWriteCountsSourceBytesOfWholeOutputFrames) {
  // room is the free queue space in frames. CanWrite reports it as room times 4, because a 16-bit
  // stereo source frame is 4 bytes.
  InitModule();
  ASSERT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  const int room = static_cast<int>(kQueueFrames - kQueueHeadroom);
  // While the slave reports a negative count, Write only queues. The 1000 frames shrink the room
  // by 1000 and nothing reaches the slave. Flush empties the queue before the next value is tried.
  for (int negative : {-1, INT_MIN}) {
    slave_->canWriteBytes = negative;
    EXPECT_EQ(rec_->CanWrite(), room * 4) << negative;
    auto pcm = Pcm16(1000, 2, [](int, int) { return 0; });
    ASSERT_EQ(rec_->Write(pcm.data(), static_cast<int>(pcm.size())), 0);
    EXPECT_EQ(rec_->CanWrite(), (room - 1000) * 4) << negative;
    EXPECT_EQ(OutFrames(), 0);
    rec_->Flush(0);
  }
  // Once the slave has room, the same 1000 frames pass straight through and the queue is empty
  // again.
  slave_->canWriteBytes = 8192;
  auto pcm = Pcm16(1000, 2, [](int, int) { return 0; });
  ASSERT_EQ(rec_->Write(pcm.data(), static_cast<int>(pcm.size())), 0);
  EXPECT_EQ(rec_->CanWrite(), room * 4);
  EXPECT_EQ(OutFrames(), 1000);
}

// A volume set before any slave is loaded is kept. It is handed to the new slave between its Init
// and its Open.
TEST_F(HostFixture, NewSlaveGetsTheLastVolumeRightAfterInit) {
  InitModule();
  rec_->SetVolume(201);
  ASSERT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  ASSERT_GE(slave_->calls.size(), 3u);
  EXPECT_EQ(slave_->calls[0], "Init");
  EXPECT_EQ(slave_->calls[1], "SetVolume");
  EXPECT_EQ(slave_->volume, 201);
  EXPECT_EQ(slave_->calls[2], "Open");
}

// file names a module in the bin directory. message is the text expected after "Sonavel Error: "
// on standard error.
struct LoadFailure {
  const char* file;  // in the bin dir; empty: a path that does not exist
  const char* message;
};

class HostSlaveFailureTest : public HostFixture, public ::testing::WithParamInterface<LoadFailure> {};

// A failed load refuses the Open with -1, prints its message and holds no slave, so a later Write
// answers 1. After the path is restored, the next Open loads the slave, and it is initialised
// exactly once, so the failed attempt left nothing behind.
TEST_P(HostSlaveFailureTest, RefusesWithItsMessageAndRetriesAtTheNextOpen) {
  InitModule();
  const std::string bad = *GetParam().file ? test::BinDir() + "/" + GetParam().file : dir_ + "/missing.so";
  SetSlavePath(Sonavel.m_Config, platform::FromUtf8(bad).c_str());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(rec_->Open(44100, 2, 16, 2000, 500), -1);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string("Sonavel Error: ") + GetParam().message), std::string::npos) << err;
  EXPECT_EQ(Sonavel.Slave(), nullptr);
  EXPECT_EQ(rec_->Write(nullptr, 0), 1);

  // Nothing stays loaded, and the next Open tries again.
  SetSlavePath(Sonavel.m_Config, platform::FromUtf8(slavePath_).c_str());
  EXPECT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  EXPECT_EQ(slave_->Count("Init"), 1);
}

// A module reporting Sonavel's own id and the Sonavel module itself are both refused with the same
// message.
INSTANTIATE_TEST_SUITE_P(
    Loader, HostSlaveFailureTest,
    ::testing::Values(LoadFailure{"", "Slave module could not be opened."},
                      LoadFailure{"no_export_slave.so", "Slave module is not a valid Winamp out module."},
                      LoadFailure{"self_id_slave.so", "Cannot use Sonavel as a slave module."},
                      LoadFailure{"out_sonavel.so", "Cannot use Sonavel as a slave module."}));

// A path with no directory is looked up beside the module, so the recording slave loads by file
// name alone.
TEST_F(HostFixture, BareSlaveNameIsFoundBesideTheModule) {
  InitModule();
  SetSlavePath(Sonavel.m_Config, u"rec_slave.so");
  EXPECT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  EXPECT_EQ(slave_->Count("Open"), 1);
}

// A reload flagged during a stream changes nothing until Close. Writes still reach the current
// slave. Close quits it and drops the stream, and the next Open initialises a fresh load.
TEST_F(HostFixture, ANewSlaveReplacesThePlayingOneOnlyAfterClose) {
  InitModule();
  ASSERT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  Sonavel.FlagSlaveModuleReload();
  std::vector<char> pcm(400, 0);
  EXPECT_EQ(rec_->Write(pcm.data(), 400), 0);
  EXPECT_EQ(slave_->Count("Quit"), 0);
  rec_->Close();
  EXPECT_EQ(slave_->Count("Quit"), 1);
  EXPECT_EQ(Sonavel.Slave(), nullptr);
  EXPECT_FALSE(Sonavel.IsOpen());
  ASSERT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  EXPECT_EQ(slave_->Count("Init"), 2);
}

// When the flag is raised with no stream open, the next Open first quits the old slave and then
// loads and initialises the new one.
TEST_F(HostFixture, ReloadFlaggedAfterCloseQuitsTheOldSlaveBeforeLoading) {
  InitModule();
  ASSERT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  rec_->Close();
  Sonavel.FlagSlaveModuleReload();
  ASSERT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  EXPECT_EQ(slave_->Count("Quit"), 1);
  EXPECT_EQ(slave_->Count("Init"), 2);
}

// Quit with a stream still open stops both threads, quits and drops the slave, and saves the
// settings. Loading over the defaults reads back the -4 gain.
TEST_F(HostFixture, QuitWhileAStreamIsOpenStopsThreadsUnloadsAndStores) {
  InitModule();
  CfgSet(Sonavel.m_Config.MasterGain, int32_t{-4});
  ASSERT_EQ(rec_->Open(44100, 2, 16, 2000, 500), 0);
  std::vector<char> pcm(2304, 0);
  EXPECT_EQ(rec_->Write(pcm.data(), 2304), 0);
  rec_->Quit();
  EXPECT_FALSE(Sonavel.ThreadsRunning());
  EXPECT_EQ(slave_->Count("Quit"), 1);
  EXPECT_EQ(Sonavel.Slave(), nullptr);
  Config stored = DefaultConfig();
  LoadConfig(stored);
  EXPECT_EQ(stored.MasterGain, -4);
  rec_ = nullptr;  // already quit
}

// A delay makes the engine's memory visible: after a reset the first output
// frames are silent again instead of carrying the previous block.
class HostResetTest : public HostFixture {
 protected:
  // The loud block fills the 48-frame delay line. The captured output is then cleared, so the
  // quiet block's output starts at frame 0. Its first 48 frames carry the loud tail unless
  // between() reset the engine.
  void PlayLoudThen(const std::function<void()>& between) {
    InitModule();
    CfgSet(Sonavel.m_Config.DelayL, int32_t{1});  // 48 frames at 48 kHz
    ASSERT_EQ(rec_->Open(48000, 2, 16, 2000, 500), 0);
    auto loud = Pcm16(576, 2, [](int, int) { return 20000; });
    ASSERT_EQ(rec_->Write(loud.data(), static_cast<int>(loud.size())), 0);
    between();
    slave_->data.clear();
    auto quiet = Pcm16(576, 2, [](int, int) { return 0; });
    ASSERT_EQ(rec_->Write(quiet.data(), static_cast<int>(quiet.size())), 0);
  }
  // Only lane 0 and only the first 48 frames are checked, which is the span the 1 ms delay can
  // carry over.
  bool HeardOldBlock() const {
    for (int f = 0; f < 48; ++f)
      if (OutSample(f, 0) != 0) return true;
    return false;
  }
};

TEST_F(HostResetTest, WithoutResetTheDelayCarriesTheLastBlock) {
  PlayLoudThen([] {});
  EXPECT_TRUE(HeardOldBlock());
}

// The reset clears the engine's state but not its settings, so DelayL is still 1 afterwards.
TEST_F(HostResetTest, FlushResetsTheEngineBeforeReturning) {
  PlayLoudThen([this] { rec_->Flush(0); });
  EXPECT_FALSE(HeardOldBlock());
  EXPECT_EQ(Sonavel.m_Config.DelayL, 1);
}

// Close after audio has been written resets the engine, so the reopened stream starts silent.
TEST_F(HostResetTest, CloseAfterAudioResets) {
  PlayLoudThen([this] {
    rec_->Close();
    ASSERT_EQ(rec_->Open(48000, 2, 16, 2000, 500), 0);
  });
  EXPECT_FALSE(HeardOldBlock());
}

// An empty Write clears the pending count, so Close does not reset; the next
// Open still starts the stream from clean state.
TEST_F(HostResetTest, OpenStartsCleanEvenAfterAnEmptyWrite) {
  // An empty Write is forwarded to the slave as a zero-length Write and answers 0.
  PlayLoudThen([this] {
    slave_->writeSizes.clear();
    EXPECT_EQ(rec_->Write(nullptr, 0), 0);
    EXPECT_EQ(slave_->writeSizes, std::vector<int>{0});
    rec_->Close();
    ASSERT_EQ(rec_->Open(48000, 2, 16, 2000, 500), 0);
  });
  EXPECT_FALSE(HeardOldBlock());
}

// The settings window's slave buttons: a load of its own, never initialised,
// calls the module's own box and leaves the playing slave alone; a module that
// is not a slave gives the loader's message.
TEST_F(HostFixture, WindowUsesASlaveWithoutDisturbingThePlayingOne) {
  // A load made for the settings window is used without Init or Quit: Check makes no call, while
  // Config and About reach only those entries. Modules that are not slaves return the loader's
  // message as text.
  InitModule();
  ASSERT_EQ(rec_->Open(48000, 2, 16, 2000, 500), 0);
  slave_->Clear();
  CSonavelUiHost host(Sonavel);
  const std::u16string path = platform::FromUtf8(slavePath_);
  using Call = ui::SettingsHost::SlaveCall;
  EXPECT_EQ(host.UseSlave(path.c_str(), Call::Check, nullptr), nullptr);
  EXPECT_EQ(host.UseSlave(path.c_str(), Call::Config, nullptr), nullptr);
  EXPECT_EQ(host.UseSlave(path.c_str(), Call::About, nullptr), nullptr);
  EXPECT_EQ(slave_->calls, (std::vector<std::string>{"Config", "About"}));
  const std::u16string bad = platform::FromUtf8(test::BinDir() + "/no_export_slave.so");
  EXPECT_EQ(std::u16string(host.UseSlave(bad.c_str(), Call::Config, nullptr)),
            u"Slave module is not a valid Winamp out module.");
  const std::u16string self = platform::FromUtf8(test::BinDir() + "/out_sonavel.so");
  EXPECT_EQ(std::u16string(host.UseSlave(self.c_str(), Call::About, nullptr)), u"Cannot use Sonavel as a slave module.");
  // The playing slave still plays.
  auto pcm = Pcm16(576, 2, [](int, int) { return 1000; });
  EXPECT_EQ(rec_->Write(pcm.data(), static_cast<int>(pcm.size())), 0);
  EXPECT_EQ(OutFrames(), 576);
  // The playing slave was never quit, and it still received the whole 576-frame block.
  EXPECT_EQ(slave_->Count("Quit"), 0);
}

// Without a display that accepts a connection the module keeps working: the
// configuration entry returns at once, About prints its one line, Quit stops
// both threads.
TEST_F(HostFixture, ConfigAndAboutWithoutAReachableDisplay) {
  // The empty entry leaves DISPLAY as the environment has it. The second entry sets a display
  // expected to refuse the connection.
  for (const char* display : {"", ":31999"}) {
    if (*display) setenv("DISPLAY", display, 1);
    InitModule();
    // The configuration entry must return at once, with no window opened.
    rec_->Config(nullptr);
    fflush(stderr);
    // Standard error is flushed first, so earlier buffered output does not land in the capture
    // file, and is then restored afterwards.
    const int saved = dup(2);
    const std::string log = dir_ + "/stderr.txt";
    const int fd = open(log.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    dup2(fd, 2);
    rec_->About(nullptr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    // The configuration entry's line comes from the user-interface thread and
    // may land in the capture too.
    std::ifstream in(log);
    int about = 0;
    // Every captured line is either About's line or the display message, and About's line appears
    // exactly once.
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("About: Tamberlin Sonavel v1.00 - ", 0) == 0) ++about;
      else EXPECT_EQ(line.rfind("Sonavel: The settings window needs a display", 0), 0u) << line;
    }
    EXPECT_EQ(about, 1);
    rec_->Quit();
    EXPECT_FALSE(Sonavel.ThreadsRunning());
  }
  // Quit already ran at the end of each round.
  rec_ = nullptr;
}

// The player's thread writes while the user-interface thread changes settings,
// recomputes the constants and resets the engine: every hand-off completes and
// every block comes out whole.
TEST_F(HostFixture, SettingsChangeLiveWhileAudioPlays) {
  InitModule();
  ASSERT_EQ(rec_->Open(48000, 2, 16, 2000, 500), 0);
  std::atomic<bool> stop{false};
  // The settings thread cycles gains from -6 to 6, centre delays from 0 to 6 and both back ends,
  // and switches between bypass and passive every three rounds.
  std::thread ui([&] {
    int i = 0;
    while (!stop.load()) {
      Sonavel.SetSetting(&Config::MasterGain, (i % 13) - 6);
      Sonavel.SetSetting(&Config::DelayC, i % 7);
      Sonavel.SetSetting(&Config::SSE2Enable, i & 1);
      Sonavel.SetSetting(&Config::Mode, (i / 3) % 2 ? kModeBypass : kModePassive);
      ++i;
    }
  });
  auto pcm = Pcm16(576, 2, [](int f, int c) { return (f * 37 + c * 1000) % 30000; });
  int written = 0;
  // Each of the 300 Writes is counted only when it answers 0.
  std::thread player([&] {
    for (int b = 0; b < 300; ++b) written += rec_->Write(pcm.data(), static_cast<int>(pcm.size())) == 0;
  });
  player.join();
  stop = true;
  ui.join();
  EXPECT_EQ(written, 300);
  // Neither mode holds frames back, so every block's 576 frames must reach the slave despite the
  // concurrent changes.
  EXPECT_EQ(OutFrames(), 300 * 576);
}

}  // namespace
}  // namespace sn
