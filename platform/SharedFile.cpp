/*
 * Opens an existing regular file read-only, takes its size once, and then serves reads at given
 * positions. The constructor either ends with an open handle or raises with none left open, so
 * ReadAt and the destructor use the handle without checking it.
 */
#include "platform/SharedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"

namespace geodex {
namespace {

[[noreturn]] void RaiseOpenError(const std::string& path, int reason) {
  throw EFOpenError("Cannot open file \"" + path + "\". " + SystemErrorText(reason));
}

}  // namespace

TSharedFile::TSharedFile(std::string_view fileName) : FFileName(ExpandFileName(fileName)) {
  // Non-blocking, so that a named pipe is refused below instead of waiting for a writer.
  const int handle = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (handle < 0) RaiseOpenError(FFileName, errno);
  struct stat info {};
  if (::fstat(handle, &info) != 0) {
    // Kept before the close, which may change errno.
    const int reason = errno;
    ::close(handle);
    RaiseOpenError(FFileName, reason);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(handle);
    // A folder opens read-only without an error, so its reason is supplied here.
    RaiseOpenError(FFileName, S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
  }
  FHandle = handle;
  FSize = static_cast<int64_t>(info.st_size);
}

TSharedFile::~TSharedFile() { ::close(FHandle); }

// Repeats pread until count bytes have arrived, as one call may give fewer. It uses no shared file
// offset, so one read does not move the position of another.
int64_t TSharedFile::ReadAt(int64_t position, char* buffer, int64_t count) {
  int64_t total = 0;
  while (total < count) {
    const ssize_t got = ::pread(FHandle, buffer + total, static_cast<std::size_t>(count - total),
                                static_cast<off_t>(position + total));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += got;
  }
  return total;
}

}  // namespace geodex
