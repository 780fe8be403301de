/*
 * Implements the byte ring: Reserve sizes it and resets both positions, Push copies whole frames
 * in at the write position, and Front then Pop let the consumer read a run and move the read
 * position.
 */
#include "engine/OutputQueue.h"

#include <cstring>
#include <new>

namespace sn {

bool OutputQueue::Reserve(uint32_t frames, int frameBytes) {
  const size_t bytes = static_cast<size_t>(frames) * static_cast<size_t>(frameBytes);
  // Only growth reallocates; a smaller request keeps the old block, so reserved_ may exceed
  // capacity_.
  if (bytes > reserved_) {
    Release();
    data_ = new (std::nothrow) uint8_t[bytes];
    if (!data_) return false;
    reserved_ = bytes;
  }
  capacity_ = bytes;
  frameBytes_ = frameBytes;
  read_.store(0, std::memory_order_relaxed);
  write_.store(0, std::memory_order_release);
  return true;
}

void OutputQueue::Release() {
  delete[] data_;
  data_ = nullptr;
  capacity_ = reserved_ = 0;
  frameBytes_ = 0;
  read_.store(0, std::memory_order_relaxed);
  write_.store(0, std::memory_order_release);
}

size_t OutputQueue::Push(const uint8_t* bytes, size_t n) {
  if (!data_ || frameBytes_ <= 0) return 0;
  const size_t at = write_.load(std::memory_order_relaxed);
  const size_t room = capacity_ - Distance(read_.load(std::memory_order_acquire), at);
  if (n > room) n = room;
  // Keeps whole frames only: with 6-byte frames and 20 bytes of room, 18 are copied.
  n -= n % static_cast<size_t>(frameBytes_);
  const size_t slot = Slot(at);
  // The part up to the ring's end; the second memcpy puts the rest at the start.
  const size_t first = n < capacity_ - slot ? n : capacity_ - slot;
  std::memcpy(data_ + slot, bytes, first);
  std::memcpy(data_, bytes + first, n - first);
  write_.store(Advance(at, n), std::memory_order_release);
  return n;
}

const uint8_t* OutputQueue::Front(size_t n, uint8_t* staging) const {
  const size_t slot = Slot(read_.load(std::memory_order_relaxed));
  if (n <= capacity_ - slot) return data_ + slot;
  const size_t first = capacity_ - slot;
  std::memcpy(staging, data_ + slot, first);
  std::memcpy(staging + first, data_, n - first);
  return staging;
}

void OutputQueue::Pop(size_t n) {
  // The release store hands the freed room to the acquire load in Push.
  read_.store(Advance(read_.load(std::memory_order_relaxed), n), std::memory_order_release);
}

}  // namespace sn
