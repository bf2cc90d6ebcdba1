// The whole contents of a file, read through the platform's file stream (held exclusively
// while it is read, unless share says otherwise). Raises EFOpenError when the file cannot be
// opened, EInOutError when fewer bytes arrive than the file holds, and EFileTooLarge, before
// reading anything, when the file holds more than limit bytes.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "geodex/Exceptions.h"
#include "platform/Env.h"

namespace geodex::tools {

class EFileTooLarge : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "EFileTooLarge"; }
};

std::string ReadWholeFile(std::string_view fileName,
                          int64_t limit = std::numeric_limits<int64_t>::max(),
                          TEnv& env = TEnv::Default(), TShareMode share = TShareMode::kExclusive);

}  // namespace geodex::tools
