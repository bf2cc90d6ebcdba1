// Decimal conversion between integers and text.
#pragma once

#include <cstdint>
#include <string_view>

#include "geodex/ByteString.h"

namespace geodex {

// Signed decimal, no leading zeros or spaces; a minus sign for negative values.
ByteString IntToStr(int64_t value);

// Strict decimal text to a signed 32-bit integer: an optional sign, then one or more ASCII
// digits (leading zeros allowed), nothing else. Raises EConvertError
// "'<text>' is not a valid integer value" for anything else or a value out of range.
int32_t StrToInt(std::string_view text);

}  // namespace geodex
