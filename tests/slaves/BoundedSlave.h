// The bounded slave: an output module that behaves like a plain sound-card
// module. It keeps what it was given in a buffer of Open's length (or of
// `bufferMs` when set), plays it at `speed` times real time, reports its
// free room from CanWrite, keeps only what fits of each Write (and still
// returns 0) and counts what it had to drop. Its calls may come from several
// threads at once, as a player makes them; the record is read under Lock().
// The test reaches it through the extra export `bounded_slave_state`.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

struct BoundedSlaveState {
  // Set by the test before Open.
  int bufferMs = 250;  // 0: the buffer length Open gives (its default, 2000 ms, when that is not positive)
  int speed = 8;

  // What happened, under the lock.
  struct Record {
    int inits = 0;
    int quits = 0;
    int opens = 0;
    int closes = 0;
    int openStreams = 0;     // Opens minus Closes
    int maxOpenStreams = 0;  // the most streams open at once
    int openArgs[5] = {};
    void* initMainWindow = nullptr;  // the record's fields as Init found them
    void* initInstance = nullptr;
    std::vector<std::string> calls;  // every entry but the polled ones (CanWrite, IsPlaying, the times)
    int64_t accepted = 0;            // bytes kept
    int64_t dropped = 0;             // bytes given beyond the room
    int writes = 0;
    int maxWrite = 0;
    std::vector<uint8_t> data;  // the bytes kept, in order
  } rec;

  std::atomic_flag busy{};
  void Lock() {
    while (busy.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  void Unlock() { busy.clear(std::memory_order_release); }
};

using BoundedSlaveStateFn = BoundedSlaveState* (*)();
