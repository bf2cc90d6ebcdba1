/*
 * Reads a descriptor from front to back, either one opened here by name or the process's standard
 * input. Both factories settle the size and ownership up front; Read then only advances and adds
 * to the consumed count.
 */
#include "platform/InputFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "geodex/Exceptions.h"
#include "platform/Env.h"

namespace geodex {

TInputFile::TInputFile(std::string fileName, int handle, bool owned, int64_t size)
    : FFileName(std::move(fileName)), FHandle(handle), FOwned(owned), FSize(size) {}

std::unique_ptr<TInputFile> TInputFile::Open(std::string_view fileName) {
  const std::string path(fileName);
  int handle = -1;
  // Opening a named pipe can wait for a writer, and a signal may interrupt that wait.
  do {
    handle = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  } while (handle < 0 && errno == EINTR);
  if (handle < 0) RaiseOpenError(path, SystemErrorText(errno));
  struct stat info {};
  if (::fstat(handle, &info) != 0 || S_ISDIR(info.st_mode)) {
    // Picked before close, which may change errno. After a failed fstat the zeroed info is no
    // folder, so errno is used.
    const int reason = S_ISDIR(info.st_mode) ? EISDIR : errno;
    ::close(handle);
    RaiseOpenError(path, SystemErrorText(reason));
  }
  const int64_t size = S_ISREG(info.st_mode) ? static_cast<int64_t>(info.st_size) : -1;
  return std::unique_ptr<TInputFile>(new TInputFile(ExpandFileName(path), handle, true, size));
}

std::unique_ptr<TInputFile> TInputFile::StandardInput() {
  struct stat info {};
  const bool regular = ::fstat(STDIN_FILENO, &info) == 0 && S_ISREG(info.st_mode);
  // A regular file on standard input may already be read in part; what is left is its size.
  int64_t size = -1;
  if (regular) {
    const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
    // With 100 bytes and the offset at 30, the size is 70; an offset past the end leaves -1.
    if (at >= 0 && at <= info.st_size) size = static_cast<int64_t>(info.st_size - at);
  }
  return std::unique_ptr<TInputFile>(new TInputFile("(standard input)", STDIN_FILENO, false, size));
}

TInputFile::~TInputFile() {
  if (FOwned) ::close(FHandle);
}

int32_t TInputFile::Read(void* buffer, int32_t count) {
  auto* out = static_cast<char*>(buffer);
  int32_t total = 0;
  // A pipe may deliver less than asked, so reading goes on until count is reached or the input
  // ends.
  while (total < count) {
    const ssize_t got = ::read(FHandle, out + total, static_cast<std::size_t>(count - total));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      throw EInOutError("Cannot read \"" + FFileName + "\": " + SystemErrorText(errno));
    }
    if (got == 0) break;
    total += static_cast<int32_t>(got);
  }
  FConsumed += total;
  return total;
}

}  // namespace geodex
