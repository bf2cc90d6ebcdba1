/*
 * Gathers output in a string that goes to its handle once it holds 4096 bytes or Flush is called,
 * and reads input line by line. Both directions retry a call that a signal interrupted and raise
 * other failures through RaiseInOutError.
 */
#include "platform/Console.h"

#include <unistd.h>

#include <cerrno>

#include "geodex/Exceptions.h"

namespace geodex {

void RaiseInOutError(int errorNumber) {
  switch (errorNumber) {
    case ENOSPC:
      throw EInOutError("Disk full");
    case EACCES:
    case EPERM:
      throw EInOutError("File access denied");
    default:
      throw EInOutError("I/O error " + std::to_string(errorNumber));
  }
}

void TTextOutput::Write(std::string_view text) {
  FBuffer.append(text);
  if (FBuffer.size() >= kBufferSize) Flush();
}

void TTextOutput::WriteLine(std::string_view text) {
  FBuffer.append(text);
  FBuffer.append("\r\n");
  if (FBuffer.size() >= kBufferSize) Flush();
}

void TTextOutput::Flush() {
  std::size_t done = 0;
  while (done < FBuffer.size()) {
    const ssize_t wrote = ::write(FHandle, FBuffer.data() + done, FBuffer.size() - done);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      // A write that takes nothing yet reports no error counts as a full disk, so the loop cannot
      // spin.
      const int reason = wrote < 0 ? errno : ENOSPC;
      // Cleared first, because the next call does not return.
      FBuffer.clear();
      RaiseInOutError(reason);
    }
    done += static_cast<std::size_t>(wrote);
  }
  FBuffer.clear();
}

std::string TTextInput::ReadLine() {
  std::string line;
  char c;
  for (;;) {
    // One byte per call, so that nothing after the line feed is taken from the handle.
    const ssize_t got = ::read(FHandle, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) RaiseInOutError(errno);
    if (got == 0 || c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

TTextOutput& StdOut() {
  static TTextOutput output(STDOUT_FILENO);
  return output;
}

TTextInput& StdIn() {
  static TTextInput input(STDIN_FILENO);
  return input;
}

}  // namespace geodex
