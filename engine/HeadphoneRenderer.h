// The headphone renderer's framing and its block convolvers.
//
// Five loudspeaker feeds (L + 2.235 LFE, R + 2.235 LFE, C, SL, SR) are gathered
// into blocks of 8192 frames; every complete block goes through a block
// convolver (engine/BlockConvolver.h) and the back end's mix overlap-adds it
// into the two ear signals. A chunk returns only completed blocks, so its frame
// count changes and up to 8191 frames wait in the feeds; over a stream the
// returned frames are the convolution of the input frames with no shift. At a
// rate no responses serve (no usable filter file, and neither 44.1 nor 48 kHz),
// the source is folded to the two ears instead.
// CSNLib::RenderHeadphones runs it; DSP thread only.
#pragma once

#include <cstdint>
#include <string>

#include "config/Config.h"
#include "engine/BlockConvolver.h"

namespace sn {

// LFE added into the L and R feeds.
inline constexpr float kLfeFoldGain = 2.235f;
// The level of the binaural path: 0.35481 (-9 dB) times the sum over the
// feeds of feed * response. Each ear sums five loudspeakers, two of them also
// carrying the LFE, so it carries more than any one channel does; this fixed
// normalisation keeps a six-channel mix with every channel at -20 dBFS RMS
// (pink noise) about 4 dB below full scale in the ears, and a single channel
// about 7 dB below its Bypass level (README, "Headphone rendering"). One
// factor for everything after the responses, so feeds, ears and the LFE fold
// keep their levels relative to one another.
inline constexpr float kHeadphoneLevel = 0.35481f;
// Output scale: undoes the unnormalised inverse transform (1/16384) and sets
// the level. Exactly 0.35481f / 2^14.
inline constexpr float kHeadphoneGain = kHeadphoneLevel / 16384.0f;

// Reserves the feeds, ears, overlap and output (once per process) and
// prepares the CPU convolver with the responses for `sampleRate`; true when
// ready. The responses are those of the settings' "Headphones Filter File"
// (engine/ResponseFile.h: read and resampled here, again only when the path
// or the rate changes; any rate), else, or when the file cannot be used, the
// built-in table of the rate (44100 or 48000 only). The GPU side is made only
// when a stream wants it, from the same responses (engine/GpuConvolver.h); a
// file's responses are replaced only once the GPU worker is done with them
// (GpuLetGoOfResponses; a worker that hangs leaves them kept, not freed). Allocates the first time and for new responses; a
// change between the built-in tables reuses the memory. Not on the audio
// path: Open's preparation runs it.
bool PrepareHeadphones(uint32_t sampleRate);

// The filter file as the last preparation found it: `file` the setting (empty:
// none), `inUse` when its responses are in use, else `problem` says why not
// (a message for the user; empty when no file is set). Any thread.
struct HeadphoneFileStatus {
  std::u16string file;
  bool inUse = false;
  bool truncated = false;
  std::string problem;
};
HeadphoneFileStatus GetHeadphoneFileStatus();
// Frees what PrepareHeadphones made, and stops the GPU worker after it has
// released the GPU side.
void ReleaseHeadphones();

// The CPU convolver, prepared by PrepareHeadphones.
IBlockConvolver& CpuConvolver();

// Whether RenderHeadphones renders a chunk of a `sourceChannels` source now
// (a supported rate, prepared, a channel count it takes) rather than passing it.
bool HeadphonesRendering(int sourceChannels);
// Frames the renderer still owes the output beyond what it has emitted, when
// `delayed` more frames of input (what the surround delay lines hold) are still
// to come: the frames it holds, those, and the responses' tail. 0 when it holds
// nothing, nothing comes and its overlap is silent.
uint32_t HeadphoneFramesOwed(uint32_t delayed);

// Whether the next block goes to the GPU: the stream wants it and its device
// side is ready (engine/GpuConvolver.h). Probes nothing and loads nothing.
bool GpuPathInUse();

// Asks the GPU worker for the responses the renderer prepared (a file's or a
// table) when `cfg` wants the GPU, else lets it go. DSP thread: at a stream's
// preparation and before each headphone chunk's blocks.
void FollowGpuSetting(const Config& cfg);

}  // namespace sn
