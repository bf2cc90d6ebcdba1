// Linux: signalfd for the signals, inotify on the folder, eventfd for wake-ups, one poll over
// the three.
#include "platform/ServiceEvents.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "geodex/Exceptions.h"

namespace geodex {
namespace {

// Turns signals, file replacements and wake-ups from other threads into one stream of events that
// a service takes from Wait. The constructor blocks the signals and opens their descriptors,
// WatchFile adds the folder watch, and Close undoes all of it. The descriptors are non-blocking,
// so Wait can try each in turn and sleep in poll only when none has anything.
static_assert(sizeof(sigset_t) <= 128, "the saved mask's slot holds a sigset_t");

[[noreturn]] void RaiseSystemError(const std::string& what) {
  throw EInOutError("Cannot " + what + ". " + std::strerror(errno));
}

sigset_t ServiceSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

TServiceEvents::TServiceEvents() {
  const sigset_t set = ServiceSignals();
  sigset_t old;
  if (::pthread_sigmask(SIG_BLOCK, &set, &old) != 0) RaiseSystemError("block signals");
  std::memcpy(FOldMask, &old, sizeof old);
  FSignalMaskSaved = true;
  // signalfd delivers only blocked signals reliably; an unblocked one would still take its default
  // action, so the mask is set first.
  FSignals = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  FWake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FSignals < 0 || FWake < 0) {
    const int error = errno;
    // A constructor that throws gets no destructor call, so the descriptors and the mask are put
    // back here.
    Close();
    errno = error;
    RaiseSystemError("open the service's event descriptors");
  }
}

TServiceEvents::~TServiceEvents() { Close(); }

void TServiceEvents::Close() noexcept {
  for (int* handle : {&FSignals, &FWatch, &FWake}) {
    if (*handle >= 0) ::close(*handle);
    *handle = -1;
  }
  // Restores the mask of whichever thread runs this, so the object must be destroyed on the thread
  // that made it.
  if (FSignalMaskSaved) {
    sigset_t old;
    std::memcpy(&old, FOldMask, sizeof old);
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    FSignalMaskSaved = false;
  }
}

void TServiceEvents::WatchFile(std::string_view path) {
  const std::string whole(path);
  const std::size_t slash = whole.rfind('/');
  // "data/geodex.dat" gives the folder "data/" and the name "geodex.dat". The folder is watched
  // because a rename puts a new inode under the name, which a watch on the old file would not
  // follow.
  const std::string folder = slash == std::string::npos ? "." : whole.substr(0, slash + 1);
  FWatchedName = slash == std::string::npos ? whole : whole.substr(slash + 1);
  if (FWatch < 0) FWatch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (FWatch < 0 ||
      ::inotify_add_watch(FWatch, folder.c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_ONLYDIR) < 0) {
    RaiseSystemError("watch the folder \"" + folder + "\"");
  }
}

TServiceEvent TServiceEvents::Wait() {
  for (;;) {
    signalfd_siginfo info;
    while (::read(FSignals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      if (info.ssi_signo == SIGHUP) return TServiceEvent::kReload;
      return TServiceEvent::kStop;
    }
    uint64_t count = 0;
    // The read resets the counter to zero, so three Wake calls before it come out as one kWoken.
    if (::read(FWake, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
      return TServiceEvent::kWoken;
    }
    if (FWatch >= 0) {
      // Events for other names in the folder are read and passed over.
      alignas(inotify_event) char buffer[4096];
      bool replaced = false;
      // Reads until the queue is empty, so several replacements in a row are reported once.
      for (ssize_t got; (got = ::read(FWatch, buffer, sizeof buffer)) > 0;) {
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
          if (event->len > 0 && FWatchedName == event->name) replaced = true;
          // Events vary in length: len counts the name with its padding of zero bytes.
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      if (replaced) return TServiceEvent::kFileReplaced;
    }
    pollfd handles[3] = {{FSignals, POLLIN, 0}, {FWake, POLLIN, 0}, {FWatch, POLLIN, 0}};
    if (::poll(handles, FWatch >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) {
      RaiseSystemError("wait for the service's events");
    }
  }
}

void TServiceEvents::Wake() noexcept {
  const uint64_t one = 1;
  // A full counter already wakes Wait; nothing is lost when this write fails.
  [[maybe_unused]] const ssize_t written = ::write(FWake, &one, sizeof one);
}

}  // namespace geodex
