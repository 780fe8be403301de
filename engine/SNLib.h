// CSNLib: the engine. For every chunk it decides which kernels run and in
// which order: input conversion, at most one mode kernel, then outside headphone
// mode the room stages (bass redirection, gains and trims, delays). Each mode's
// sequence of stages is written here once, for every back end.
//
// The engine's processing state is the process-wide DspState, so there is one
// engine per process; the object itself owns only the stream's output side: the
// chunk it works on, the output conversion's buffers and the output queue, from
// which the host hands the slave what it has room for. The player's PCM goes in
// and six-channel PCM comes out on the DSP thread, inside the hand-off. Threads: ConvertToInternal runs on the
// player's thread; PrepareStream, ProcessChunk and ResetDSP on the DSP thread
// (or on a thread that holds the engine while no chunk is processed; the
// hand-off serialises them); CalcStaticConstants and the IsXSupported queries on
// any.
//
// Memory: OpenOutput reserves the output side, PrepareStream reserves everything a stream at its rate can need, so
// that chunks of at most kMaxChunkFrames frames in buffers of kMaxChunkOut
// frames never allocate, in any mode, across resets, back-end switches and
// setting changes.
#pragma once

#include <cstdint>

#include "engine/DspState.h"
#include "engine/OutputQueue.h"

namespace sn {

// The output queue holds one headphone block beyond the largest chunk; a chunk
// gives out fewer than kQueueHeadroom frames more than it took in.
inline constexpr uint32_t kQueueFrames = kHeadphoneBlock + kMaxChunkOut;
inline constexpr uint32_t kQueueHeadroom = kHeadphoneBlock;

class CSNLib {
 public:
  CSNLib();
  ~CSNLib();

  // The stream's output side. OpenOutput (at Open, no hand-off outstanding)
  // reserves the chunk, the output buffer and the queue for six-channel PCM of
  // `outBits` (16 or 24; false for another width or without memory);
  // CloseOutput frees them.
  bool OpenOutput(int outBits);
  void CloseOutput();
  // DSP thread: `frames` (at most kMaxChunkFrames) frames of the player's PCM
  // through the input conversion, the stages and the output conversion, onto
  // the queue. What does not fit on the queue is dropped and counted.
  // `wanted` is the requester's claim on the output: the chunk is queued only
  // if it turns it from 1 to 2; a requester that gave up set it to 0 first.
  void ProcessToQueue(int sourceChannels, int bitsPerSample, const uint8_t* source, uint32_t frames,
                      std::atomic<int32_t>& wanted);
  // DSP thread: the next piece of the stream's end onto the queue (BeginDrain
  // first when `first`, `wanted` as above); false when nothing is left.
  bool DrainToQueue(int sourceChannels, bool first, std::atomic<int32_t>& wanted);
  OutputQueue& Queue() { return m_Queue; }
  // Bytes the queue could not take since OpenOutput (a player that wrote more
  // than CanWrite allowed).
  uint64_t QueueDropped() const { return m_QueueDropped.load(std::memory_order_relaxed); }

  // Fills `chunk` with `frames` frames of the interleaved little-endian source.
  // Returns false when the format is unsupported and silence was produced.
  bool ConvertToInternal(int sourceChannels, int bitsPerSample, const uint8_t* source, uint32_t frames,
                         SNChunk& chunk);
  // Runs the mode kernel and the room stages over `chunk` in place. The frame
  // count changes in headphone mode. DSP thread only.
  void ProcessChunk(int sourceChannels, SNChunk& chunk);
  // The end of a stream, on the DSP thread. BeginDrain counts the frames the
  // stages still owe the output (what the delay lines hold, and in headphone
  // mode the renderer's held frames and the responses' tail); each DrainChunk
  // then renders the next piece of them into `chunk` (at most kMaxChunkOut
  // frames, within its reserve) and returns true, or false with `chunk` empty
  // when nothing is left. The pieces continue the stream seamlessly; after the
  // last one the state is reset. A few calls at most; never allocates.
  static void BeginDrain(int sourceChannels);
  bool DrainChunk(int sourceChannels, SNChunk& chunk);
  // Recomputes the constants for `sampleRate` (0: nothing) from the live
  // settings and publishes them with a copy of those settings, the engine's
  // one road to them: each chunk latches the newest set.
  static void CalcStaticConstants(unsigned sampleRate);
  // The same for the rate `sampleRate` holds when the constants are published:
  // of two publications that cross, the later one is for the rate stored last.
  static void CalcStaticConstants(const std::atomic<uint32_t>& sampleRate);
  // Reserves the delay lines at their longest for `sampleRate`, the decoder's
  // work buffers and, at 44100 and 48000 Hz, the headphone renderer and the
  // GPU worker; then clears all state as ResetDSP does, and asks for the GPU
  // when the stream opens wanting it (made beside the stream, never waited
  // for). Allocates only what is not there yet.
  static void PrepareStream(unsigned sampleRate);
  // Clears filter states, delay lines and the headphone overlap in place, and
  // lets go of the GPU, whose device side the GPU worker then releases. DSP
  // thread only; never allocates, frees or waits.
  static void ResetDSP();
  // Frees everything PrepareStream reserved (the process is done with audio).
  static void ReleaseEngine();

  // The stages, on the given back end and the engine's state.
  static void DecodeActive(CSNFn& k, SNChunk& chunk);
  static void EncodeMatrix(CSNFn& k, SNChunk& chunk);
  static void RenderHeadphones(CSNFn& k, int sourceChannels, SNChunk& chunk);
  // All channels by the delay table of the surround variant, or the headphone
  // form (only SL and SR, by the headphone variant's surround delay).
  static void DelayChannels(CSNFn& k, SNChunk& chunk, bool allChannels);
  static void ApplyGain(CSNFn& k, SNChunk& chunk, int withTrims);

  // Sets flush-to-zero and denormals-are-zero for the calling thread (the DSP
  // thread, once as it starts). The x87 unit has no such mode; the engine
  // snaps decaying filter states to zero after every chunk instead (see
  // SnapFilterStates), which serves both.
  static void SetDenormalMode();
  // Replaces every filter state word of magnitude below 1e-15 (about -300 dB)
  // by exactly zero, so no state decays into subnormal numbers.
  static void SnapFilterStates();

  static bool IsSSE2Supported() { return m_bSSE2Support != 0; }
  // A GPU was found and has not failed in this process. The first call probes
  // (loads the GPU helper module, engine/GpuConvolver.h); any thread.
  static bool IsCUDASupported();

  // The kernels of the next call: SSE2 when the latched settings enable it and
  // the processor has it. The thread that holds the engine.
  static CSNFn& ActiveKernels();

  static int32_t m_bSSE2Support;
  static int32_t m_bCUDASupport;

 private:
  // The chunk converted to output PCM and appended to the queue.
  void QueueChunk(std::atomic<int32_t>& wanted);

  SNChunk m_Chunk{};
  SNBuffer<OutFrame16> m_Out16{};
  SNBuffer<OutFrame24> m_Out24{};
  OutputQueue m_Queue;
  int32_t m_OutBits = 0;
  std::atomic<uint64_t> m_QueueDropped{0};
};

}  // namespace sn
