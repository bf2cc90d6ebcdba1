/*
 * Picks the build's time from the environment on each call, falling back to the clock, and parses
 * strictly so that a malformed value throws.
 */
#include "platform/WallClock.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "geodex/Exceptions.h"

namespace geodex {

int64_t BuildTimestamp() {
  const char* pinned = std::getenv("SOURCE_DATE_EPOCH");
  // An empty value must leave here: text.front() below is undefined on an empty view.
  if (pinned == nullptr || *pinned == '\0') return static_cast<int64_t>(std::time(nullptr));
  const std::string_view text(pinned);
  int64_t value = 0;
  // For "12a" this gives 12 and no error; only at, stopped short of the end, exposes the tail.
  const auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars takes a leading minus; the convention's value has digits alone.
  if (text.front() == '-' || error != std::errc() || at != text.data() + text.size()) {
    throw EConvertError("SOURCE_DATE_EPOCH '" + std::string(text) +
                        "' is not a count of seconds since 1970 from 0 to " +
                        std::to_string(INT64_MAX));
  }
  return value;
}

}  // namespace geodex
