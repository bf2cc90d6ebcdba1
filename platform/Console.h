// Console text streams. Output is buffered; it reaches the device when the buffer fills, on
// Flush(), and at program end. Lines end with carriage return and line feed. Every failure
// of the device raises EInOutError at the operation that met it: "Disk full" for a full
// device, "File access denied" for a denied one, otherwise "I/O error <code>". Bytes that
// could not be written are dropped, so a later operation does not try them again.
#pragma once

#include <string>
#include <string_view>

namespace geodex {

class TTextOutput {
 public:
  explicit TTextOutput(int handle) : FHandle(handle) {}
  TTextOutput(const TTextOutput&) = delete;
  TTextOutput& operator=(const TTextOutput&) = delete;

  void Write(std::string_view text);
  // text, then carriage return and line feed.
  void WriteLine(std::string_view text = {});
  void Flush();

 private:
  static constexpr std::size_t kBufferSize = 4096;
  int FHandle;
  std::string FBuffer;
};

class TTextInput {
 public:
  explicit TTextInput(int handle) : FHandle(handle) {}
  // Consumes input up to and including the next line feed, or to the end of input, which is
  // no error. Returns the line without its line end.
  std::string ReadLine();

 private:
  int FHandle;
};

TTextOutput& StdOut();
TTextInput& StdIn();

// The EInOutError for a failed console operation with the given error number.
[[noreturn]] void RaiseInOutError(int errorNumber);

}  // namespace geodex
