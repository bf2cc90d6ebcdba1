// The quick reading of a bulk lookup line (DottedLine.h) with 16-byte vector operations, for
// processors that have SSSE3: the same lines taken, the same answers, fewer instructions.
//
// The line's 16 bytes are classed at once (digit, dot, other) into bit masks: the first other
// byte ends the address, and the dots before it and its end give its shape, which hashes to a
// slot of a small table. The slot holds the one shape of the grammar (four parts of 1 to 3
// digits) that hashes there, to compare with, the bytes that may not be a leading 0, and a
// byte shuffle that lines each part's digits up in 4 bytes, hundreds first, with zeros for the
// digits it lacks. One multiply-add of the digit bytes by 100, 10, 1 and one of the pairs that
// gives give the four values, each checked to be at most 255.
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

#include "geodex/ProcessorShuffles.h"
#include "stream/DottedLine.h"

#if defined(GEODEX_SHUFFLES)
#define GEODEX_DOTTED_VECTOR 1
#define GEODEX_DOTTED_TARGET __attribute__((target("ssse3")))
#else
#define GEODEX_DOTTED_VECTOR 0
#define GEODEX_DOTTED_TARGET
#endif

namespace geodex::tools {

// Whether this processor runs ParseDottedLineVector: the check of the address readings, whose
// features include SSSE3.
inline bool DottedVectorSupported() noexcept {
#if GEODEX_DOTTED_VECTOR
  return ProcessorShuffles();
#else
  return false;
#endif
}

namespace dotted_vector {

// An address's shape, as one mask: a bit at each dot and one at its end (its size), such that
// the shape of every address of the grammar (four parts of 1 to 3 digits) has 4 bits among
// the first 16. The 81 of them hash without collision into kSlots slots by the high bits of
// the mask times kHashFactor (found by a search).
inline constexpr unsigned kSlotBits = 8;
inline constexpr unsigned kSlots = 1u << kSlotBits;
inline constexpr uint32_t kHashFactor = 0xd6af10d1u;

constexpr unsigned Slot(uint32_t shape) noexcept {
  return (shape * kHashFactor) >> (32 - kSlotBits);
}

// A slot's shape (0 in a slot that none hashes to, which no text's shape is), and the bytes of
// the parts of 2 or 3 digits' first digits, which may not be 0.
struct TShape {
  uint16_t shape;
  uint16_t leading;
};

// A slot's shuffle: it puts part p's digits in bytes 12 - 4p to 14 - 4p, hundreds first, each
// byte it lacks (shuffle index 0x80) zero; so that a little-endian read of one byte of each 4
// holds the first part highest, as the address does.
struct alignas(16) TShuffle {
  uint8_t from[16];
};

struct TSlots {
  std::array<TShape, kSlots> shapes{};
  std::array<TShuffle, kSlots> shuffles{};
  bool collide = false;
};

constexpr TSlots SlotTables() {
  TSlots slots;
  for (auto& row : slots.shuffles) {
    for (auto& from : row.from) from = 0x80;
  }
  for (unsigned shape = 0; shape < 81; ++shape) {
    const unsigned counts[4] = {shape / 27 + 1, shape / 9 % 3 + 1, shape / 3 % 3 + 1,
                                shape % 3 + 1};
    uint32_t mask = 0;
    uint32_t leading = 0;
    TShuffle row{};
    for (auto& from : row.from) from = 0x80;
    unsigned end = 0;  // where the part ends: its dot, or the end of the address
    for (unsigned part = 0; part < 4; ++part) {
      const unsigned start = part == 0 ? 0 : end + 1;
      end = start + counts[part];
      mask |= 1u << end;
      if (counts[part] > 1) leading |= 1u << start;
      const unsigned slot = 12 - 4 * part;
      for (unsigned digit = 0; digit < counts[part]; ++digit) {
        row.from[slot + 2 - digit] = static_cast<uint8_t>(end - 1 - digit);
      }
    }
    const unsigned at = Slot(mask);
    slots.collide = slots.collide || slots.shapes[at].shape != 0;
    slots.shapes[at] = {static_cast<uint16_t>(mask), static_cast<uint16_t>(leading)};
    slots.shuffles[at] = row;
  }
  return slots;
}

inline constexpr TSlots kSlotTables = SlotTables();
static_assert(!kSlotTables.collide, "two shapes of address share a slot");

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
  const unsigned inAddress =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(dotBytes, digitBytes)));
  // Where the next line starts hangs on the size alone, taken as the first byte below 14 (the
  // line end, a control, or any byte from 0x80, as signed bytes): one comparison on the way from
  // one line to the next. The address is then all its bytes before it.
  const unsigned size = static_cast<unsigned>(std::countr_zero(
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(14)))) |
      0x10000u));  // 16 when none ends
  // Files end their lines one way throughout, so that these branches go as foreseen.
  if (at[size < 15 ? size : 15] == '\r') {
    if (at[size + 1] != '\n') return false;
    next = size + 2;
  } else {
    if (at[size < 15 ? size : 15] != '\n') return false;
    next = size + 1;
  }
  length = size;
  // The dots before the end, and the end.
  const unsigned end = 1u << size;
  const unsigned shape = (static_cast<unsigned>(_mm_movemask_epi8(dotBytes)) & (end - 1)) | end;
  const unsigned slot = Slot(shape);
  const TShape want = kSlotTables.shapes[slot];
  const __m128i lined = _mm_shuffle_epi8(
      digitValues,
      _mm_load_si128(reinterpret_cast<const __m128i*>(kSlotTables.shuffles[slot].from)));
  // Each part's hundreds and tens, then units, in 16 bits; then their sums in 32.
  const __m128i pairs = _mm_maddubs_epi16(lined, _mm_set1_epi32(0x0001'0a64));
  const __m128i values = _mm_madd_epi16(pairs, _mm_set1_epi16(1));
  address = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(
      values, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))));
  const unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0'))));
  // The shape of an address and nothing else before its end, no leading zero, no value above 255.
  const bool ok = (want.shape == shape) & ((inAddress & (end - 1)) == end - 1) &
                  ((zeros & want.leading) == 0) &
                  (_mm_movemask_epi8(_mm_cmpgt_epi32(values, _mm_set1_epi32(255))) == 0);
  return ok;
}

#endif

}  // namespace geodex::tools
