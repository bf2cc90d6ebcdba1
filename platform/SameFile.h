// Whether two names lead to one file: the same device and inode, whatever the paths say
// (hard links, symbolic links, "dir/../file"). Names that cannot be looked up are not the
// same file.
#pragma once

#include <string_view>

namespace geodex {

bool IsSameFile(std::string_view first, std::string_view second) noexcept;

}  // namespace geodex
