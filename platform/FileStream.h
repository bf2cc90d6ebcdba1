// TFileStream: an existing file opened read-only and exclusively.
//
// While a stream holds a file, every other open of it fails, in this process or another
// (an exclusive advisory lock taken right after opening), and the open fails while the file
// is held elsewhere. A failed open raises EFOpenError "Cannot open file "<path>". <reason>"
// with the path made absolute against the working directory. Destroying the stream closes
// the file and drops the lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace geodex {

class TFileStream {
 public:
  explicit TFileStream(std::string_view fileName);
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  ~TFileStream();

  // Sets the read position, counted from the start of the file. Returns false when the
  // position cannot be taken (negative, or the system refused).
  bool Seek(int64_t position);
  // Reads up to count bytes at the read position and advances it; returns how many arrived
  // (0 at the end of the file or on a failed read).
  int32_t Read(void* buffer, int32_t count);
  // The file's current size in bytes, or -1 when the system cannot tell.
  int64_t Size() const;
  const std::string& FileName() const noexcept { return FFileName; }

 private:
  std::string FFileName;  // absolute
  int FHandle = -1;
  int64_t FPosition = 0;
};

// The absolute, lexically normalised form of a path against the working directory.
std::string ExpandFileName(std::string_view fileName);

// The system's text for an error number, with trailing blanks, line breaks and full stops
// removed.
std::string SystemErrorText(int errorNumber);

}  // namespace geodex
