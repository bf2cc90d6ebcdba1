// The whole contents of a file, read through the platform's file stream (held exclusively
// while it is read, unless share says otherwise). Raises EFOpenError when the file cannot be opened
// and EInOutError when fewer bytes arrive than the file holds.
#pragma once

#include <string>
#include <string_view>

#include "platform/Env.h"

namespace geodex::tools {

std::string ReadWholeFile(std::string_view fileName, TEnv& env = TEnv::Default(),
                          TShareMode share = TShareMode::kExclusive);

}  // namespace geodex::tools
