// ESourceError: a source table that cannot be read as asked: a bad row, an over-long line, a
// broken gzip stream, or no row at all. The message starts with the source's name.
#pragma once

#include <string_view>

#include "geodex/Exceptions.h"

namespace geodex::tools {

class ESourceError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "ESourceError"; }
};

// Standard input, named "-" as a source, could not be read (a directory, a closed or failing
// descriptor): a failure of the tool's own stream rather than of a source file.
class EStandardInputError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "EStandardInputError"; }
};

}  // namespace geodex::tools
