// Auto-reset events for Win32: a word that says whether the event is
// signalled, and two ways to sleep until it may be.
//
// The word is the event's state. A signal sets it; a wait consumes it with a
// compare-and-exchange from 1 to 0, trying its events in index order, so the
// lowest signalled index wins and only that event is consumed; a waiter that
// loses the race to another sleeps again.
//
// Sleeping. Where the system has WaitOnAddress (Windows 8 on), waits that
// watch no message queue sleep on one process-wide word, the epoch, that
// every signal increments before it wakes all such sleepers: a waiter reads
// the epoch before it tries its events, and WaitOnAddress returns at once
// when the epoch moved meanwhile, so no signal is slept over. These waits
// never enter the kernel's object manager; under Wine they never ask its
// server either, which makes the DSP thread's hand-off several times cheaper
// there. A wait that also watches the thread's message queue (the user
// interface's), and every wait where WaitOnAddress is missing, sleeps in
// MsgWaitForMultipleObjectsEx or WaitForMultipleObjects on the events' own
// event objects instead: it counts itself in each event's `handleWaiters`
// before it tries the words, and a signal sets the event object whenever that
// count is not zero (always, without WaitOnAddress). Both sides write before
// they read, with full barriers, so one of them always sees the other. An
// event object left set by a signal that another waiter consumed only costs
// its next waiter one more look at the words.
#include <windows.h>

#include <chrono>
#include <new>

#include "platform/Platform.h"
#include "platform/win32/Wide.h"

namespace sn::platform {

struct Event {
  volatile LONG signalled = 0;
  volatile LONG handleWaiters = 0;
  HANDLE object = nullptr;  // auto-reset; a wake-up only, the word decides
};

namespace {

using WaitOnAddressFn = BOOL(WINAPI*)(volatile VOID*, PVOID, SIZE_T, DWORD);
using WakeByAddressFn = VOID(WINAPI*)(PVOID);

struct AddressWaits {
  WaitOnAddressFn wait = nullptr;
  WakeByAddressFn wakeAll = nullptr;
};

// SONAVEL_KERNEL_EVENTS=1 keeps every wait on the event objects (the path of
// systems without WaitOnAddress), for the tests of that path.
const AddressWaits& Address() {
  static const AddressWaits a = [] {
    AddressWaits r;
    wchar_t force[8] = {};
    if (GetEnvironmentVariableW(L"SONAVEL_KERNEL_EVENTS", force, 8) && force[0] == L'1') return r;
    HMODULE m = GetModuleHandleW(L"kernelbase.dll");
    if (!m) return r;
    r.wait = reinterpret_cast<WaitOnAddressFn>(reinterpret_cast<void*>(GetProcAddress(m, "WaitOnAddress")));
    r.wakeAll = reinterpret_cast<WakeByAddressFn>(reinterpret_cast<void*>(GetProcAddress(m, "WakeByAddressAll")));
    if (!r.wait || !r.wakeAll) r = AddressWaits{};
    return r;
  }();
  return a;
}

volatile LONG g_epoch = 0;

// The lowest index whose signal this call consumed, or `count`.
uint32_t TryConsume(Event* const* events, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i)
    if (InterlockedCompareExchange(&events[i]->signalled, 0, 1) == 1) return i;
  return count;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until `end`, for a wait that may sleep again; 0 once it
// has passed. kInfinite stays INFINITE.
DWORD Left(uint32_t timeoutMs, Clock::time_point end) {
  if (timeoutMs == kInfinite) return INFINITE;
  const auto left = end - Clock::now();
  if (left <= left.zero()) return 0;
  return static_cast<DWORD>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

uint32_t WaitOnWords(Event* const* events, uint32_t count, uint32_t timeoutMs) {
  const AddressWaits& a = Address();
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
  for (;;) {
    LONG epoch = InterlockedCompareExchange(&g_epoch, 0, 0);
    const uint32_t i = TryConsume(events, count);
    if (i < count) return i;
    const DWORD ms = Left(timeoutMs, end);
    if (ms == 0) return kWaitTimeout;
    a.wait(&g_epoch, &epoch, sizeof epoch, ms);
  }
}

uint32_t WaitOnObjects(Event* const* events, uint32_t count, uint32_t timeoutMs, bool messages) {
  HANDLE handles[kMaxWaitEvents];
  for (uint32_t i = 0; i < count; ++i) {
    handles[i] = events[i]->object;
    InterlockedIncrement(&events[i]->handleWaiters);
  }
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs == kInfinite ? 0 : timeoutMs);
  uint32_t result = kWaitTimeout;
  for (;;) {
    const uint32_t i = TryConsume(events, count);
    if (i < count) {
      result = i;
      break;
    }
    const DWORD ms = Left(timeoutMs, end);
    if (ms == 0 && timeoutMs != 0) break;
    const DWORD r = messages ? MsgWaitForMultipleObjectsEx(count, count ? handles : nullptr, ms, QS_ALLINPUT,
                                                           MWMO_INPUTAVAILABLE)
                             : WaitForMultipleObjects(count, handles, FALSE, ms);
    if (r < WAIT_OBJECT_0 + count) continue;  // a wake-up: the words decide
    if (messages && r == WAIT_OBJECT_0 + count) {
      // Input is pending; an event signalled meanwhile still wins.
      const uint32_t j = TryConsume(events, count);
      result = j < count ? j : count;
      break;
    }
    if (r != WAIT_TIMEOUT) {
      result = kWaitFailed;
      break;
    }
    if (timeoutMs == 0) break;
  }
  for (uint32_t i = 0; i < count; ++i) InterlockedDecrement(&events[i]->handleWaiters);
  return result;
}

}  // namespace

Event* NewEvent() {
  Event* e = new (std::nothrow) Event;
  if (!e) return nullptr;
  e->object = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!e->object) {
    delete e;
    return nullptr;
  }
  return e;
}

void DestroyEvent(Event* e) {
  if (!e) return;
  CloseHandle(e->object);
  delete e;
}

void SignalEvent(Event* e) {
  if (!e) return;
  InterlockedExchange(&e->signalled, 1);
  const AddressWaits& a = Address();
  if (a.wakeAll) {
    InterlockedIncrement(&g_epoch);
    a.wakeAll(const_cast<LONG*>(&g_epoch));
  }
  if (!a.wakeAll || InterlockedCompareExchange(&e->handleWaiters, 0, 0) != 0) SetEvent(e->object);
}

uint32_t WaitEvent(Event* e, uint32_t timeoutMs) { return WaitAny(&e, 1, timeoutMs); }

uint32_t WaitAny(Event* const* events, uint32_t count, uint32_t timeoutMs, UiInput input) {
  // One slot of the system's 64 is taken by the message queue.
  const uint32_t limit = input.messages ? kMaxWaitEvents - 1 : kMaxWaitEvents;
  if ((!events && count > 0) || count > limit || (count == 0 && !input.messages)) return kWaitFailed;
  for (uint32_t i = 0; i < count; ++i)
    if (!events[i]) return kWaitFailed;
  if (!input.messages && Address().wait) return WaitOnWords(events, count, timeoutMs);
  return WaitOnObjects(events, count, timeoutMs, input.messages);
}

uint32_t SignalAndWait(Event* toSignal, Event* toWait, uint32_t timeoutMs) {
  if (!toSignal || !toWait) return kWaitFailed;
  // The acknowledgement is a word that stays set until consumed: it cannot be
  // missed between the signal and the wait.
  SignalEvent(toSignal);
  return WaitEvent(toWait, timeoutMs);
}

namespace detail {
bool EventSignalled(Event* e) { return e && InterlockedCompareExchange(&e->signalled, 0, 0) != 0; }
}  // namespace detail

UiInput ThreadUiInput() { return UiInput{true}; }

// WM_QUIT is not ours to act on: the thread ends on its quit event.
void DispatchUiInput() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

}  // namespace sn::platform
