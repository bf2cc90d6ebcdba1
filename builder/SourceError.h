// ESourceError: a source table that cannot be read as asked: a bad row, an over-long line, a
// broken gzip stream, or no row at all. The message starts with the source's name.
#pragma once

#include <string_view>

#include "platform/Exceptions.h"

namespace geodex::tools {

class ESourceError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "ESourceError"; }
};

}  // namespace geodex::tools
