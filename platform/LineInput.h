// TLineInput: reads a handle (a pipe, a file, a terminal) line by line through a buffer, for
// tools that take bulk input on standard input. A line ends at a line feed; a carriage
// return before it is dropped; the last line need not end with a line feed. A failed read
// raises EInOutError (as the console does).
#pragma once

#include <string>
#include <string_view>

namespace geodex {

class TLineInput {
 public:
  explicit TLineInput(int handle) : FHandle(handle) {}
  TLineInput(const TLineInput&) = delete;
  TLineInput& operator=(const TLineInput&) = delete;

  // The next line without its line end; false at the end of input. The view stays valid
  // until the next call.
  bool ReadLine(std::string_view& line);

 private:
  bool Fill();

  static constexpr std::size_t kBufferSize = 64 * 1024;
  int FHandle;
  std::string FBuffer;
  std::size_t FStart = 0;
  bool FAtEnd = false;
};

}  // namespace geodex
