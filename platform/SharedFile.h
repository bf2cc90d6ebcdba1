// TSharedFile: an existing regular file opened read-only and shared.
//
// It takes no lock and ignores the locks of others, so any number of readers in any number
// of processes may hold one file at once, a TFileStream's exclusive hold included. A failed
// open raises EFOpenError "Cannot open file "<path>". <reason>", as TFileStream does.
// Destroying the object closes the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace geodex {

class TSharedFile {
 public:
  explicit TSharedFile(std::string_view fileName);
  TSharedFile(const TSharedFile&) = delete;
  TSharedFile& operator=(const TSharedFile&) = delete;
  ~TSharedFile();

  // The file's size when it was opened.
  int64_t Size() const noexcept { return FSize; }
  // Reads count bytes from position into buffer; returns how many arrived, fewer only at the
  // end of the file or on a failed read.
  int64_t ReadAt(int64_t position, char* buffer, int64_t count);
  const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;  // absolute
  int FHandle = -1;
  int64_t FSize = 0;
};

}  // namespace geodex
