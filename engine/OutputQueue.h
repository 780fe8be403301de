// OutputQueue: the stream's six-channel PCM on its way to the slave.
//
// A ring of bytes between one producer, the DSP thread, which appends each
// chunk's output inside a hand-off, and one consumer at a time, the player's
// thread that holds the host's sending role, which takes whole frames off the
// front as the slave has room. Positions run over twice the capacity, so a
// full ring and an empty one differ and no count ever overflows.
//
// Memory: Reserve (at Open, no producer or consumer running) makes the ring;
// Push, Front and Pop never allocate; Release frees it. Every count is bytes,
// always whole frames of FrameBytes().
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sn {

class OutputQueue {
 public:
  OutputQueue() = default;
  OutputQueue(const OutputQueue&) = delete;
  OutputQueue& operator=(const OutputQueue&) = delete;
  ~OutputQueue() { Release(); }

  // Room for `frames` frames of `frameBytes`; keeps the ring when it is big
  // enough already. Empties the queue. False when the memory is not there.
  bool Reserve(uint32_t frames, int frameBytes);
  void Release();
  // Empties the queue: the consumer's side, while no producer runs.
  void Clear() { read_.store(write_.load(std::memory_order_acquire), std::memory_order_release); }

  // Producer: appends the whole frames of `bytes` that fit; returns the bytes kept.
  size_t Push(const uint8_t* bytes, size_t n);
  // Consumer: the first `n` (at most Queued()) bytes as one run, in place, or
  // copied into `staging` (n bytes) where they wrap round the ring's end.
  const uint8_t* Front(size_t n, uint8_t* staging) const;
  void Pop(size_t n);

  size_t Queued() const {
    return Distance(read_.load(std::memory_order_acquire), write_.load(std::memory_order_acquire));
  }
  size_t Free() const { return capacity_ - Queued(); }
  size_t Capacity() const { return capacity_; }
  int FrameBytes() const { return frameBytes_; }

 private:
  size_t Distance(size_t from, size_t to) const { return to >= from ? to - from : to + 2 * capacity_ - from; }
  size_t Advance(size_t at, size_t n) const { return at + n >= 2 * capacity_ ? at + n - 2 * capacity_ : at + n; }
  size_t Slot(size_t at) const { return at >= capacity_ ? at - capacity_ : at; }

  uint8_t* data_ = nullptr;
  size_t capacity_ = 0;
  size_t reserved_ = 0;
  int frameBytes_ = 0;
  std::atomic<size_t> read_{0};
  std::atomic<size_t> write_{0};
};

}  // namespace sn
