#include "platform/Handle.h"

#include <unistd.h>

#include <cerrno>

namespace geodex {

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
    const ssize_t wrote = ::write(handle, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return errno;
    if (wrote == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return 0;
}

bool IsClosedPipe(int errorNumber) noexcept { return errorNumber == EPIPE; }

}  // namespace geodex
