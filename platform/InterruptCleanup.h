// Files to remove when the process is told to stop: while a TRemoveOnInterrupt lives, a
// SIGTERM, SIGINT or SIGHUP removes its file and then ends the process as the signal would
// have (the same signal, with its default action). For temporary files that a writer means to
// rename or remove itself, so that an interrupted writer leaves nothing behind.
//
// The guard takes no heap storage and never fails; a path too long for its slot, or more
// guards at once than there are slots, are simply not removed by a signal.
#pragma once

#include <string_view>

namespace geodex {

class TRemoveOnInterrupt {
 public:
  explicit TRemoveOnInterrupt(std::string_view path) noexcept;
  TRemoveOnInterrupt(const TRemoveOnInterrupt&) = delete;
  TRemoveOnInterrupt& operator=(const TRemoveOnInterrupt&) = delete;
  // The file is no longer removed by a signal (it was renamed, or removed already).
  ~TRemoveOnInterrupt();

 private:
  int FSlot = -1;
};

}  // namespace geodex
