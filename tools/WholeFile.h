// The whole contents of a file, read through the platform's file stream (so the file is held
// exclusively while it is read). Raises EFOpenError when the file cannot be opened and
// EInOutError when fewer bytes arrive than the file holds.
#pragma once

#include <string>
#include <string_view>

namespace geodex::tools {

std::string ReadWholeFile(std::string_view fileName);

}  // namespace geodex::tools
