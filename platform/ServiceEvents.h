// What a long-running service waits for between requests: a signal to stop (SIGTERM, SIGINT),
// a signal to reload (SIGHUP), its data file replaced in its folder (a rename over it, or a
// write closed on it), or a wake-up from another thread of its own.
//
//   TServiceEvents events;            // before any other thread starts: they inherit the mask
//   events.WatchFile("data/geodex.dat");
//   for (;;) switch (events.Wait()) { ... }
//
// The constructor blocks the three signals in the calling thread, and so in every thread it
// starts afterwards, so that they arrive only through Wait and never interrupt a worker; the
// destructor restores the calling thread's mask. One object a process at a time.
#pragma once

#include <string>
#include <string_view>

namespace geodex {

enum class TServiceEvent {
  kStop,          // SIGTERM or SIGINT
  kReload,        // SIGHUP
  kFileReplaced,  // the watched file's name now leads to another file
  kWoken,         // Wake() from another thread
};

class TServiceEvents {
 public:
  // Raises EInOutError when the system refuses the signal or wake-up descriptors.
  TServiceEvents();
  ~TServiceEvents();
  TServiceEvents(const TServiceEvents&) = delete;
  TServiceEvents& operator=(const TServiceEvents&) = delete;

  // Watches the folder that holds path for path's name being renamed onto or written and
  // closed. Raises EInOutError when the folder cannot be watched.
  void WatchFile(std::string_view path);

  // Blocks until the next event; several at once come out one call each, signals first.
  TServiceEvent Wait();

  // Makes one Wait return kWoken; safe from any thread, and from a signal handler.
  void Wake() noexcept;

 private:
  void Close() noexcept;  // the descriptors, and the calling thread's mask restored
  int FSignals = -1;      // signalfd
  int FWatch = -1;        // inotify, -1 until WatchFile
  int FWake = -1;         // eventfd
  std::string FWatchedName;
  bool FSignalMaskSaved = false;
  alignas(8) unsigned char FOldMask[128] = {};  // sigset_t, kept opaque to the header
};

}  // namespace geodex
