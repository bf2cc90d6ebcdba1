// The quick reading of a bulk lookup line: a dotted address (four decimal parts from 0 to 255,
// one to three digits each) and its line end, in one pass over the bytes as they lie in the
// input, without looking for the line feed first or copying the line.
//
// It takes only the plain form, an address right at the start of the line and followed at
// once by a line feed or by a carriage return and a line feed; any other line (blanks around
// the address, IPv6, an error of any kind, the last line of the input) gives false and is left
// to the full reading (BulkLookup.h), which gives the same answer for every line taken here.
//
// The line's first 16 bytes are classed eight at a time in 64-bit words (digit, dot, other):
// the first other byte ends the line, and the dots before it split the parts. Nothing
// branches on the digits, which random addresses vary from line to line, and where the next
// line starts hangs on a few operations, so the readings of successive lines overlap.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace geodex::tools {

// The bytes from the start of a line that ParseDottedLine may read: the longest address,
// "255.255.255.255", and its carriage return and line feed.
inline constexpr std::size_t kDottedLineReach = 17;

namespace dotted_line {

inline constexpr uint64_t kEach = 0x0101010101010101u;  // times a byte: it in every byte
inline constexpr uint64_t kHigh = 0x8080808080808080u;  // the top bit of every byte

// Eight bytes, the first lowest.
inline uint64_t Load(const unsigned char* at) noexcept {
  uint64_t word = 0;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    uint64_t swapped = 0;
    for (int i = 0; i < 8; ++i) swapped = swapped << 8 | (word >> (8 * i) & 0xffu);
    word = swapped;
  }
  return word;
}

// The top bit of each byte of word that equals byte (no carry crosses bytes).
inline uint64_t Equal(uint64_t word, unsigned char byte) noexcept {
  const uint64_t x = word ^ (kEach * byte);
  return ~(((x & ~kHigh) + ~kHigh) | x) & kHigh;
}

// The top bit of each byte of word that is not a decimal digit.
inline uint64_t NotDigit(uint64_t word) noexcept {
  const uint64_t x = word ^ (kEach * '0');  // digits become 0 to 9
  return (((x & ~kHigh) + kEach * (0x80 - 10)) | x) & kHigh;
}

// The top bits of the bytes of two words as 16 bits, byte i at bit i.
inline unsigned Bits(uint64_t low, uint64_t high) noexcept {
  constexpr uint64_t kGather = 0x0102040810204080u;  // bit 7 of byte i to bit 56 + i
  return static_cast<unsigned>(((low >> 7) * kGather) >> 56 | ((high >> 7) * kGather) >> 56 << 8);
}

// Four bytes, the first lowest.
inline uint32_t Load4(const unsigned char* at) noexcept {
  uint32_t word = 0;
  std::memcpy(&word, at, sizeof word);
  if constexpr (std::endian::native == std::endian::big) {
    word = word >> 24 | (word >> 8 & 0xff00u) | (word << 8 & 0xff0000u) | word << 24;
  }
  return word;
}

// A part of digits digits (1 to 3) at at, as its digit values in the top bytes of 4, the
// last digit highest: "12" is 0x02010000. Bytes past the part fall out.
inline uint32_t PartDigits(const unsigned char* at, unsigned digits) noexcept {
  return static_cast<uint32_t>(uint64_t{Load4(at) ^ 0x30303030u} << (32 - 8 * (digits & 3)));
}

// The values of the parts held in the two halves of digits (as PartDigits gives them), each
// in the low 16 bits of its half.
inline uint64_t PartValues(uint64_t digits) noexcept {
  // Tens and units of each pair of bytes, then hundreds and the rest of each half.
  const uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00ff00ff00ff00ffu;
  return (pairs & 0x0000ffff0000ffffu) * 100 + (pairs >> 16 & 0x0000ffff0000ffffu);
}

}  // namespace dotted_line

// line: the start of a line with at least kDottedLineReach bytes readable from there. On true,
// address holds the address (1.2.3.4 is 0x01020304), length the bytes of its text and next the
// offset of the line after it; on false the three hold anything.
inline bool ParseDottedLine(const char* line, uint32_t& address, std::size_t& length,
                            std::size_t& next) noexcept {
  using namespace dotted_line;
  const auto* at = reinterpret_cast<const unsigned char*>(line);
  const uint64_t low = Load(at);
  const uint64_t high = Load(at + 8);
  const uint64_t dotsLow = Equal(low, '.');
  const uint64_t dotsHigh = Equal(high, '.');
  // The first byte that is neither a digit nor a dot ends the address (16 when none does).
  // Where the next line starts hangs on this alone.
  const int endLow = std::countr_zero(NotDigit(low) & ~dotsLow);
  const int endHigh = std::countr_zero(NotDigit(high) & ~dotsHigh);
  const auto size = static_cast<unsigned>((endLow < 64 ? endLow : 64 + endHigh) >> 3);
  // Files end their lines one way throughout, so that these branches go as foreseen.
  if (at[std::min(size, 15u)] == '\r') {
    if (at[size + 1] != '\n') return false;
    next = size + 2;
  } else {
    if (at[std::min(size, 15u)] != '\n') return false;
    next = size + 1;
  }
  // The first three dots before the end, and no more; the parts between them are checked for
  // their lengths.
  const unsigned dots = Bits(dotsLow, dotsHigh) & ((1u << size) - 1);
  const auto dot1 = static_cast<unsigned>(std::countr_zero(dots | 1u << 16));
  const unsigned rest = dots & (dots - 1);
  const auto dot2 = static_cast<unsigned>(std::countr_zero(rest | 1u << 16));
  const unsigned third = rest & (rest - 1);
  const auto dot3 = static_cast<unsigned>(std::countr_zero(third | 1u << 16));
  const unsigned digits1 = dot1;
  const unsigned digits2 = dot2 - dot1 - 1;
  const unsigned digits3 = dot3 - dot2 - 1;
  const unsigned digits4 = size - dot3 - 1;
  bool ok = (third != 0) & ((third & (third - 1)) == 0);
  ok &= (digits1 - 1 < 3) & (digits2 - 1 < 3) & (digits3 - 1 < 3) & (digits4 - 1 < 3);
  // No part of an address starts past byte 12, so reads stay in the first 16 bytes; a line
  // whose dots lie further has failed on the lengths.
  const auto start = [at](unsigned dot) { return at + std::min(dot + 1, 12u); };
  const uint64_t values12 =
      PartValues(PartDigits(at, digits1) | uint64_t{PartDigits(start(dot1), digits2)} << 32);
  const uint64_t values34 = PartValues(PartDigits(start(dot2), digits3) |
                                       uint64_t{PartDigits(start(dot3), digits4)} << 32);
  // Each value is below 1000: one above 255 sets bit 15 of its half.
  ok &= (((values12 | values34) + 0x00007f0000007f00u) & 0x0000800000008000u) == 0;
  address = static_cast<uint32_t>(values12 << 24 | (values12 >> 32) << 16 | values34 << 8 |
                                  values34 >> 32);
  length = size;
  return ok;
}

}  // namespace geodex::tools
