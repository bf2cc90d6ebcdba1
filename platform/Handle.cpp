/*
 * Wraps the system's read, write and pipe-size calls on an open handle; the transfers absorb
 * interruptions and come back as 0 or an error number.
 */
#include "platform/Handle.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace geodex {

void WidenPipe(int handle, std::size_t bytes) noexcept {
#ifdef F_SETPIPE_SZ
  struct stat status {};
  if (::fstat(handle, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const int current = ::fcntl(handle, F_GETPIPE_SZ);
  // A pipe already this large is left alone, since setting the size could also shrink it.
  if (current < 0 || static_cast<std::size_t>(current) >= bytes) return;
  // Above the system's limit for unprivileged users the call fails and the pipe stays as it is.
  (void)::fcntl(handle, F_SETPIPE_SZ, static_cast<int>(bytes));
#else
  (void)handle;
  (void)bytes;
#endif
}

int ReadHandle(int handle, std::span<char> buffer, std::size_t& got) noexcept {
  got = 0;
  for (;;) {
    const ssize_t read = ::read(handle, buffer.data(), buffer.size());
    if (read >= 0) {
      got = static_cast<std::size_t>(read);
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

int WriteHandle(int handle, std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    // A write may take only part: if 4 of 10 bytes go, the next round offers the other 6.
    const ssize_t wrote = ::write(handle, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    // Without this return, a handle that takes nothing would keep the loop spinning.
    if (wrote == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

bool IsClosedPipe(int errorNumber) noexcept { return errorNumber == EPIPE; }

}  // namespace geodex
