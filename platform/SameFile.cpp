#include "platform/SameFile.h"

#include <sys/stat.h>

#include <string>

namespace geodex {

bool IsSameFile(std::string_view first, std::string_view second) noexcept {
  try {
    struct stat a {};
    struct stat b {};
    if (::stat(std::string(first).c_str(), &a) != 0) return false;
    if (::stat(std::string(second).c_str(), &b) != 0) return false;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
  } catch (...) {
    return false;  // no memory for the names: nothing could be looked up
  }
}

}  // namespace geodex
