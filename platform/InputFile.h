// TInputFile: bytes read once from start to end, from a stream that has no positions (a named
// pipe, a device, standard input), for tools that take whole inputs such as source tables;
// regular files are read through the env (Env.h).
//
// A named stream is opened by the name as given, so the kernel resolves links and "..", takes
// no lock, and may be anything but a folder. A failed open raises EFOpenError "Cannot open
// file "<path>". <reason>" with the path made absolute for the message; a failed read raises
// EInOutError naming the file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace geodex {

class TInputFile {
 public:
  static std::unique_ptr<TInputFile> Open(std::string_view fileName);
  // Reads the process's standard input, which stays open after the object is gone.
  static std::unique_ptr<TInputFile> StandardInput();
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;
  ~TInputFile();

  // Reads up to count bytes, fewer only at the end of the input; returns how many arrived.
  int32_t Read(void* buffer, int32_t count);
  // The size of a regular file when it was opened; -1 for a pipe, a device or standard input.
  int64_t Size() const noexcept { return FSize; }
  // Bytes read so far.
  int64_t Consumed() const noexcept { return FConsumed; }
  // The absolute path, or "(standard input)".
  const std::string& FileName() const noexcept { return FFileName; }

 private:
  TInputFile(std::string fileName, int handle, bool owned, int64_t size);

  std::string FFileName;
  int FHandle;
  bool FOwned;
  int64_t FSize;
  int64_t FConsumed = 0;
};

}  // namespace geodex
