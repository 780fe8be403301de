// The listener's own binaural responses, read from a file for the headphone
// renderer in place of the built-in tables.
//
// The format is recognised from the file's content, never its name:
// - a SOFA file (AES69, an HDF5 container, read with libmysofa): of its
//   measurements, the one whose source direction is nearest (largest cosine,
//   distance ignored) each loudspeaker's: L +30 degrees azimuth (to the left,
//   counter-clockwise as SOFA counts), R -30, C 0, SL +110, SR -110, all at
//   elevation 0; receiver 0 is taken as the left ear unless the receiver
//   positions say it is the right one; a per-measurement delay (Data.Delay)
//   is applied in whole samples;
// - anything libsndfile reads (a WAV file, any rate, 16/24/32-bit integer or
//   float), by its channel count:
//   14 channels in HeSuVi order: FL-left, FL-right, SL-left, SL-right,
//     BL-left, BL-right, FC-left, FR-right, FR-left, SR-right, SR-left,
//     BR-right, BR-left, FC-right (L, R, C, SL, SR take FL, FR, FC, SL, SR);
//   10 or 12 channels in the order of FFmpeg's headphone filter with
//     hrir=multich: a left-ear/right-ear pair per loudspeaker, L, R, C,
//     (LFE,) SL, SR.
//
// LFE: the renderer folds the LFE into the L and R feeds (x 2.235) with every
// set of responses, the built-in ones and a file's alike, so the LFE reaches
// the ears through the L and R responses whether or not the file has a pair
// of its own; a 12-channel file's LFE pair is read past and not used (the
// direction of such low frequencies is not heard, and the fold keeps the
// level relations of the built-in responses).
//
// Level: the file's responses are scaled, all by one factor so that the
// relations between loudspeakers and ears stay as measured, to pass as much
// pink noise (equal power per octave, the spectrum of broadband music and
// film) within the audible band as the built-in Music set: the mean over the
// ten responses of the energy of each response weighted by a pinking filter
// after a 20 Hz high-pass, times the rate, equals that of the built-in
// 44.1 kHz Music table. The measure does not depend on the rate, so a file
// plays at the same level at every stream rate, and five independent
// channels of pink noise come out as loud as with the built-in responses
// (README, "Headphone rendering", gives the headroom). Material far from pink
// differs with the file's own balance: raw free-field HRIRs without bass
// play bass-heavy music quieter.
//
// Rate: the responses are resampled from the file's rate to the stream's with
// libsamplerate's best sinc converter (SRC_SINC_BEST_QUALITY), before the
// stream starts. Length: trailing taps below -150 dB of the set's peak are
// dropped; at most kMaxResponseTaps taps at the stream's rate are kept, and
// longer responses are cut there with a 10 ms half-cosine fade (the result
// says so).
//
// Threads: any thread; it reads the file, allocates and may take a second or
// so for long files at high rates, so it runs before a stream starts, never on
// the audio path. Errors are user texts naming the file; nothing throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sn {

// The longest response accepted, in taps at the stream's rate: 32 blocks of
// 8192 (5.9 s at 44.1 kHz, 5.5 s at 48 kHz, 1.4 s at 192 kHz).
inline constexpr uint32_t kMaxResponseTaps = 32 * 8192;

enum class ResponseFormat { HeSuVi, FfmpegMultich, Sofa };

struct ResponseSet {
  // Ten responses of `taps` floats each, one after the other, index
  // feed x 2 + ear (feed 0..4 = L, R, C, SL, SR; ear 0 left, 1 right), at
  // `rate`, scaled by the loudness rule above.
  std::vector<float> responses;
  uint32_t taps = 0;
  uint32_t rate = 0;
  ResponseFormat format = ResponseFormat::HeSuVi;
  uint32_t fileRate = 0;
  uint32_t fileChannels = 0;  // WAV: channels; SOFA: measurements
  bool truncated = false;     // cut at kMaxResponseTaps
  double gain = 1.0;          // the loudness factor applied
};

// Reads the file at `path` (UTF-16) and makes its responses for a stream at
// `streamRate` Hz (0: at the file's own rate, as a check of the file). Empty on success (`out` filled); otherwise a message for
// the user, such as "\"room.wav\" has 7 channels; ...", and `out` is left empty.
std::string LoadResponseFile(const std::u16string& path, uint32_t streamRate, ResponseSet& out);

// The file name part of `path` (after the last / or \), as the messages name it.
std::u16string ResponseFileName(const std::u16string& path);

}  // namespace sn
