// The GPU block convolver and the engine's GPU path, one suite for both GPU
// helpers: the real one (sonavel_cuda.so) where a CUDA device exists, and the
// same helper source built against the CPU stand-in of CUDA and cuFFT
// (sonavel_cuda_cpu.so, engine/cuda/cpu) everywhere: test_gpu_convolver runs
// the suite against the helper beside it (its tests skip without a device),
// test_gpu_convolver_cpu_layer against the stand-in. Tests that inject failures
// or hang the device need the stand-in's control table and skip on a device.
//
// Tolerances. Errors are measured against the Cauchy-Schwarz bound of an
// output value, S = 16384 x |x|_2 x |h|_2 summed over the feeds, which bounds
// what any one output value can be. Error budget: with unit roundoff
// u = 2^-24 and N = 16384 = 2^14, a radix-2/4 transform commits about one
// rounding per stage, log2 N = 14 of them, each relative to the norm of its
// data (Higham, Accuracy and Stability of Numerical Algorithms, sec. 24.1, to
// first order with exact twiddles); Parseval and Cauchy-Schwarz carry an
// error of relative L2 size e in a feed's or a filter's spectrum to at most
// e x S in any output value. On an impulse, two transforms carry that error
// (the filter's forward and the inverse; the impulse's spectrum is its
// twiddles): 2 x 14 u = 1.67e-6 of S (kImpulseTol; the observed error is about
// 4e-8). On random blocks the errors of the three transforms, the products and
// the sum over five feeds (3 x 14 + 2 + 3 = 47 roundings) are independent
// and add in quadrature, sqrt(47) u = 4e-7 of S at one standard deviation;
// the allowance kRelTol = 1e-7 holds with margin on both helpers because the
// rms error of a transform is well below its worst case (observed about 1e-8),
// and between the GPU and the CPU convolver the sum of both paths' allowances.
// A shifted, circular, mis-scaled or wrong-filter result errs by 1e-2 of S or
// more. Responses of P partitions add 5 P products to the sum instead of 5
// (3 x 14 + 2 + 5 P roundings), and S sums over the partitions too:
// PartitionedTol(P) scales kRelTol by the square root of that count over 47.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "config/Config.h"
#include "engine/Backend.h"
#include "engine/BinauralTable.h"
#include "engine/CpuConvolver.h"
#include "engine/DspState.h"
#include "engine/GpuConvolver.h"
#include "engine/HeadphoneRenderer.h"
#include "engine/SNLib.h"
#include "engine/cuda/CudaHelper.h"
#include "engine/cuda/cpu/CudaOnCpu.h"
#include "platform/Platform.h"
#include "support/CountingAllocator.h"
#include "support/HeadphoneReference.h"
#include "support/Paths.h"
#include "support/ResponseFiles.h"

namespace sn::test {
namespace {

constexpr double kRelTol = 1e-7;
constexpr double kImpulseTol = 2 * 14 * 0x1p-24;
double PartitionedTol(uint32_t parts) { return kRelTol * std::sqrt((44.0 + 5.0 * parts) / 47.0); }
constexpr uint32_t kN = kConvolverOut;
constexpr uint32_t kBlock = kConvolverBlock;

// The table the tests convolve with: the 48 kHz one, as TableResponse reads it.
const float* Table() { return BinauralTableFor(48000); }

#if defined(SN_GPU_SUITE_ON_CPU_LAYER)
// Before anything probes: this program's GPU is the helper on the CPU layer.
[[maybe_unused]] const bool g_onCpuLayer = [] {
  setenv(kCudaModuleEnv, (BinDir() + "/sonavel_cuda_cpu.so").c_str(), 1);
  return true;
}();
#endif

// The stand-in's control table when the helper in use is the one on the CPU
// layer; null on a real device.
const SnCudaCpuControl* Control() {
  static const SnCudaCpuControl* control = [] () -> const SnCudaCpuControl* {
    const char* path = std::getenv(kCudaModuleEnv);
    if (!path || !*path) return nullptr;
    platform::Module* m = platform::LoadModule(platform::FromUtf8(path).c_str());
    auto entry = m ? reinterpret_cast<SnCudaCpuControlEntry>(platform::FindExport(m, SN_CUDA_CPU_CONTROL_ENTRY))
                   : nullptr;
    return entry ? entry() : nullptr;
  }();
  return control;
}

// Standard error to /dev/null while it lives (the failure lines of a test that
// fails on purpose many times).
class QuietStderr {
 public:
  QuietStderr() {
    std::fflush(stderr);
    saved_ = dup(2);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 2);
      close(null);
    }
  }
  ~QuietStderr() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      dup2(saved_, 2);
      close(saved_);
    }
  }
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

#define NEED_CPU_LAYER()                                                                        \
  do {                                                                                          \
    if (!Control()) GTEST_SKIP() << "needs the CPU layer of CUDA (test_gpu_convolver_cpu_layer)"; \
  } while (0)

// ---- The device choice: the highest clockRate x multiProcessorCount, strictly.

TEST(GpuDeviceChoice, HighestScoreWinsAndATieKeepsTheLowerIndex) {
  struct Case {
    const char* what;
    std::vector<SnCudaDeviceScore> devices;
    int32_t chosen;
  };
  const Case cases[] = {
      {"1,300,000 x 15 ties 1,625,000 x 12: device 0", {{1300000, 15, 1}, {1625000, 12, 1}}, 0},
      {"1,625,000 x 16 beats 1,300,000 x 15", {{1300000, 15, 1}, {1625000, 16, 1}}, 1},
      {"a single device", {{900000, 2, 1}}, 0},
      {"no device", {}, -1},
      {"the best in the middle", {{1000000, 10, 1}, {1000000, 30, 1}, {1500000, 19, 1}}, 1},
      {"a later tie never displaces", {{1000000, 20, 1}, {2000000, 10, 1}, {500000, 40, 1}}, 0},
      {"an unreadable device is passed over", {{2000000, 100, 0}, {1000000, 10, 1}}, 1},
      {"no readable device", {{2000000, 100, 0}}, -1},
      // Scores beyond 32 bits: 2,100,000 x 1100 and 2,000,000 x 1100 both
      // overflow a 32-bit product, which would turn the order around.
      {"scores beyond 32 bits", {{2000000, 1100, 1}, {2100000, 1100, 1}}, 1},
      {"scores beyond 32 bits, reversed", {{2100000, 1100, 1}, {2000000, 1100, 1}}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SnCudaChooseDevice(c.devices.data(), static_cast<int32_t>(c.devices.size())), c.chosen) << c.what;
}

// ---- The probe on this machine.

// Runs first: nothing has touched the GPU yet in this process.
TEST(GpuProbe, AnswersOnceSaysWhatItFoundAndMakesNoContext) {
  const bool found = ProbeGpu();
  if (Control()) {
    EXPECT_TRUE(found) << GpuDescription();
    EXPECT_EQ(Control()->ContextMade(), 0) << "the probe made a context";
    EXPECT_EQ(std::string(GpuDescription()).rfind("CPU stand-in for CUDA (device 0 of 1", 0), 0u) << GpuDescription();
  }
  EXPECT_EQ(ProbeGpu(), found);
  const std::string text = GpuDescription();
  std::printf("GPU probe: %s\n", text.c_str());
  EXPECT_FALSE(text.empty());
  EXPECT_EQ(text.find('\n'), std::string::npos);
  if (found) {
    EXPECT_EQ(text.rfind("no GPU", 0), std::string::npos) << text;
  } else {
    EXPECT_EQ(text.rfind("no GPU", 0), 0u) << text;
    EXPECT_FALSE(CSNLib::IsCUDASupported());
    // Without a device nothing is made, whatever the filters.
    GpuBlockConvolver conv;
    EXPECT_FALSE(conv.Prepare({Table(), kBinauralTaps}));
    EXPECT_FALSE(conv.Ready());
    EXPECT_FALSE(GpuFailed()) << "having no GPU is not a GPU failure";
  }
}

// ---- The convolutions, on a device.

class GpuConvolve : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!ProbeGpu()) GTEST_SKIP() << "needs a CUDA device; " << GpuDescription();
    // What earlier failing releases could not free (one object each).
    live0_ = Control() ? Control()->LiveObjects() : 0;
    ASSERT_TRUE(gpu_.Prepare({Table(), kBinauralTaps})) << "making the device side failed";
    ASSERT_TRUE(cpu_.Prepare({Table(), kBinauralTaps}));
    for (auto& f : feeds_) f.assign(kBlock, 0.0f);
    earL_.assign(kN + 4, kGuard);
    earR_.assign(kN + 4, kGuard);
  }
  void TearDown() override { EXPECT_FALSE(GpuFailed()); }
  const float* const* Feeds() {
    for (int f = 0; f < kConvolverFeeds; ++f) in_[f] = feeds_[f].data();
    return in_;
  }
  bool Run(int set) { return gpu_.ConvolveBlock(set, Feeds(), earL_.data(), earR_.data()); }
  const float* Ear(int ear) const { return ear == 0 ? earL_.data() : earR_.data(); }
  bool GuardsIntact() const {
    for (uint32_t i = kN; i < kN + 4; ++i)
      if (earL_[i] != kGuard || earR_[i] != kGuard) return false;
    return true;
  }
  void Randomise(std::mt19937& rng) {
    std::uniform_real_distribution<float> dist(-0.707f, 0.707f);
    for (auto& f : feeds_)
      for (float& v : f) v = dist(rng);
  }
  double Scale(int set, int ear) const {
    double scale = 0.0;
    for (int k = 0; k < kConvolverFeeds; ++k)
      scale += double(kN) * Norm2(feeds_[k].data(), kBlock) * Norm2(TableResponse(set, k, ear), kResponseTaps);
    return scale;
  }

  static constexpr float kGuard = 12345.0f;
  int64_t live0_ = 0;
  GpuBlockConvolver gpu_;
  // The back end the engine runs by default: SSE2 where the processor has it.
  CpuBlockConvolver cpu_{KernelsOf(BackEndUsable(BackEnd::Sse2) ? BackEnd::Sse2 : BackEnd::Scalar)};
  std::vector<float> feeds_[kConvolverFeeds];
  const float* in_[kConvolverFeeds] = {};
  std::vector<float> earL_, earR_;
};

// Random blocks on all five feeds: each ear against the sum of the five
// time-domain convolutions, at every 11th value and at both ends of each half.
TEST_F(GpuConvolve, RandomBlocksMatchTheSumOfDirectConvolutions) {
  std::mt19937 rng(20240611);
  std::vector<uint32_t> at;
  for (uint32_t n = 0; n < kN; n += 11) at.push_back(n);
  for (uint32_t n : {1u, 8190u, 8191u, 8192u, 8193u, 16382u, 16383u}) at.push_back(n);
  for (int set = 0; set < 2; ++set) {
    Randomise(rng);
    ASSERT_TRUE(Run(set));
    EXPECT_TRUE(GuardsIntact());
    for (int ear = 0; ear < 2; ++ear) {
      double worst = 0.0;
      for (uint32_t n : at) {
        double want = 0.0;
        for (int k = 0; k < kConvolverFeeds; ++k)
          want += double(kN) * DirectConvolutionAt(feeds_[k].data(), kBlock, TableResponse(set, k, ear), n);
        worst = std::max(worst, std::fabs(Ear(ear)[n] - want));
      }
      EXPECT_LE(worst / Scale(set, ear), kRelTol) << "set " << set << " ear " << ear;
    }
  }
}

// Every value of both ears against the CPU convolver, on random blocks and on
// blocks with silent feeds (a mono and an undecoded stereo source).
TEST_F(GpuConvolve, MatchesTheCpuConvolver) {
  std::mt19937 rng(77);
  std::vector<float> cpuL(kN), cpuR(kN);
  for (int trial = 0; trial < 4; ++trial) {
    const int set = trial & 1;
    Randomise(rng);
    if (trial == 2) {
      for (int k : {0, 1, 3, 4}) std::fill(feeds_[k].begin(), feeds_[k].end(), 0.0f);
    } else if (trial == 3) {
      for (int k : {2, 3, 4}) std::fill(feeds_[k].begin(), feeds_[k].end(), 0.0f);
    }
    ASSERT_TRUE(Run(set));
    ASSERT_TRUE(cpu_.ConvolveBlock(set, Feeds(), cpuL.data(), cpuR.data()));
    for (int ear = 0; ear < 2; ++ear) {
      const float* c = ear == 0 ? cpuL.data() : cpuR.data();
      double worst = 0.0;
      for (uint32_t n = 0; n < kN; ++n) worst = std::max(worst, std::fabs(double(Ear(ear)[n]) - c[n]));
      EXPECT_LE(worst / Scale(set, ear), 2 * kRelTol) << "trial " << trial << " ear " << ear;
    }
  }
}

// A unit impulse on one feed gives 16384 times that feed's two responses at
// the impulse's position, for every feed, ear and set.
TEST_F(GpuConvolve, ImpulsePerFeedAndEarGivesTheScaledResponse) {
  const uint32_t positions[] = {0, 1, 4095, 8191};
  for (int set = 0; set < 2; ++set)
    for (int feed = 0; feed < kConvolverFeeds; ++feed) {
      const uint32_t p = positions[(set * kConvolverFeeds + feed) % 4];
      SCOPED_TRACE(::testing::Message() << "set " << set << " feed " << feed << " at " << p);
      for (auto& f : feeds_) std::fill(f.begin(), f.end(), 0.0f);
      feeds_[feed][p] = 1.0f;
      ASSERT_TRUE(Run(set));
      EXPECT_TRUE(GuardsIntact());
      for (int ear = 0; ear < 2; ++ear) {
        const float* h = TableResponse(set, feed, ear);
        const double tol = kImpulseTol * kN * Norm2(h, kResponseTaps);
        const float* y = Ear(ear);
        double worst = 0.0;
        for (uint32_t n = 0; n < kN; ++n) {
          const double want = n >= p && n - p < kResponseTaps ? double(kN) * h[n - p] : 0.0;
          worst = std::max(worst, std::fabs(y[n] - want) - 0x1p-23 * std::fabs(want));
        }
        EXPECT_LE(worst, tol) << "ear " << ear;
        const auto mag = [](float a, float b) { return std::fabs(a) < std::fabs(b); };
        EXPECT_EQ(std::max_element(y, y + kN, mag) - y,
                  static_cast<long>(p + (std::max_element(h, h + kResponseTaps, mag) - h)))
            << "ear " << ear;
      }
    }
}

TEST_F(GpuConvolve, SilentAndMissingFeedsGiveZeros) {
  std::fill(earL_.begin(), earL_.begin() + kN, 1.0f);
  std::fill(earR_.begin(), earR_.begin() + kN, -1.0f);
  const float* in[kConvolverFeeds] = {feeds_[0].data(), nullptr, feeds_[2].data(), nullptr, nullptr};
  ASSERT_TRUE(gpu_.ConvolveBlock(1, in, earL_.data(), earR_.data()));
  EXPECT_TRUE(std::all_of(earL_.begin(), earL_.begin() + kN, [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(std::all_of(earR_.begin(), earR_.begin() + kN, [](float v) { return v == 0.0f; }));
  EXPECT_TRUE(GuardsIntact());
}

// Device memory is made at Prepare and not per block: over 1000 blocks what
// the helper holds stays exactly what it was after the first few (its own
// allocations and the transforms' work areas, never other programs' use of a
// shared device), and Release gives all of it back.
TEST_F(GpuConvolve, NoDeviceMemoryGrowthOver1000Blocks) {
  std::mt19937 rng(5);
  Randomise(rng);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Run(i & 1));
  const int64_t before = GpuBlockConvolver::DeviceMemoryHeld();
  ASSERT_GT(before, int64_t{20} * 65536) << "at least the 20 filter spectra";
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(Run(i & 1)) << "block " << i;
  EXPECT_EQ(GpuBlockConvolver::DeviceMemoryHeld(), before);
  gpu_.Release();
  EXPECT_EQ(GpuBlockConvolver::DeviceMemoryHeld(), 0);
}

TEST_F(GpuConvolve, LifecycleReleasesAndMakesAgain) {
  EXPECT_TRUE(gpu_.Ready());
  EXPECT_TRUE(gpu_.Prepare({Table(), kBinauralTaps})) << "preparing again with the same filters";
  gpu_.Release();
  EXPECT_FALSE(gpu_.Ready());
  EXPECT_FALSE(Run(0)) << "a released convolver refuses the block";
  EXPECT_FALSE(GpuFailed()) << "refusing is not a failure";
  EXPECT_FALSE(gpu_.Prepare({Table(), 0}));
  EXPECT_FALSE(gpu_.Prepare({nullptr, kBinauralTaps}));
  ASSERT_TRUE(gpu_.Prepare({Table(), kBinauralTaps}));
  feeds_[2][0] = 1.0f;
  ASSERT_TRUE(Run(0));
  for (int ear = 0; ear < 2; ++ear)
    EXPECT_NEAR(Ear(ear)[0], double(kN) * TableResponse(0, 2, ear)[0], 1e-3) << "ear " << ear;
  gpu_.Release();
  EXPECT_EQ(GpuBlockConvolver::DeviceMemoryHeld(), 0);
  if (Control()) {
    EXPECT_EQ(Control()->LiveObjects(), live0_) << "everything made is released";
  }
}

// Blocks allocate nothing on the host, on either helper.
TEST_F(GpuConvolve, BlocksAllocateNothing) {
  std::mt19937 rng(9);
  Randomise(rng);
  ASSERT_TRUE(Run(0));
  CountThisThread();
  g_allocations.store(0);
  g_counting.store(true);
  int done = 0;
  for (int i = 0; i < 50; ++i) done += Run(i & 1) ? 1 : 0;
  g_counting.store(false);
  EXPECT_EQ(done, 50);
  EXPECT_EQ(g_allocations.load(), 0);
}

// ---- Responses longer than a block: a uniformly partitioned convolution.

// Ten random decaying responses of `taps` each (one set, as a file's).
std::vector<float> LongResponses(uint32_t taps, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> h(static_cast<size_t>(10) * taps);
  for (int k = 0; k < 10; ++k)
    for (uint32_t i = 0; i < taps; ++i)
      h[static_cast<size_t>(k) * taps + i] = 0.05f * noise(rng) * std::exp(-float(i) / (taps / 3.0f));
  return h;
}

// A stream of blocks through responses of three partitions (the last one
// partial), on the GPU and on the CPU convolver: every ear value of every
// block agrees, and the overlap-added output is the direct convolution of the
// whole stream (at every 97th frame and at the partitions' edges), so the
// tails of earlier blocks arrive where they belong. A fresh convolver starts
// from silence: what a released one held never reaches it.
TEST_F(GpuConvolve, ResponsesOfSeveralPartitionsMatchTheCpuAndDirectConvolution) {
  constexpr uint32_t kTaps = 2 * kBlock + 3001;
  constexpr uint32_t kBlocks = 6;
  const std::vector<float> h = LongResponses(kTaps, 11);
  const BinauralFilterSet filters{h.data(), int(kTaps), 1};
  // Made once with other responses and released: nothing of them may remain.
  const std::vector<float> other = LongResponses(kTaps, 12);
  ASSERT_TRUE(gpu_.Prepare({other.data(), int(kTaps), 1}));
  std::mt19937 rng(8);
  Randomise(rng);
  ASSERT_TRUE(Run(0));
  gpu_.Release();
  ASSERT_TRUE(gpu_.Prepare(filters));
  EXPECT_EQ(gpu_.Partitions(), 3u);
  ASSERT_TRUE(cpu_.Prepare(filters));

  std::vector<float> stream[kConvolverFeeds];
  std::vector<float> out[2];
  for (auto& o : out) o.assign((kBlocks + 1) * kBlock, 0.0f);
  std::vector<float> cpuL(kN), cpuR(kN);
  double hNorm[kConvolverFeeds][2];
  for (int k = 0; k < kConvolverFeeds; ++k)
    for (int ear = 0; ear < 2; ++ear) hNorm[k][ear] = Norm2(h.data() + size_t(k * 2 + ear) * kTaps, kTaps);
  double blockWorst = 0.0;
  for (uint32_t b = 0; b < kBlocks; ++b) {
    Randomise(rng);
    if (b == 2) std::fill(feeds_[3].begin(), feeds_[3].end(), 0.0f);  // a silent feed mid-stream
    for (int k = 0; k < kConvolverFeeds; ++k) stream[k].insert(stream[k].end(), feeds_[k].begin(), feeds_[k].end());
    ASSERT_TRUE(Run(b & 1)) << "block " << b;
    EXPECT_TRUE(GuardsIntact());
    ASSERT_TRUE(cpu_.ConvolveBlock(b & 1, Feeds(), cpuL.data(), cpuR.data()));
    for (int ear = 0; ear < 2; ++ear) {
      // The bound of any value of this block's ears: 16384 x the stream's
      // norm per feed x the response's norm.
      double scale = 0.0;
      for (int k = 0; k < kConvolverFeeds; ++k) scale += double(kN) * Norm2(stream[k].data(), stream[k].size()) * hNorm[k][ear];
      const float* c = ear == 0 ? cpuL.data() : cpuR.data();
      double worst = 0.0;
      for (uint32_t n = 0; n < kN; ++n) {
        worst = std::max(worst, std::fabs(double(Ear(ear)[n]) - c[n]));
        out[ear][b * kBlock + n] += Ear(ear)[n];
      }
      blockWorst = std::max(blockWorst, worst / scale);
      EXPECT_LE(worst / scale, 2 * PartitionedTol(3)) << "block " << b << " ear " << ear;
    }
  }
  std::printf("three partitions, GPU path against the CPU convolver: %.2g of the bound\n", blockWorst);
  std::vector<uint32_t> at;
  for (uint32_t n = 0; n < kBlocks * kBlock; n += 97) at.push_back(n);
  for (uint32_t n : {kBlock - 1, kBlock, 2 * kBlock, 3 * kBlock - 1, 3 * kBlock, kTaps, kTaps + 1, 5 * kBlock + 17})
    at.push_back(n);
  for (int ear = 0; ear < 2; ++ear) {
    double scale = 0.0;
    for (int k = 0; k < kConvolverFeeds; ++k) scale += double(kN) * Norm2(stream[k].data(), stream[k].size()) * hNorm[k][ear];
    double worst = 0.0;
    for (uint32_t n : at) {
      double want = 0.0;
      for (int k = 0; k < kConvolverFeeds; ++k)
        want += double(kN) * DirectConvolutionAt(stream[k].data(), stream[k].size(), h.data() + size_t(k * 2 + ear) * kTaps,
                                                 kTaps, n);
      worst = std::max(worst, std::fabs(out[ear][n] - want));
    }
    // Each output value sums two blocks' ears.
    EXPECT_LE(worst / scale, 2 * PartitionedTol(3)) << "ear " << ear;
  }
}

// A take-over in the middle of such a stream: the GPU is handed the blocks
// before (the last P - 1 of them; fewer are preceded by silence) and gives
// the ears the CPU convolver gives, which convolved the whole stream; a
// convolver that ran before is cleared by the hand-over.
TEST_F(GpuConvolve, ATakeOverMidStreamIsHandedTheBlocksBefore) {
  constexpr uint32_t kTaps = 3 * kBlock;
  const std::vector<float> h = LongResponses(kTaps, 21);
  const BinauralFilterSet filters{h.data(), int(kTaps), 1};
  ASSERT_TRUE(gpu_.Prepare(filters));
  ASSERT_TRUE(cpu_.Prepare(filters));
  std::mt19937 rng(22);
  std::vector<std::vector<float>> blocks;  // the stream so far, five feeds a block
  std::vector<float> cpuL(kN), cpuR(kN);
  struct Case {
    const char* what;
    uint32_t blocksBefore;  // convolved on the CPU only, then the take-over
    uint32_t handed;        // of them handed over
  } cases[] = {{"at the stream's first block", 0, 0},
               {"after one block", 1, 1},
               {"after five blocks, the last two handed", 5, 2},
               {"after five blocks, all handed (only the last two count)", 5, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cpu_.Reset();
    // The GPU ran other blocks before: the hand-over clears what they left.
    Randomise(rng);
    ASSERT_TRUE(Run(0));
    blocks.clear();
    std::vector<float> stream[kConvolverFeeds];
    auto keep = [&] {
      for (int k = 0; k < kConvolverFeeds; ++k) stream[k].insert(stream[k].end(), feeds_[k].begin(), feeds_[k].end());
    };
    for (uint32_t b = 0; b < c.blocksBefore; ++b) {
      Randomise(rng);
      keep();
      ASSERT_TRUE(cpu_.ConvolveBlock(0, Feeds(), cpuL.data(), cpuR.data()));
      std::vector<float> all;
      for (auto& f : feeds_) all.insert(all.end(), f.begin(), f.end());
      blocks.push_back(std::move(all));
    }
    const float* earlier[8][kConvolverFeeds] = {};
    for (uint32_t i = 0; i < c.handed; ++i)
      for (int f = 0; f < kConvolverFeeds; ++f)
        earlier[i][f] = blocks[c.blocksBefore - c.handed + i].data() + size_t(f) * kBlock;
    for (int b = 0; b < 3; ++b) {
      Randomise(rng);
      keep();
      ASSERT_TRUE(cpu_.ConvolveBlock(0, Feeds(), cpuL.data(), cpuR.data()));
      const int32_t r = b == 0 ? gpu_.TakeOverWithin(earlier, c.handed, 0, Feeds(), earL_.data(), earR_.data(), 0)
                               : gpu_.ConvolveBlockWithin(0, Feeds(), earL_.data(), earR_.data(), 0);
      ASSERT_EQ(r, SN_CUDA_DONE);
      double worst = 0.0, scale = 0.0;
      for (uint32_t n = 0; n < kN; ++n)
        worst = std::max({worst, std::fabs(double(earL_[n]) - cpuL[n]), std::fabs(double(earR_[n]) - cpuR[n])});
      for (int k = 0; k < kConvolverFeeds; ++k)
        scale += double(kN) * Norm2(stream[k].data(), stream[k].size()) *
                 std::max(Norm2(h.data() + size_t(k * 2) * kTaps, kTaps), Norm2(h.data() + size_t(k * 2 + 1) * kTaps, kTaps));
      EXPECT_LE(worst / scale, 2 * PartitionedTol(3)) << "block " << b;
    }
  }
}

// ---- Failures, one call at a time, on the CPU layer.

// Every runtime and cuFFT call that making the device side, three blocks and
// releasing it make, failing in turn: each block comes out of the GPU right or
// not at all (its ears untouched, so the CPU convolver takes it and the stream
// has no gap), the failure is a GPU failure, and nothing stays allocated
// except what a failing release could not free.
TEST_F(GpuConvolve, EveryFailingCallFallsBackWithoutAGap) {
  NEED_CPU_LAYER();
  const SnCudaCpuControl& ctl = *Control();
  gpu_.Release();
  ASSERT_EQ(ctl.LiveObjects(), live0_);
  std::mt19937 rng(31);
  Randomise(rng);
  std::vector<float> cpuL(kN), cpuR(kN);
  ASSERT_TRUE(cpu_.ConvolveBlock(1, Feeds(), cpuL.data(), cpuR.data()));

  // One clean cycle counts the calls.
  auto cycle = [&](int& gpuBlocks, int& cpuBlocks) {
    gpuBlocks = cpuBlocks = 0;
    const bool made = gpu_.Prepare({Table(), kBinauralTaps});
    for (int b = 0; b < 3; ++b) {
      std::fill(earL_.begin(), earL_.end(), kGuard);
      std::fill(earR_.begin(), earR_.end(), kGuard);
      if (made && Run(1)) {
        ++gpuBlocks;
      } else {
        // Untouched by the GPU: the CPU convolver takes the block.
        EXPECT_TRUE(std::all_of(earL_.begin(), earL_.end(), [](float v) { return v == kGuard; }));
        ASSERT_TRUE(cpu_.ConvolveBlock(1, Feeds(), earL_.data(), earR_.data()));
        ++cpuBlocks;
      }
      double worst = 0.0;
      for (uint32_t n = 0; n < kN; ++n)
        worst = std::max({worst, std::fabs(double(earL_[n]) - cpuL[n]), std::fabs(double(earR_[n]) - cpuR[n])});
      EXPECT_LE(worst / Scale(1, 0), 2 * kRelTol) << "block " << b;
      EXPECT_TRUE(GuardsIntact());
    }
    gpu_.Release();
  };
  int gpuBlocks = 0, cpuBlocks = 0;
  const int64_t first = ctl.Calls() + 1;
  cycle(gpuBlocks, cpuBlocks);
  const int64_t calls = ctl.Calls() + 1 - first;
  ASSERT_EQ(gpuBlocks, 3);
  ASSERT_GT(calls, 40) << "making, three blocks and releasing";
  std::printf("CPU layer: %lld calls make, convolve three blocks and release; each fails in turn\n",
              static_cast<long long>(calls));
  ASSERT_FALSE(GpuFailed());

  QuietStderr quiet;
  const int64_t misuses = ctl.Misuses();
  int failures = 0;
  for (int64_t k = 0; k < calls; ++k) {
    const int64_t live = ctl.LiveObjects();
    ctl.FailCall(ctl.Calls() + 1 + k);
    cycle(gpuBlocks, cpuBlocks);
    ctl.FailCall(0);
    const std::string failed = ctl.FailedCall();
    SCOPED_TRACE("call " + std::to_string(k + 1) + ": " + failed);
    EXPECT_FALSE(failed.empty()) << "the cycle makes the same calls each time";
    if (!failed.empty()) ++failures;
    EXPECT_EQ(gpuBlocks + cpuBlocks, 3);
    EXPECT_TRUE(GpuFailed()) << "a failing call is a GPU failure";
    const bool releasing = failed.find("Free") != std::string::npos || failed.find("Destroy") != std::string::npos;
    EXPECT_LE(ctl.LiveObjects() - live, releasing ? 1 : 0);
    EXPECT_EQ(ctl.Misuses(), misuses) << "cleaning up after the failure used what was never made";
    EXPECT_EQ(GpuBlockConvolver::DeviceMemoryHeld(), 0);
    ForgetGpuFailureForTest();
  }
  EXPECT_EQ(failures, calls);
}

// A device that never finishes a block: the wait ends at the deadline with
// the ears untouched, the convolver refuses further blocks, it is no GPU
// failure, and releasing frees everything.
TEST_F(GpuConvolve, AHungDeviceCostsOneLateBlock) {
  NEED_CPU_LAYER();
  const SnCudaCpuControl& ctl = *Control();
  std::mt19937 rng(4);
  Randomise(rng);
  ASSERT_TRUE(Run(0));
  std::fill(earL_.begin(), earL_.end(), kGuard);
  ctl.Hang(1);
  const int32_t r = gpu_.ConvolveBlockWithin(0, Feeds(), earL_.data(), earR_.data(), 20000);
  ctl.Hang(0);
  EXPECT_EQ(r, SN_CUDA_LATE);
  EXPECT_TRUE(std::all_of(earL_.begin(), earL_.end(), [](float v) { return v == kGuard; }));
  EXPECT_FALSE(gpu_.Ready());
  EXPECT_FALSE(Run(0)) << "a late convolver takes no more blocks";
  EXPECT_FALSE(GpuFailed());
  gpu_.Release();
  EXPECT_EQ(ctl.LiveObjects(), live0_);
}


// ---- The engine's GPU path: made beside the stream, taken over at a block
// boundary, released when the stream stops wanting it.

class GpuPath : public ::testing::Test {
 protected:
  static constexpr uint32_t kRate = 48000;
  static constexpr uint32_t kChunk = 1152;

  void SetUp() override {
    if (!ProbeGpu()) GTEST_SKIP() << "needs a CUDA device; " << GpuDescription();
    cfg_ = DefaultConfig();
    CfgSet(cfg_.Mode, int32_t{kModeHeadphones});
    CfgSet(cfg_.CUDAEnable, int32_t{1});
    CfgSet(cfg_.SSE2Enable, int32_t{1});
    CfgSet(cfg_.HeadphonesMode, int32_t{1});
    Dsp.ActiveConfig.store(&cfg_, std::memory_order_relaxed);
    chunk_.Init();
    live0_ = Control() ? Control()->LiveObjects() : 0;
    misuses0_ = Control() ? Control()->Misuses() : 0;
  }
  void TearDown() override {
    if (Control()) Control()->Hang(0);
    if (Control()) Control()->SlowCalls(0);
    SetFilterFile(cfg_, u"");
    chunk_.Release();
    CSNLib::ReleaseEngine();
    EXPECT_FALSE(GpuHeld()) << "the engine's release leaves nothing on the device";
    if (Control() && !leakAllowed_) {
      EXPECT_EQ(Control()->LiveObjects(), live0_);
    }
    if (Control()) {
      EXPECT_EQ(Control()->Misuses(), misuses0_) << "a call used what the runtime never made";
    }
    ForgetGpuFailureForTest();
  }
  static CSNLib& Engine() {
    static CSNLib* engine = new CSNLib;  // never destroyed: its destructor releases the engine
    return *engine;
  }
  void Open(uint32_t rate = kRate) {
    rate_ = rate;
    // As the host's Open: the constants for the rate published, then the
    // engine prepared for the stream.
    CSNLib::CalcStaticConstants(rate);
    CSNLib::PrepareStream(rate);
    Dsp.Constants.Latch();
    position_ = 0;
  }
  // Publishes the settings changed since Open, as the window's edits do; the
  // engine takes them at its next chunk.
  void Publish() { CSNLib::CalcStaticConstants(rate_); }
  // Six channels of a fixed noise that depends only on the stream position,
  // `frames` of them in chunks; the ears that come out are appended to `out`.
  void Play(uint32_t frames, std::vector<float>* out = nullptr) {
    while (frames) {
      const uint32_t n = std::min(frames, kChunk);
      SNCHUNK_INTCHUNK* f = chunk_.Resize(n);
      ASSERT_NE(f, nullptr);
      for (uint32_t i = 0; i < n; ++i, ++position_)
        for (int l = 0; l < 8; ++l) {
          const uint32_t h = (position_ * 2654435761u) ^ (static_cast<uint32_t>(l) * 40503u + 17u);
          f[i].lane[l] = l < 6 ? (static_cast<int32_t>(h) / 2147483648.0f) * 0.5f : 0.0f;
        }
      Engine().ProcessChunk(6, chunk_);
      if (out)
        for (uint32_t i = 0; i < chunk_.count; ++i) {
          out->push_back(chunk_.data[i].lane[0]);
          out->push_back(chunk_.data[i].lane[1]);
        }
      frames -= n;
    }
  }
  // The same stream on the CPU alone.
  std::vector<float> CpuReference(uint32_t frames) {
    CfgSet(cfg_.CUDAEnable, int32_t{0});
    Open();
    std::vector<float> out;
    Play(frames, &out);
    CfgSet(cfg_.CUDAEnable, int32_t{1});
    EXPECT_TRUE(GpuSettle(5000));
    EXPECT_FALSE(GpuHeld());
    return out;
  }
  // The CPU's ears of `frames` frames; then a new stream, on the GPU once its
  // device side is made.
  std::vector<float> OpenOnTheGpu(uint32_t frames) {
    std::vector<float> want = CpuReference(frames);
    Open();
    EXPECT_TRUE(GpuSettle(10000));
    EXPECT_TRUE(GpuPathInUse());
    return want;
  }
  // GPU and CPU give the same ears up to the rounding of their transforms:
  // each output value sums two blocks' contributions (its own and the
  // previous block's overlap), each within 2 kRelTol of its Cauchy-Schwarz
  // bound, which for feeds of at most 0.5 (L and R also carry 2.235 x LFE)
  // is at most 16384 x sqrt(8192) x |feed|max x |h|_2 per feed, times the
  // output gain.
  double Allowance() const {
    const double feedMax[kConvolverFeeds] = {0.5 * 3.235, 0.5 * 3.235, 0.5, 0.5, 0.5};
    double scale = 0.0;
    for (int k = 0; k < kConvolverFeeds; ++k) {
      double h = 0.0;
      for (int ear = 0; ear < 2; ++ear) h = std::max(h, Norm2(TableResponse(1, k, ear), kResponseTaps));
      scale += double(kN) * std::sqrt(double(kBlock)) * feedMax[k] * h;
    }
    return 2 * 2 * kRelTol * scale * kHeadphoneGain;
  }
  // `allowance` < 0: the built-in responses' Allowance().
  void ExpectSameEars(const std::vector<float>& got, const std::vector<float>& want, double allowance = -1.0) {
    ASSERT_EQ(got.size(), want.size()) << "frames lost or added";
    double worst = 0.0, level = 0.0;
    for (size_t i = 0; i < got.size(); ++i) {
      worst = std::max(worst, std::fabs(double(got[i]) - want[i]));
      level = std::max(level, std::fabs(double(want[i])));
    }
    EXPECT_GT(level, 1e-3) << "the ears carry signal";
    EXPECT_LE(worst, allowance < 0 ? Allowance() : allowance) << "peak " << level;
  }

  // A filter file of ten random decaying responses of `taps` at the stream's
  // rate (so they are used as written, up to the loudness factor), set for
  // the next Open.
  void UseFile(const std::string& name, uint32_t taps, uint32_t seed) {
    const std::vector<float> h = LongResponses(taps, seed);
    const std::string path = dir_.File(name);
    WriteWav(path, 10, int(kRate), SF_FORMAT_FLOAT, long(taps),
             [&](int c, long i) { return double(h[size_t(c) * taps + size_t(i)]); });
    SetFilterFile(cfg_, platform::FromUtf8(path).c_str());
    fileTaps_ = taps;
  }
  // ExpectSameEars' allowance for the file's responses as loaded: P
  // partitions, each block's ears within 2 PartitionedTol(P) of their bound,
  // which sums over the partitions (at most sqrt(P) x |h|_2 per feed).
  double FileAllowance() const {
    const uint32_t parts = (fileTaps_ + kBlock - 1) / kBlock;
    const double feedMax[kConvolverFeeds] = {0.5 * 3.235, 0.5 * 3.235, 0.5, 0.5, 0.5};
    double scale = 0.0;
    for (int k = 0; k < kConvolverFeeds; ++k) {
      double h = 0.0;
      for (int ear = 0; ear < 2; ++ear)
        h = std::max(h, Norm2(Dsp.HeadphoneResponses + size_t(k * 2 + ear) * fileTaps_, fileTaps_));
      scale += double(kN) * std::sqrt(double(kBlock)) * feedMax[k] * std::sqrt(double(parts)) * h;
    }
    return 2 * 2 * PartitionedTol(parts) * scale * kHeadphoneGain;
  }
  void ExpectSameFileEars(const std::vector<float>& got, const std::vector<float>& want) {
    ASSERT_TRUE(GetHeadphoneFileStatus().inUse) << GetHeadphoneFileStatus().problem;
    ExpectSameEars(got, want, FileAllowance());
  }

  Dir dir_;
  uint32_t fileTaps_ = 0;

  Config cfg_{};
  SNChunk chunk_{};
  uint32_t rate_ = kRate;
  uint32_t position_ = 0;
  int64_t live0_ = 0;
  int64_t misuses0_ = 0;
  bool leakAllowed_ = false;  // failing releases free nothing
};

// The CPU renders from the first block; the GPU, made beside the stream,
// takes over at a block boundary; the ears are the CPU's up to rounding, and
// once the GPU has taken over, blocks allocate nothing.
TEST_F(GpuPath, TakesOverAtABlockBoundaryWithTheSameEars) {
  constexpr uint32_t kFrames = 8 * kBlock;
  const std::vector<float> want = CpuReference(kFrames);
  Open();
  std::vector<float> got;
  got.reserve(want.size() + 2 * kBlock);
  Play(2 * kBlock, &got);
  ASSERT_TRUE(GpuSettle(10000));
  ASSERT_TRUE(GpuPathInUse());
  const uint64_t before = GpuBlocksConvolved();
  // The first block on this thread lets a runtime set up its per-thread state.
  Play(kBlock, &got);
  CountThisThread();
  g_allocations.store(0);
  g_counting.store(true);
  Play(kFrames - 3 * kBlock, &got);
  g_counting.store(false);
  EXPECT_EQ(g_allocations.load(), 0);
  EXPECT_EQ(GpuBlocksConvolved() - before, 6u);
  ExpectSameEars(got, want);
}

// Made only while the stream wants it, released whenever it stops: at every
// reset, when "CUDA Enable" goes off, when the mode leaves headphones, at the
// engine's release; made again each time it is wanted again. A stream that
// does not want it never touches CUDA.
TEST_F(GpuPath, LivesOnlyWhileTheStreamWantsIt) {
  const int64_t callsBefore = Control() ? Control()->Calls() : 0;
  struct Unwanted {
    const char* what;
    uint32_t rate;
    int32_t mode, cuda;
  } unwanted[] = {
      {"CUDA off", kRate, kModeHeadphones, 0},
      {"loudspeaker mode", kRate, kModeActive, 1},
      {"a rate without filters", 32000, kModeHeadphones, 1},
  };
  for (const Unwanted& u : unwanted) {
    CfgSet(cfg_.Mode, u.mode);
    CfgSet(cfg_.CUDAEnable, u.cuda);
    Open(u.rate);
    Play(3 * kBlock);
    ASSERT_TRUE(GpuSettle(5000));
    EXPECT_FALSE(GpuHeld()) << u.what;
  }
  if (Control()) {
    EXPECT_EQ(Control()->Calls(), callsBefore) << "CUDA was touched unwanted";
  }
  CfgSet(cfg_.Mode, int32_t{kModeHeadphones});
  CfgSet(cfg_.CUDAEnable, int32_t{1});

  struct Step {
    const char* what;
    void (*change)(Config&);
    bool held;
  } steps[] = {
      {"open", [](Config&) {}, true},
      {"reset", [](Config&) { CSNLib::ResetDSP(); }, false},
      {"the next chunk", [](Config&) {}, true},
      {"CUDA off", [](Config& c) { CfgSet(c.CUDAEnable, int32_t{0}); }, false},
      {"CUDA on", [](Config& c) { CfgSet(c.CUDAEnable, int32_t{1}); }, true},
      {"mode passive", [](Config& c) { CfgSet(c.Mode, int32_t{kModePassive}); }, false},
      {"mode headphones", [](Config& c) { CfgSet(c.Mode, int32_t{kModeHeadphones}); }, true},
  };
  Open();
  for (const Step& st : steps) {
    st.change(cfg_);
    Publish();
    if (std::string(st.what) != "reset") Play(kChunk);
    ASSERT_TRUE(GpuSettle(10000)) << st.what;
    EXPECT_EQ(GpuHeld(), st.held) << st.what;
    if (!st.held) {
      EXPECT_EQ(GpuBlockConvolver::DeviceMemoryHeld(), 0) << st.what;
      if (Control()) {
        EXPECT_EQ(Control()->LiveObjects(), live0_) << st.what;
      }
    }
  }
  CSNLib::ReleaseEngine();
  EXPECT_FALSE(GpuHeld());
  EXPECT_FALSE(GpuFailed());
}

// A call failing at any point of a block's work, or while the device side is
// made beside the stream: the block goes to the CPU, no frame is lost, the GPU
// is released and not tried again in this process, and the setting stays on.
TEST_F(GpuPath, AFailureAnywhereFallsBackWithoutAGap) {
  NEED_CPU_LAYER();
  const SnCudaCpuControl& ctl = *Control();
  constexpr uint32_t kFrames = 6 * kBlock;
  const std::vector<float> want = OpenOnTheGpu(kFrames);
  // The calls of one block on the device.
  Play(kBlock);
  const int64_t start = ctl.Calls();
  Play(kBlock);
  const int64_t perBlock = ctl.Calls() - start;
  ASSERT_GE(perBlock, 10);
  // And those of making the device side.
  CSNLib::ResetDSP();
  ASSERT_TRUE(GpuSettle(10000));
  const int64_t makeStart = ctl.Calls();
  Play(kChunk);
  ASSERT_TRUE(GpuSettle(10000));
  const int64_t perMake = ctl.Calls() - makeStart;
  ASSERT_GE(perMake, 30);
  std::printf("CPU layer: %lld calls per block, %lld to make the device side; each fails in turn\n",
              static_cast<long long>(perBlock), static_cast<long long>(perMake));

  QuietStderr quiet;
  leakAllowed_ = true;
  for (int64_t k = 1; k <= perBlock + perMake; ++k) {
    const bool inBlock = k <= perBlock;
    SCOPED_TRACE((inBlock ? "block call " : "making call ") + std::to_string(inBlock ? k : k - perBlock));
    std::vector<float> got;
    if (inBlock) {
      Open();
      ASSERT_TRUE(GpuSettle(10000));
      Play(2 * kBlock, &got);
      ctl.FailCall(ctl.Calls() + k);
    } else {
      // Open has the device side made: the failure comes while it is.
      ctl.FailCall(ctl.Calls() + (k - perBlock));
      Open();
      ASSERT_TRUE(GpuSettle(10000));
    }
    Play(kFrames - static_cast<uint32_t>(got.size() / 2), &got);
    ctl.FailCall(0);
    EXPECT_NE(std::string(ctl.FailedCall()), "");
    ASSERT_TRUE(GpuSettle(10000));
    EXPECT_TRUE(GpuFailed());
    EXPECT_FALSE(GpuHeld());
    EXPECT_EQ(CfgGet(cfg_.CUDAEnable), 1) << "a failure changes no setting";
    ExpectSameEars(got, want);
    // Not tried again in this process.
    const int64_t calls = ctl.Calls();
    Open();
    Play(2 * kBlock);
    ASSERT_TRUE(GpuSettle(10000));
    EXPECT_EQ(ctl.Calls(), calls);
    ForgetGpuFailureForTest();
  }
}

// A device that stops finishing blocks: the block waits at most its own
// duration, then goes to the CPU without a gap; the GPU sits out the rest of
// the stream, released, and the next stream tries it again.
TEST_F(GpuPath, ALateBlockGoesToTheCpuAndTheNextStreamTriesAgain) {
  NEED_CPU_LAYER();
  const SnCudaCpuControl& ctl = *Control();
  constexpr uint32_t kFrames = 6 * kBlock;
  const std::vector<float> want = OpenOnTheGpu(kFrames);
  std::vector<float> got;
  Play(2 * kBlock, &got);
  const uint64_t before = GpuBlocksConvolved();
  ctl.Hang(1);
  {
    QuietStderr quiet;
    Play(kFrames - 2 * kBlock, &got);
  }
  ctl.Hang(0);
  EXPECT_EQ(GpuBlocksConvolved(), before);
  ExpectSameEars(got, want);
  ASSERT_TRUE(GpuSettle(10000));
  EXPECT_FALSE(GpuHeld()) << "released after the late block";
  EXPECT_FALSE(GpuFailed()) << "late is not failed";
  Play(2 * kBlock);
  ASSERT_TRUE(GpuSettle(10000));
  EXPECT_FALSE(GpuHeld()) << "not again in this stream";
  Open();
  ASSERT_TRUE(GpuSettle(10000));
  EXPECT_TRUE(GpuHeld()) << "the next stream tries again";
  Play(2 * kBlock);
  EXPECT_GT(GpuBlocksConvolved(), before);
}

// A filter file of responses longer than a block (three partitions) on the
// GPU: the CPU renders the first blocks, the GPU takes over at a block
// boundary handed the blocks before, and a block it fails, comes late with or
// is no longer wanted for goes back to the CPU, which convolves the blocks the
// GPU had again first: in every case the ears are the CPU convolver's over the
// whole stream, with no gap. Once the GPU has taken over, its blocks allocate
// nothing.
TEST_F(GpuPath, AFileLongerThanABlockGoesToTheGpuAndBackWithTheSameEars) {
  constexpr uint32_t kFrames = 9 * kBlock;
  UseFile("long.wav", 2 * kBlock + 2000, 41);
  const std::vector<float> want = CpuReference(kFrames);
  ASSERT_TRUE(GetHeadphoneFileStatus().inUse) << GetHeadphoneFileStatus().problem;
  enum What { kNothing, kFail, kLate, kSettingOffAndOn };
  struct Case {
    const char* what;
    What event;
    uint32_t gpuBlocksFirst;  // blocks on the GPU before the event (0: at the hand-over)
    int64_t failingCall;      // kFail: the event's call that fails
    bool onTheGpuAfter;       // blocks after the event go to the GPU again
  } cases[] = {
      {"taken over, kept", kNothing, 0, 0, true},
      {"a call of the hand-over fails", kFail, 0, 4, false},
      {"a later block fails", kFail, 2, 5, false},
      {"the hand-over comes late", kLate, 0, 0, false},
      {"a later block comes late", kLate, 2, 0, false},
      {"CUDA Enable off, and on again", kSettingOffAndOn, 2, 0, true},
  };
  const bool layer = Control() != nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.event == kFail || c.event == kLate) && !layer) continue;
    std::vector<float> got;
    got.reserve(want.size() + 2 * kBlock);
    Open();
    // The first blocks on the CPU while the device side is made.
    Play(2 * kBlock, &got);
    ASSERT_TRUE(GpuSettle(10000));
    ASSERT_TRUE(GpuPathInUse());
    const uint64_t before = GpuBlocksConvolved();
    QuietStderr quiet;
    Play(c.gpuBlocksFirst * kBlock, &got);
    switch (c.event) {
      case kNothing:
        // The take-over, then blocks that allocate nothing.
        Play(kBlock, &got);
        CountThisThread();
        g_allocations.store(0);
        g_counting.store(true);
        Play(3 * kBlock, &got);
        g_counting.store(false);
        EXPECT_EQ(g_allocations.load(), 0);
        break;
      case kFail:
        Control()->FailCall(Control()->Calls() + c.failingCall);
        Play(kBlock, &got);
        break;
      case kLate:
        Control()->Hang(1);
        Play(kBlock, &got);
        Control()->Hang(0);
        break;
      case kSettingOffAndOn:
        CfgSet(cfg_.CUDAEnable, int32_t{0});
        Publish();
        Play(kBlock, &got);
        CfgSet(cfg_.CUDAEnable, int32_t{1});
        Publish();
        Play(kChunk, &got);
        ASSERT_TRUE(GpuSettle(10000));
        break;
    }
    if (layer) Control()->FailCall(0);
    const uint64_t during = GpuBlocksConvolved() - before;
    Play(kFrames - static_cast<uint32_t>(got.size() / 2), &got);
    const uint64_t after = GpuBlocksConvolved() - before - during;
    EXPECT_EQ(after > 0, c.onTheGpuAfter) << during << " blocks on the GPU, then " << after;
    ExpectSameFileEars(got, want);
    ASSERT_TRUE(GpuSettle(10000));
    if (c.event == kFail) {
      EXPECT_TRUE(GpuFailed());
    } else {
      EXPECT_FALSE(GpuFailed());
    }
    ForgetGpuFailureForTest();
  }
}

// The file changes between streams: the next stream's preparation replaces
// its responses only after the GPU has let go of the old ones, and the GPU
// then serves the new ones, never the old (whose memory is freed: the address
// sanitizer build catches any later use, and responses of the same size may
// come back at the same address). Also to a shorter file (one partition) and
// back to the built-in responses.
TEST_F(GpuPath, AFileReplacedBetweenStreamsIsNeverUsedAgain) {
  constexpr uint32_t kFrames = 6 * kBlock;
  struct Step {
    const char* file;
    uint32_t taps;
    uint32_t seed;
  } steps[] = {{"a.wav", 2 * kBlock + 500, 1},
               {"b.wav", 2 * kBlock + 500, 2},
               {"c.wav", kBlock / 2, 3},
               {"d.wav", 3 * kBlock, 4},
               {"", 0, 0}};
  for (const Step& st : steps) {
    SCOPED_TRACE(*st.file ? st.file : "the built-in responses");
    if (*st.file)
      UseFile(st.file, st.taps, st.seed);
    else
      SetFilterFile(cfg_, u"");
    const std::vector<float> want = CpuReference(kFrames);
    Open();
    std::vector<float> got;
    Play(kBlock, &got);
    ASSERT_TRUE(GpuSettle(10000));
    const uint64_t before = GpuBlocksConvolved();
    Play(kFrames - kBlock, &got);
    EXPECT_GE(GpuBlocksConvolved() - before, 4u) << "on the GPU";
    if (*st.file)
      ExpectSameFileEars(got, want);
    else
      ExpectSameEars(got, want);
  }
  EXPECT_FALSE(GpuFailed());
}

// A file replaced while the GPU worker is still making its device side from
// the old responses (a slow device: every call 60 ms, so the worker copies
// them about 1.5 s into making it): the preparation waits for the worker a
// bounded second, then keeps the old responses in memory instead of freeing
// them under the worker
// (the address sanitizer build catches a read of freed memory), and the
// stream plays the new file, on the GPU once the worker has made it from the
// new responses.
TEST_F(GpuPath, AFileReplacedWhileTheGpuIsMadeFromItIsKeptUntilTheWorkerIsDone) {
  NEED_CPU_LAYER();
  const SnCudaCpuControl& ctl = *Control();
  constexpr uint32_t kFrames = 6 * kBlock;
  UseFile("b.wav", kBlock / 2 + 300, 52);
  const std::vector<float> want = CpuReference(kFrames);
  UseFile("a.wav", kBlock / 2 + 300, 51);
  // The first stream opens with the GPU off, then wants it: the worker makes
  // the device side from a.wav's responses, slowly.
  CfgSet(cfg_.CUDAEnable, int32_t{0});
  Open();
  CfgSet(cfg_.CUDAEnable, int32_t{1});
  Publish();
  ctl.SlowCalls(60000);
  Play(kChunk);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_TRUE(GpuHeld()) << "being made";
  UseFile("b.wav", kBlock / 2 + 300, 52);
  const auto start = std::chrono::steady_clock::now();
  Open();
  const auto waited = std::chrono::steady_clock::now() - start;
  ctl.SlowCalls(0);
  EXPECT_LT(waited, std::chrono::milliseconds(1900)) << "the preparation's wait is bounded";
  std::vector<float> got;
  Play(kBlock, &got);
  ASSERT_TRUE(GpuSettle(15000));
  const uint64_t before = GpuBlocksConvolved();
  Play(kFrames - kBlock, &got);
  EXPECT_GE(GpuBlocksConvolved() - before, 4u) << "on the GPU, made from b.wav";
  ExpectSameFileEars(got, want);
  EXPECT_FALSE(GpuFailed());
}

}  // namespace
}  // namespace sn::test
