#include "platform/WallClock.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace geodex {

int64_t BuildTimestamp() {
  if (const char* pinned = std::getenv("SOURCE_DATE_EPOCH")) {
    int64_t value = 0;
    const char* end = pinned + std::strlen(pinned);
    const auto [at, error] = std::from_chars(pinned, end, value);
    if (error == std::errc() && at == end && at != pinned && value >= 0) return value;
  }
  return static_cast<int64_t>(std::time(nullptr));
}

}  // namespace geodex
