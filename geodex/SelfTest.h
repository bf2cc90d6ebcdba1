// The start-up self-test of the address conversions: the sample address converted both ways
// must give back the stored forms exactly. It runs once per process before the program's
// entry routine (registered with the platform's start-up), silently when it passes.
#pragma once

#include <string_view>

#include "geodex/ByteString.h"

namespace geodex {

// Both forms stored whole; the binary one is not computed from the text.
inline constexpr std::string_view kSampleAddressText = "200.150.131.1";
inline constexpr std::string_view kSampleAddressBinary = "\xC8\x96\x83\x01";

using AddressToBinary = ByteString (*)(std::string_view);
using BinaryToAddress = ByteString (*)(std::string_view);

// Raises Exception "a2bin test failed" or "bin2a test failed". Each direction starts from
// the stored sample, not from the other direction's result.
void CheckAddressConversions(AddressToBinary toBinary, BinaryToAddress toText);

}  // namespace geodex
