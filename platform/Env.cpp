/*
 * Gives envs a way to read a whole file into memory through OpenForReading, and words the
 * exceptions they raise. The raising functions put the expanded path into the message and, when
 * given an error number, the system's trimmed text for it.
 */
#include "platform/Env.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "geodex/Exceptions.h"
#include "platform/MappedFile.h"

namespace geodex {

std::string ExpandFileName(std::string_view fileName) {
  std::filesystem::path path{std::string(fileName)};
  if (path.is_relative()) {
    std::error_code error;
    std::filesystem::path base = std::filesystem::current_path(error);
    // If the working directory cannot be told, the path stays relative, so the error being
    // reported still gets out.
    if (!error) path = base / path;
  }
  // Purely textual: under /w, "a/../b" becomes "/w/b" even if a is a link.
  return path.lexically_normal().string();
}

std::unique_ptr<TFileBytes> TEnv::MapForReading(std::string_view fileName, int64_t maxSize) {
  const std::unique_ptr<TReadableFile> file = OpenForReading(fileName, TShareMode::kUnlocked);
  const int64_t size = file->Size();
  // Size and ReadAt give no error number, so EIO stands in for one.
  if (size < 0) RaiseFileError("read the size of", fileName, EIO);
  if (size > maxSize) return std::make_unique<THeldFileBytes>(std::string(), size);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  int64_t done = 0;
  while (done < size) {
    // ReadAt counts in 32 bits, so one request is capped at 1 GiB; a 3 GiB file takes at least
    // three.
    const int32_t want = static_cast<int32_t>(std::min<int64_t>(size - done, 1 << 30));
    const int32_t got = file->ReadAt(done, bytes.data() + done, want);
    // Zero is a failure too: a file that shrank after Size would otherwise keep this loop running
    // forever.
    if (got <= 0) RaiseFileError("read", fileName, EIO);
    done += got;
  }
  return std::make_unique<THeldFileBytes>(std::move(bytes), size);
}

std::unique_ptr<TFileBytes> TEnvWrapper::MapForReading(std::string_view fileName, int64_t maxSize) {
  return FTarget.MapForReading(fileName, maxSize);
}

std::string TrimReason(std::string_view text) {
  while (!text.empty() && std::strchr(" \t\r\n.", text.back()) != nullptr) text.remove_suffix(1);
  return std::string(text);
}

std::string SystemErrorText(int errorNumber) { return TrimReason(std::strerror(errorNumber)); }

void RaiseOpenError(std::string_view fileName, std::string_view reason) {
  std::string message = "Cannot open file \"";
  message.append(ExpandFileName(fileName)).append("\". ").append(reason);
  throw EFOpenError(std::move(message));
}

void RaiseCreateError(std::string_view fileName, int errorNumber) {
  std::string message = "Cannot create file \"";
  message.append(ExpandFileName(fileName)).append("\". ").append(SystemErrorText(errorNumber));
  throw EFOpenError(std::move(message));
}

void RaiseFileError(std::string_view operation, std::string_view fileName, int errorNumber) {
  std::string message = "Cannot ";
  message.append(operation).append(" \"").append(ExpandFileName(fileName)).append("\". ");
  message.append(SystemErrorText(errorNumber));
  throw EInOutError(std::move(message));
}

}  // namespace geodex
