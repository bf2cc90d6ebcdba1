// The time a build is stamped with: seconds since 1970-01-01 00:00 UTC by the system's clock,
// or the value of SOURCE_DATE_EPOCH when it holds one (the reproducible-builds convention), so
// that two builds of the same sources can give the same bytes.
#pragma once

#include <cstdint>

namespace geodex {

int64_t BuildTimestamp();

}  // namespace geodex
