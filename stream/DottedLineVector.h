// The quick reading of a bulk lookup line (DottedLine.h) with 16-byte vector operations, for
// processors that have SSSE3: the same lines taken, the same answers, fewer instructions.
//
// The line's 16 bytes are classed at once (digit, dot, other) into bit masks: the first other
// byte ends the address, the dots before it give the shape of the parts (1 to 3 digits each),
// and the shape picks a byte shuffle that lines each part's digits up in 4 bytes, hundreds
// first, with zeros for the digits it lacks. One multiply-add of the digit bytes by 100, 10, 1
// and one of the pairs that gives give the four values. The checks are those of the word-wise
// reading: the dots, the digits of each part, no leading zero, no value above 255, the line end.
//
// ParseDottedLineVector has the contract of ParseDottedLine, and reads the same bytes or fewer
// (16 from the line's start, and the byte after them for a carriage return's line feed; none
// before it). It is built for SSSE3 alone, whatever the build targets: it may only run where
// DottedVectorSupported() says so, from a caller built with the same target (kDottedTarget),
// so that it is inlined there.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

#include "stream/DottedLine.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define GEODEX_DOTTED_VECTOR 1
#define GEODEX_DOTTED_TARGET __attribute__((target("ssse3")))
#else
#define GEODEX_DOTTED_VECTOR 0
#define GEODEX_DOTTED_TARGET
#endif

namespace geodex::tools {

// Whether this processor runs ParseDottedLineVector.
inline bool DottedVectorSupported() noexcept {
#if GEODEX_DOTTED_VECTOR
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
#else
  return false;
#endif
}

namespace dotted_vector {

// The shape of an address's first three parts, by its dots as kPartsTable indexes them
// (DottedLine.h): their counts of digits, less one, as a number in base 3 (0 to 26), or
// kNoShape; and the offset of the third dot.
inline constexpr uint8_t kNoShape = 27;

struct TShape {
  uint8_t shape;
  uint8_t lastDot;
};

constexpr std::array<TShape, 1u << dotted_line::kDotBits> ShapeTable() {
  std::array<TShape, 1u << dotted_line::kDotBits> table{};
  const auto parts = dotted_line::PartsTable();
  for (std::size_t index = 0; index < table.size(); ++index) {
    table[index] = {kNoShape, 0};
    if (parts[index].valid == 0) continue;
    const auto& digits = parts[index].digits;
    table[index] = {static_cast<uint8_t>((digits[0] - 1) * 9 + (digits[1] - 1) * 3 + digits[2] - 1),
                    parts[index].end[2]};
  }
  return table;
}

inline constexpr std::array<TShape, 1u << dotted_line::kDotBits> kShapeTable = ShapeTable();

// For each shape (kNoShape's rows unused) and count of digits of the last part (1 to 3; row 0
// unused), the shuffle that puts part p's digits in bytes 12 - 4p to 14 - 4p, hundreds first,
// each byte it lacks (shuffle index 0x80) zero; so that a little-endian read of one byte of
// each 4 holds the first part highest, as the address does.
struct alignas(16) TShuffle {
  uint8_t from[16];
};

constexpr std::array<TShuffle, (kNoShape + 1) * 4> ShuffleTable() {
  std::array<TShuffle, (kNoShape + 1) * 4> table{};
  for (auto& row : table) {
    for (auto& from : row.from) from = 0x80;
  }
  for (unsigned shape = 0; shape < kNoShape; ++shape) {
    const unsigned digits[3] = {shape / 9 + 1, shape / 3 % 3 + 1, shape % 3 + 1};
    for (unsigned last = 1; last <= 3; ++last) {
      TShuffle& row = table[shape * 4 + last];
      const unsigned counts[4] = {digits[0], digits[1], digits[2], last};
      unsigned end = 0;  // where the part ends: its dot, or the end of the address
      for (unsigned part = 0; part < 4; ++part) {
        end += counts[part] + (part > 0 ? 1 : 0);
        const unsigned slot = 12 - 4 * part;
        for (unsigned digit = 0; digit < counts[part]; ++digit) {
          row.from[slot + 2 - digit] = static_cast<uint8_t>(end - 1 - digit);
        }
      }
    }
  }
  return table;
}

inline constexpr std::array<TShuffle, (kNoShape + 1)* 4> kShuffleTable = ShuffleTable();

}  // namespace dotted_vector

#if GEODEX_DOTTED_VECTOR

GEODEX_DOTTED_TARGET inline bool ParseDottedLineVector(const char* line, uint32_t& address,
                                                       std::size_t& length,
                                                       std::size_t& next) noexcept {
  using namespace dotted_vector;
  const auto* at = reinterpret_cast<const unsigned char*>(line);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i digitValues = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i dotBytes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'));
  const __m128i digitBytes =
      _mm_cmpeq_epi8(_mm_min_epu8(digitValues, _mm_set1_epi8(9)), digitValues);
  // Where the next line starts hangs on the size alone.
  const unsigned inAddress =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(dotBytes, digitBytes)));
  const unsigned size = static_cast<unsigned>(std::countr_zero(~inAddress));  // 16 when none ends
  // Files end their lines one way throughout, so that these branches go as foreseen.
  if (at[size < 15 ? size : 15] == '\r') {
    if (at[size + 1] != '\n') return false;
    next = size + 2;
  } else {
    if (at[size < 15 ? size : 15] != '\n') return false;
    next = size + 1;
  }
  length = size;
  const unsigned dots = static_cast<unsigned>(_mm_movemask_epi8(dotBytes)) & ((1u << size) - 1);
  const TShape shape = kShapeTable[dots >> 1 & ((1u << dotted_line::kDotBits) - 1)];
  const unsigned lastDigits = size - shape.lastDot - 1;
  bool ok = (shape.shape != kNoShape) &
            ((dots & ~(((1u << dotted_line::kDotBits) - 1) << 1)) == 0) & (lastDigits - 1 < 3);
  const __m128i shuffle = _mm_load_si128(
      reinterpret_cast<const __m128i*>(kShuffleTable[shape.shape * 4 + (lastDigits & 3)].from));
  const __m128i lined = _mm_shuffle_epi8(digitValues, shuffle);
  // Each part's hundreds and tens, then units, in 16 bits; then their sums in 32.
  const __m128i pairs = _mm_maddubs_epi16(lined, _mm_set1_epi32(0x0001'0a64));
  const __m128i values = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
  ok &= _mm_movemask_epi8(_mm_cmpgt_epi32(values, _mm_set1_epi32(255))) == 0;
  address = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(
      values, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))));
  // No leading zero: no 0 that starts a part is followed by another byte of the address that
  // is not a dot.
  const unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0'))));
  ok &= (zeros & (dots << 1 | 1) & ~(dots >> 1) & (((1u << size) - 1) >> 1)) == 0;
  return ok;
}

#endif

}  // namespace geodex::tools
