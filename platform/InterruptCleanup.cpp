/*
 * Holds the guarded paths in a fixed static table, which a signal handler walks, unlinking each
 * used entry. A guard's constructor blocks the signals, sees that the handlers are installed and
 * takes the first free slot; its destructor only frees that slot. Static storage spares the
 * handler from touching the heap.
 */
#include "platform/InterruptCleanup.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace geodex {
namespace {

constexpr int kSlots = 8;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written with the signals blocked, read by the handler.
char gPaths[kSlots][PATH_MAX];
volatile sig_atomic_t gUsed[kSlots];
bool gInstalled = false;

// Only async-signal-safe calls belong here. The raised signal stays blocked until this handler
// returns, and then meets the default action.
extern "C" void RemoveAndEnd(int signalNumber) {
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] != 0) ::unlink(gPaths[i]);
  }
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

// Blocks the signals for its scope, so that the handler never sees a slot half-written.
class TSignalsBlocked {
 public:
  TSignalsBlocked() noexcept {
    sigset_t blocked;
    ::sigemptyset(&blocked);
    for (int signalNumber : kSignals) ::sigaddset(&blocked, signalNumber);
    ::sigprocmask(SIG_BLOCK, &blocked, &FPrevious);
  }
  // Restores the earlier mask rather than unblocking, so signals the caller had blocked stay
  // blocked.
  ~TSignalsBlocked() { ::sigprocmask(SIG_SETMASK, &FPrevious, nullptr); }

 private:
  sigset_t FPrevious;
};

}  // namespace

TRemoveOnInterrupt::TRemoveOnInterrupt(std::string_view path) noexcept {
  const TSignalsBlocked blocked;
  Guard(path);
}

TRemoveOnInterrupt::TRemoveOnInterrupt(const std::function<std::string_view()>& create) {
  const TSignalsBlocked blocked;
  Guard(create());
}

void TRemoveOnInterrupt::Guard(std::string_view path) noexcept {
  // The path needs room for its terminator. On this return, or with every slot taken, FSlot stays
  // -1 and the destructor frees nothing.
  if (path.size() >= PATH_MAX) return;
  if (!gInstalled) {
    for (int signalNumber : kSignals) {
      struct sigaction current {};
      // A signal that the process was started to ignore stays ignored.
      if (::sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
        continue;
      }
      struct sigaction action {};
      action.sa_handler = RemoveAndEnd;
      ::sigemptyset(&action.sa_mask);
      ::sigaction(signalNumber, &action, nullptr);
    }
    gInstalled = true;
  }
  for (int i = 0; i < kSlots; ++i) {
    if (gUsed[i] != 0) continue;
    std::memcpy(gPaths[i], path.data(), path.size());
    gPaths[i][path.size()] = '\0';
    // Set last, once the path is complete and terminated.
    gUsed[i] = 1;
    FSlot = i;
    return;
  }
}

TRemoveOnInterrupt::~TRemoveOnInterrupt() {
  if (FSlot >= 0) gUsed[FSlot] = 0;
}

}  // namespace geodex
