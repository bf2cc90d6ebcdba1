// The quick reading of a bulk lookup line: a dotted address of the grammar (AddressGrammar.h:
// four decimal parts from 0 to 255, no leading zeros) and its line end, in one pass over the bytes
// as they lie in the input, without looking for the line feed first or copying the line.
//
// It takes only the plain form, an address right at the start of the line and followed at
// once by a line feed or by a carriage return and a line feed; any other line (blanks around
// the address, IPv6, an error of any kind, the last line of the input) gives false and is left
// to the full reading (BulkLookup.h), which gives the same answer for every line taken here
// (tests/stream/DottedLine_test.cpp holds it to the grammar on every shape of line).
// ParseLeadingDotted is the same reading of an address that starts a longer text, as a log
// line's client address does (enrich/LogEnricher.h); its caller judges the byte that ends it.
//
// The line's first 16 bytes are classed eight at a time in 64-bit words (digit, dot, other):
// the first other byte ends the line, and the dots before it split the parts. Nothing
// branches on the digits, which random addresses vary from line to line, and where the next
// line starts hangs on a few operations, so the readings of successive lines overlap.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace geodex::tools {

// The bytes from the start of a line that ParseDottedLine may read: the longest address,
// "255.255.255.255", and its carriage return and line feed; and before it, those that a part's
// 4 bytes may reach back.
inline constexpr std::size_t kDottedLineReach = 17;
inline constexpr std::size_t kDottedLineReachBack = 3;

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

// Where the first three parts of an address lie, by where its three dots do: the dot after
// each part and the part's count of digits. When the dots do not split three parts of 1 to 3
// digits each, valid and the counts are 0 and the ends 4, which reads nothing before the line.
struct TPartsAt {
  uint8_t end[3];
  uint8_t digits[3];
  uint8_t valid;
};

// Dots lie at bits 1 to 11 of a dot mask whose parts are all 1 to 3 digits long; the table is
// indexed by those 11 bits.
inline constexpr unsigned kDotBits = 11;

constexpr std::array<TPartsAt, 1u << kDotBits> PartsTable() {
  std::array<TPartsAt, 1u << kDotBits> table{};
  for (unsigned index = 0; index < table.size(); ++index) {
    const unsigned dots = index << 1;
    table[index] = {{4, 4, 4}, {0, 0, 0}, 0};
    if (std::popcount(dots) != 3) continue;
    unsigned at[3] = {};
    unsigned found = 0;
    for (unsigned bit = 0; bit < 16; ++bit) {
      if (dots >> bit & 1) at[found++] = bit;
    }
    const unsigned digits[3] = {at[0], at[1] - at[0] - 1, at[2] - at[1] - 1};
    bool valid = true;
    for (const unsigned count : digits) valid = valid && count >= 1 && count <= 3;
    if (!valid) continue;
    for (int part = 0; part < 3; ++part) {
      table[index].end[part] = static_cast<uint8_t>(at[part]);
      table[index].digits[part] = static_cast<uint8_t>(digits[part]);
    }
    table[index].valid = 1;
  }
  return table;
}

inline constexpr std::array<TPartsAt, 1u << kDotBits> kPartsTable = PartsTable();

// Of the 4 bytes that end with a part, those of its digits, by its count of digits.
inline constexpr uint32_t kDigitBytes[4] = {0, 0xff000000u, 0xffff0000u, 0xffffff00u};

// The digit values of the part of digits digits (1 to 3) that ends before end, in the top
// bytes of 4, the last digit highest: "12" is 0x02010000. Reads the 4 bytes before end.
inline uint32_t PartDigits(const unsigned char* end, unsigned digits) noexcept {
  return (Load4(end - 4) ^ 0x30303030u) & kDigitBytes[digits & 3];
}

// The values of the parts held in the two halves of digits (as PartDigits gives them), in
// bits 16 to 31 of each half.
inline uint64_t PartValues(uint64_t digits) noexcept {
  // Tens and units of each pair of bytes, then hundreds and the rest of each half at once:
  // times 1 + 100 << 16, whose other sums stay below 65,536 and carry into nothing.
  const uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00ff00ff00ff00ffu;
  return pairs * (1 + (100u << 16));
}

// The first 16 bytes of a text, classed: the words, and the dots in each.
struct TWords {
  uint64_t low;
  uint64_t high;
  uint64_t dotsLow;
  uint64_t dotsHigh;
};

inline TWords Words(const unsigned char* at) noexcept {
  const uint64_t low = Load(at);
  const uint64_t high = Load(at + 8);
  return {low, high, Equal(low, '.'), Equal(high, '.')};
}

// The count of bytes from the start before the first that is neither a digit nor a dot (16
// when none is).
inline unsigned DottedSize(const TWords& words) noexcept {
  const int endLow = std::countr_zero(NotDigit(words.low) & ~words.dotsLow);
  const int endHigh = std::countr_zero(NotDigit(words.high) & ~words.dotsHigh);
  return static_cast<unsigned>((endLow < 64 ? endLow : 64 + endHigh) >> 3);
}

// Whether the size bytes from at (as DottedSize gives them) are an address of the grammar,
// and which.
inline bool DottedValue(const unsigned char* at, const TWords& words, unsigned size,
                        uint32_t& address) noexcept {
  // The dots before the end give where the parts lie; the last part ends at the end.
  const unsigned dots = Bits(words.dotsLow, words.dotsHigh) & ((1u << size) - 1);
  const TPartsAt& parts = kPartsTable[dots >> 1 & ((1u << kDotBits) - 1)];
  const unsigned digits4 = size - parts.end[2] - 1;
  bool ok = (parts.valid != 0) & ((dots & ~(((1u << kDotBits) - 1) << 1)) == 0) & (digits4 - 1 < 3);
  // The first and third octets in one word, the second and fourth in the other, so that the
  // address comes of two shifts.
  const uint64_t values13 =
      PartValues(PartDigits(at + parts.end[0], parts.digits[0]) |
                 uint64_t{PartDigits(at + parts.end[2], parts.digits[2])} << 32);
  // A line too short for an address reads from byte 0 rather than before the line.
  const uint64_t values24 =
      PartValues(PartDigits(at + parts.end[1], parts.digits[1]) |
                 uint64_t{PartDigits(at + std::max(size, 4u), digits4)} << 32);
  ok &= ((values13 | values24) & 0xff000000ff000000u) == 0;  // no value above 255
  const uint64_t bytes = (values13 & 0x00ff000000ff0000u) << 8 | (values24 & 0x00ff000000ff0000u);
  address = static_cast<uint32_t>(bytes | bytes >> 48);
  // No leading zero: no 0 that starts a part (at the start or after a dot) is followed by
  // another byte of the address that is not a dot.
  const unsigned zeros = Bits(Equal(words.low, '0'), Equal(words.high, '0'));
  ok &= (zeros & (dots << 1 | 1) & ~(dots >> 1) & (((1u << size) - 1) >> 1)) == 0;
  return ok;
}

}  // namespace dotted_line

// line: the start of a line with kDottedLineReach bytes readable from there and
// kDottedLineReachBack before it. On true,
// address holds the address (1.2.3.4 is 0x01020304), length the bytes of its text and next the
// offset of the line after it; on false the three hold anything.
inline bool ParseDottedLine(const char* line, uint32_t& address, std::size_t& length,
                            std::size_t& next) noexcept {
  using namespace dotted_line;
  const auto* at = reinterpret_cast<const unsigned char*>(line);
  const TWords words = Words(at);
  // Where the next line starts hangs on the size alone.
  const unsigned size = DottedSize(words);
  // Files end their lines one way throughout, so that these branches go as foreseen.
  if (at[std::min(size, 15u)] == '\r') {
    if (at[size + 1] != '\n') return false;
    next = size + 2;
  } else {
    if (at[std::min(size, 15u)] != '\n') return false;
    next = size + 1;
  }
  length = size;
  return DottedValue(at, words, size, address);
}

// The same reading of an address that starts a text and ends at its first byte that is
// neither a digit nor a dot, whatever that byte is (a log line's blank, a port's colon): text
// with kDottedLeadReach bytes readable from there and kDottedLineReachBack before it. On true,
// address holds the address and length the bytes of its text, at most 15, so that the byte
// that ends it lies within the reach; on false both hold anything.
inline constexpr std::size_t kDottedLeadReach = 16;

inline bool ParseLeadingDotted(const char* text, uint32_t& address, std::size_t& length) noexcept {
  using namespace dotted_line;
  const auto* at = reinterpret_cast<const unsigned char*>(text);
  const TWords words = Words(at);
  const unsigned size = DottedSize(words);
  length = size;
  return DottedValue(at, words, size, address);
}

}  // namespace geodex::tools
