// ReadDottedBlock: dotted IPv4 text read from a 16-byte block with vector operations, with no
// branch on the text: the one reading of ParseStrictAddressFast (StrictAddressFast.cpp, text of
// a known length) and of the bulk lookup's quick line reading (stream/DottedLineVector.h, text
// up to its line end).
//
// The text is the block's first size bytes (at most 15); the bytes after it are not looked at.
// Its bytes are classed at once (digit, full stop, other) into bit masks. The full stops before
// its end and the end give its shape, which hashes to a slot of a small table. The slot holds
// the one shape of the grammar (four parts of 1 to 3 digits) that hashes there, to compare with,
// the bytes that may not be a leading 0, and a byte shuffle that lines each part's digits up in
// 4 bytes, hundreds first, with zeros for the digits it lacks. One multiply-add of the digit
// bytes by 100, 10, 1 and one of the pairs that gives give the four values, each checked to be
// at most 255. Only on x86-64 with the features ProcessorShuffles() finds (GEODEX_SHUFFLES),
// from code built with GEODEX_SHUFFLE_TARGET.
#pragma once

#include <array>
#include <cstdint>

#include "geodex/ProcessorShuffles.h"

#if defined(GEODEX_SHUFFLES)
namespace geodex {

namespace dotted_block {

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

}  // namespace dotted_block

// True, with address set, when the text is a dotted address of the grammar; false, with
// address unchanged, otherwise.
GEODEX_SHUFFLE_TARGET inline bool ReadDottedBlock(__m128i bytes, uint32_t size,
                                                  uint32_t& address) noexcept {
  using namespace dotted_block;
  const __m128i digitValues = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const __m128i dotBytes = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'));
  const __m128i digitBytes =
      _mm_cmpeq_epi8(_mm_min_epu8(digitValues, _mm_set1_epi8(9)), digitValues);
  const unsigned inAddress =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(dotBytes, digitBytes)));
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
  const auto value = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(
      values, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))));
  const unsigned zeros =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0'))));
  // The shape of an address and nothing else before its end, no leading zero, no value above 255.
  const bool ok = (want.shape == shape) & ((inAddress & (end - 1)) == end - 1) &
                  ((zeros & want.leading) == 0) &
                  (_mm_movemask_epi8(_mm_cmpgt_epi32(values, _mm_set1_epi32(255))) == 0);
  if (ok) address = value;
  return ok;
}

}  // namespace geodex
#endif
