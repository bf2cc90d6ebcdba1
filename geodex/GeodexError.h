// EGeodexError: a database file that breaks the format in a way that would make the reader
// answer from bytes the file does not hold. The message names the file and the failed check.
#pragma once

#include "geodex/Exceptions.h"

namespace geodex {

class EGeodexError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "EGeodexError"; }
};

}  // namespace geodex
