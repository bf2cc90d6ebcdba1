// Error kinds of the system. Every failure is raised as one of these at the point where it
// happens and travels up to whoever reports it; the kind's name is part of that report, so
// each kind answers ClassName() with its own name.
#pragma once

#include <exception>
#include <new>
#include <string>
#include <string_view>

namespace geodex {

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}

  // The name under which the kind is reported, such as "Exception" or "EFOpenError".
  virtual std::string_view ClassName() const noexcept { return "Exception"; }
  const std::string& Message() const noexcept { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

// A decimal text that is not a number in the signed 32-bit range.
class EConvertError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "EConvertError"; }
};

// A file that cannot be opened. The message names the absolute path and the system's reason.
class EFOpenError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "EFOpenError"; }
};

// A console read or write that failed.
class EInOutError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "EInOutError"; }
};

// Heap storage ran out. Always carries the message "Out of memory", which fits the
// string's own bytes, so raising it needs no storage. It is a std::bad_alloc too, so that a
// program's new-handler can raise it wherever operator new fails and every caller of the
// standard library still meets the kind it expects (Program.h).
class EOutOfMemory : public Exception, public std::bad_alloc {
 public:
  EOutOfMemory() : Exception("Out of memory") {}
  std::string_view ClassName() const noexcept override { return "EOutOfMemory"; }
  const char* what() const noexcept override { return Exception::what(); }
};

}  // namespace geodex
