// Headphone rendering on the CPU: the cost of one block's convolutions, and
// the realtime factor of a six-channel 48 kHz stream through the engine in the
// host's chunk size, per back end, with the built-in responses and with a
// filter file of long responses.
#include <benchmark/benchmark.h>

#include "bench/HeadphoneStream.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "config/Config.h"
#include "engine/DspState.h"
#include "engine/HeadphoneRenderer.h"
#include "engine/SNLib.h"
#include "platform/Platform.h"

namespace {

using namespace sn;

constexpr uint32_t kRate = bench::HeadphoneStream::kRate;

// Over repetitions, the least disturbed run on a shared machine: "min" for
// times, "max" for rates such as "realtime".
double Smallest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end()); }
double Largest(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

Config& BenchConfig(int sse2) {
  static Config cfg;
  cfg = DefaultConfig();
  CfgSet(cfg.Mode, static_cast<int32_t>(kModeHeadphones));
  CfgSet(cfg.SSE2Enable, static_cast<int32_t>(sse2));
  Dsp.ActiveConfig.store(&cfg, std::memory_order_relaxed);
  CSNLib::PrepareStream(kRate);
  CSNLib::CalcStaticConstants(kRate);
  Dsp.Constants.Latch();
  return cfg;
}

// The convolutions of one 8192-frame block with five live feeds (5 forward and
// 2 inverse transforms of 16384 points, 10 x 8193 complex products).
void BM_HeadphoneConvolveBlock(benchmark::State& state) {
  BenchConfig(1);
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-0.7f, 0.7f);
  const float* feeds[kConvolverFeeds];
  for (int f = 0; f < kConvolverFeeds; ++f) {
    for (uint32_t i = 0; i < kHeadphoneBlock; ++i) Dsp.ChannelFifo[f].data[i] = dist(rng);
    feeds[f] = Dsp.ChannelFifo[f].data;
  }
  IBlockConvolver& conv = CpuConvolver();
  for (auto _ : state) {
    conv.ConvolveBlock(0, feeds, Dsp.EarL.data, Dsp.EarR.data);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kHeadphoneBlock);
}
BENCHMARK(BM_HeadphoneConvolveBlock)->Unit(benchmark::kMicrosecond)->ComputeStatistics("min", Smallest);

// A six-channel 48 kHz stream rendered to two ears through ProcessChunk, 576
// frames per call; "realtime" is seconds of audio per second of processing.
void BM_HeadphoneStream6ch48k(benchmark::State& state) {
  const int sse2 = static_cast<int>(state.range(0));
  if (sse2 && !CSNLib::IsSSE2Supported()) {
    state.SkipWithError("no SSE2");
    return;
  }
  BenchConfig(sse2);
  bench::HeadphoneStream stream;
  for (auto _ : state) stream.Iteration();
  bench::HeadphoneStream::Report(state);
}
BENCHMARK(BM_HeadphoneStream6ch48k)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("sse2")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Smallest)
    ->ComputeStatistics("max", Largest);

// The same stream with a filter file of `ms` milliseconds of responses
// (decaying noise, 10 channels, 48 kHz float), so every block is convolved
// over ceil(ms x 48 / 8192) partitions.
void BM_HeadphoneStreamFile6ch48k(benchmark::State& state) {
  const long taps = static_cast<long>(state.range(0)) * static_cast<long>(kRate) / 1000;
  const std::string path = "/tmp/sonavel-bench-responses-" + std::to_string(state.range(0)) + ".wav";
  SF_INFO info{};
  info.channels = 10;
  info.samplerate = static_cast<int>(kRate);
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) {
    state.SkipWithError("cannot write the response file");
    return;
  }
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> frame(10);
  for (long i = 0; i < taps; ++i) {
    for (float& v : frame) v = noise(rng) * std::exp(-6.9f * static_cast<float>(i) / static_cast<float>(taps));
    sf_writef_float(f, frame.data(), 1);
  }
  sf_close(f);
  Config& cfg = BenchConfig(1);
  SetFilterFile(cfg, platform::FromUtf8(path).c_str());
  CSNLib::PrepareStream(kRate);
  std::remove(path.c_str());
  if (!GetHeadphoneFileStatus().inUse) {
    state.SkipWithError(GetHeadphoneFileStatus().problem.c_str());
    return;
  }
  {
    bench::HeadphoneStream stream;
    for (auto _ : state) stream.Iteration();
    bench::HeadphoneStream::Report(state);
  }
  SetFilterFile(cfg, u"");
  CSNLib::PrepareStream(kRate);
}
BENCHMARK(BM_HeadphoneStreamFile6ch48k)
    ->Arg(500)
    ->Arg(2000)
    ->Arg(5000)
    ->ArgName("ms")
    ->Unit(benchmark::kMillisecond)
    ->ComputeStatistics("min", Smallest)
    ->ComputeStatistics("max", Largest);

}  // namespace
