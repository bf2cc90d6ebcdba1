/*
 * Cuts what a handle delivers into lines without copying them: ReadLine searches the buffer,
 * returns a view into it, and calls Fill when no line feed is left there. FStart marks where the
 * unread text begins; what lies before it is dropped at the next Fill.
 */
#include "platform/LineInput.h"

#include <unistd.h>

#include <cerrno>

#include "platform/Console.h"

namespace geodex {

bool TLineInput::Fill() {
  FBuffer.erase(0, FStart);
  FStart = 0;
  const std::size_t old = FBuffer.size();
  FBuffer.resize(old + kBufferSize);
  for (;;) {
    const ssize_t got = ::read(FHandle, FBuffer.data() + old, kBufferSize);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      FBuffer.resize(old);
      RaiseInOutError(errno);
    }
    FBuffer.resize(old + static_cast<std::size_t>(got));
    return got > 0;
  }
}

bool TLineInput::ReadLine(std::string_view& line) {
  std::size_t scanned = FStart;
  for (;;) {
    const std::size_t end = FBuffer.find('\n', scanned);
    if (end != std::string::npos) {
      line = std::string_view(FBuffer).substr(FStart, end - FStart);
      FStart = end + 1;
      break;
    }
    // What was searched is not searched again: with FStart at 10 and 25 bytes buffered, the next
    // search starts at 15, just behind the kept bytes.
    scanned = FBuffer.size() - FStart;  // offset from FStart, which Fill moves to 0
    if (!FAtEnd && Fill()) continue;
    FAtEnd = true;
    if (FStart >= FBuffer.size()) return false;
    line = std::string_view(FBuffer).substr(FStart);
    FStart = FBuffer.size();
    break;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

}  // namespace geodex
