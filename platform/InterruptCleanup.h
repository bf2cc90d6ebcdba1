// Files to remove when the process is told to stop: while a TRemoveOnInterrupt lives, a
// SIGTERM, SIGINT or SIGHUP removes its file and then ends the process as the signal would
// have (the same signal, with its default action). For temporary files that a writer means to
// rename or remove itself, so that an interrupted writer leaves nothing behind.
//
// The guard takes no heap storage and never fails; a path too long for its slot, or more
// guards at once than there are slots, are simply not removed by a signal. A file must be
// guarded from the moment it exists: create it through the guard, which holds the signals
// back until the file's name is in its slot (one that came meanwhile then removes it).
#pragma once

#include <functional>
#include <string_view>

namespace geodex {

class TRemoveOnInterrupt {
 public:
  explicit TRemoveOnInterrupt(std::string_view path) noexcept;
  // Runs create, which makes the file and returns its name (held by the caller: nothing is
  // allocated between the file and its guard), with the signals held back, and
  // guards that name before letting them through. What create raises comes out of here, with
  // nothing guarded.
  explicit TRemoveOnInterrupt(const std::function<std::string_view()>& create);
  TRemoveOnInterrupt(const TRemoveOnInterrupt&) = delete;
  TRemoveOnInterrupt& operator=(const TRemoveOnInterrupt&) = delete;
  // The file is no longer removed by a signal (it was renamed, or removed already).
  ~TRemoveOnInterrupt();

 private:
  void Guard(std::string_view path) noexcept;  // with the signals held back
  int FSlot = -1;
};

}  // namespace geodex
