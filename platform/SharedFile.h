// TSharedFile: an existing regular file opened read-only and shared, through an env (the
// operating system's by default; see Env.h).
//
// It takes no lock and ignores the locks of others, so any number of readers in any number
// of processes may hold one file at once, a TFileStream's exclusive hold included. A failed
// open raises EFOpenError "Cannot open file "<path>". <reason>", as TFileStream does.
// Destroying the object closes the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Env.h"

namespace geodex {

class TSharedFile {
 public:
  explicit TSharedFile(std::string_view fileName, TEnv& env = TEnv::Default());
  TSharedFile(const TSharedFile&) = delete;
  TSharedFile& operator=(const TSharedFile&) = delete;
  ~TSharedFile();

  // The file's size when it was opened.
  int64_t Size() const noexcept { return FSize; }
  // Reads count bytes from position into buffer; returns how many arrived, fewer only at the
  // end of the file or on a failed read.
  int64_t ReadAt(int64_t position, char* buffer, int64_t count);
  // Absolute, for messages.
  const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;
  std::unique_ptr<TReadableFile> FFile;
  int64_t FSize = 0;
};

}  // namespace geodex
