#include "platform/FileStream.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/Exceptions.h"
#include "platform/Faults.h"

namespace geodex {
namespace {

constexpr const char* kFileInUse =
    "The process cannot access the file because it is being used by another process";

[[noreturn]] void RaiseOpenError(const std::string& path, const std::string& reason) {
  throw EFOpenError("Cannot open file \"" + path + "\". " + reason);
}

}  // namespace

std::string ExpandFileName(std::string_view fileName) {
  std::filesystem::path path{std::string(fileName)};
  if (path.is_relative()) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::current_path(error);
    if (!error) path = base / path;
  }
  return path.lexically_normal().string();
}

std::string SystemErrorText(int errorNumber) {
  std::string text = std::strerror(errorNumber);
  while (!text.empty() && std::strchr(" \t\r\n.", text.back()) != nullptr) text.pop_back();
  return text;
}

TFileStream::TFileStream(std::string_view fileName) : FFileName(ExpandFileName(fileName)) {
  if (FaultHits(FaultSite::kOpen)) RaiseOpenError(FFileName, SystemErrorText(EMFILE));
  // Non-blocking, so that a named pipe is refused below instead of waiting for a writer;
  // it changes nothing for a regular file.
  const int handle = ::open(FFileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (handle < 0) RaiseOpenError(FFileName, SystemErrorText(errno));
  struct stat info {};
  if (::fstat(handle, &info) != 0) {
    const int reason = errno;
    ::close(handle);
    RaiseOpenError(FFileName, SystemErrorText(reason));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(handle);
    RaiseOpenError(FFileName, SystemErrorText(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  }
  if (::flock(handle, LOCK_EX | LOCK_NB) != 0) {
    const int reason = errno;
    ::close(handle);
    RaiseOpenError(FFileName, reason == EWOULDBLOCK ? kFileInUse : SystemErrorText(reason));
  }
  FHandle = handle;
}

TFileStream::~TFileStream() {
  if (FHandle >= 0) ::close(FHandle);  // closing drops the lock
}

bool TFileStream::Seek(int64_t position) {
  if (position < 0 || FaultHits(FaultSite::kSeek)) return false;
  FPosition = position;
  return true;
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  int32_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < count) {
    if (FaultHits(FaultSite::kRead)) break;
    const ssize_t got = ::pread(FHandle, out + total, static_cast<std::size_t>(count - total),
                                static_cast<off_t>(FPosition));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    total += static_cast<int32_t>(got);
    FPosition += got;
  }
  return total;
}

int64_t TFileStream::Size() const {
  struct stat info;
  if (::fstat(FHandle, &info) != 0) return -1;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace geodex
