// TFileStream: an existing file opened read-only, exclusively unless asked otherwise, through
// an env (the operating system's by default; see Env.h).
//
// While a stream holds a file exclusively, every other open of it fails, in this process or
// another (an advisory lock taken right after opening), and the open fails while the file is
// held elsewhere. A failed open raises EFOpenError "Cannot open file "<path>". <reason>" with
// the path made absolute against the working directory. Destroying the stream closes the
// file and drops the lock.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Env.h"

namespace geodex {

class TFileStream {
 public:
  explicit TFileStream(std::string_view fileName, TEnv& env = TEnv::Default(),
                       TShareMode share = TShareMode::kExclusive);
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  ~TFileStream();

  // Sets the read position, counted from the start of the file. Returns false when the
  // position cannot be taken (negative).
  bool Seek(int64_t position);
  // Reads up to count bytes at the read position and advances it; returns how many arrived
  // (0 at the end of the file or on a failed read).
  int32_t Read(void* buffer, int32_t count);
  // The file's current size in bytes, or -1 when the system cannot tell.
  int64_t Size() const;
  // Absolute, for messages.
  const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;
  std::unique_ptr<TReadableFile> FFile;
  int64_t FPosition = 0;
};

}  // namespace geodex
