// The time a build is stamped with: seconds since 1970-01-01 00:00 UTC by the system's clock,
// or the value of SOURCE_DATE_EPOCH when it holds one (the reproducible-builds convention), so
// that two builds of the same sources can give the same bytes.
#pragma once

#include <cstdint>

namespace geodex {

// SOURCE_DATE_EPOCH, when set and not empty, must be decimal digits alone, a count from 0 to
// 2^63 - 1: anything else (a sign, an exponent, a count above the range) raises EConvertError
// rather than stamping the clock's time on a build that asked for another.
int64_t BuildTimestamp();

}  // namespace geodex
