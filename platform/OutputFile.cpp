/*
 * Writes new files through raw descriptors and makes renames durable, turning failed system calls
 * into exceptions that name the path. A writer goes through CreateUnique, Write, Sync and Close,
 * then RenameFile and SyncFolder; the contents must be synced before the rename, or a crash could
 * leave the target's name on incomplete data. The fault checks stand before the real calls, so an
 * injected failure leaves the disk untouched by that step.
 */
#include "platform/OutputFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/Exceptions.h"
#include "platform/Faults.h"
#include "platform/FileStream.h"

namespace geodex {
namespace {

[[noreturn]] void RaiseFileError(std::string_view operation, std::string_view path, int reason) {
  throw EInOutError("Cannot " + std::string(operation) + " \"" + std::string(path) + "\". " +
                    SystemErrorText(reason));
}

}  // namespace

TOutputFile TOutputFile::CreateUnique(std::string_view pathPrefix) {
  // mkostemp replaces the six X's in place, so path holds the real name afterwards.
  std::string path = ExpandFileName(pathPrefix) + "XXXXXX";
  const int handle = ::mkostemp(path.data(), O_CLOEXEC);
  if (handle < 0) {
    const int reason = errno;
    throw EFOpenError("Cannot create file \"" + path + "\". " + SystemErrorText(reason));
  }
  ::fchmod(handle, 0644);  // mkostemp makes it private to the owner
  return TOutputFile(std::move(path), handle);
}

TOutputFile::TOutputFile(TOutputFile&& other) noexcept
    : FFileName(std::move(other.FFileName)), FHandle(other.FHandle) {
  // The moved-from object must not close the handle that now belongs to this one.
  other.FHandle = -1;
}

TOutputFile::~TOutputFile() {
  if (FHandle >= 0) ::close(FHandle);
}

void TOutputFile::Write(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (FaultHits(FaultSite::kWrite)) RaiseFileError("write", FFileName, ENOSPC);
    const ssize_t wrote = ::write(FHandle, bytes.data() + done, bytes.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    // A write that takes nothing is reported as a full disk; retrying it could loop forever.
    if (wrote <= 0) RaiseFileError("write", FFileName, wrote < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(wrote);
  }
}

void TOutputFile::Sync() {
  if (FaultHits(FaultSite::kSync)) RaiseFileError("sync", FFileName, EIO);
  if (::fsync(FHandle) != 0) RaiseFileError("sync", FFileName, errno);
}

void TOutputFile::Close() {
  if (FHandle < 0) return;
  const int handle = FHandle;
  // Cleared before the close, so that the destructor does not close the same number again after a
  // failure; by then it may belong to another file.
  FHandle = -1;
  if (::close(handle) != 0) RaiseFileError("close", FFileName, errno);
}

void RenameFile(std::string_view from, std::string_view to) {
  const std::string source = ExpandFileName(from);
  const std::string target = ExpandFileName(to);
  if (FaultHits(FaultSite::kRename)) RaiseFileError("rename to", target, EIO);
  if (std::rename(source.c_str(), target.c_str()) != 0) RaiseFileError("rename to", target, errno);
}

void SyncFolder(std::string_view folder) {
  const std::string path = ExpandFileName(folder.empty() ? std::string_view(".") : folder);
  if (FaultHits(FaultSite::kSync)) RaiseFileError("sync", path, EIO);
  const int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (handle < 0) RaiseFileError("sync", path, errno);
  const int result = ::fsync(handle);
  // Kept before the close, which may change errno.
  const int reason = errno;
  ::close(handle);
  if (result != 0) RaiseFileError("sync", path, reason);
}

bool RemoveFile(std::string_view fileName) noexcept {
  return ::unlink(std::string(fileName).c_str()) == 0;
}

}  // namespace geodex
