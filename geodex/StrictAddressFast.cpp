// ParseStrictAddressFast: the reading of ParseStrictAddress in a fixed number of steps, with no
// branch on where the full stops stand or how many digits a part has, on x86-64 processors with
// SSSE3, SSE4.1, POPCNT and BMI1 (ProcessorShuffles.h; on others ParseStrictAddress reads the
// text). A dotted address is 7 to 15 bytes: the text is read in two overlapping loads of 8
// bytes (4 for 7 bytes), never a byte outside it, and one byte shuffle lays it out from byte 0
// of a block, zero after it. Bit masks of its digits, full stops and zeros then hold every rule
// of the grammar; the parts' first and last digits come from the masks, one shuffle gathers
// each part's digits right aligned in four bytes, and two multiply-adds make them values. Any
// text it does not take, and any text outside 7 to 15 bytes, ParseStrictAddress reads, so that
// a refusal is the plain reading's own.
#include <cstring>

#include "geodex/ProcessorShuffles.h"
#include "geodex/StrictAddress.h"

namespace geodex {

#if defined(GEODEX_SHUFFLES)
namespace {

// "0.0.0.0" and "255.255.255.255".
constexpr std::size_t kShortestText = 7;
constexpr std::size_t kLongestText = 15;

// For a text of 7 + n bytes, the shuffle that takes its two loads (the first in bytes 0 to 7 of
// the block, the last 8 bytes of the text in bytes 8 to 15; 4 and 4 bytes for 7 bytes) to the
// text from byte 0, zero after its end.
struct TLayouts {
  alignas(16) uint8_t control[kLongestText - kShortestText + 1][16];
};

constexpr TLayouts MakeLayouts() {
  TLayouts layouts{};
  for (std::size_t size = kShortestText; size <= kLongestText; ++size) {
    const std::size_t load = size >= 8 ? 8 : 4;
    for (std::size_t i = 0; i < 16; ++i) {
      uint8_t from = 0x80;
      if (i < load) {
        from = static_cast<uint8_t>(i);
      } else if (i < size) {
        from = static_cast<uint8_t>(8 + i - (size - load));
      }
      layouts.control[size - kShortestText][i] = from;
    }
  }
  return layouts;
}
constexpr TLayouts kLayouts = MakeLayouts();

GEODEX_SHUFFLE_TARGET inline __m128i ReadText(const char* text, std::size_t size) noexcept {
  __m128i loads;
  if (size >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, text, 8);
    std::memcpy(&tail, text + size - 8, 8);
    loads = _mm_insert_epi64(_mm_cvtsi64_si128(static_cast<long long>(head)),
                             static_cast<long long>(tail), 1);
  } else {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + size - 4, 4);
    loads = _mm_insert_epi32(_mm_cvtsi32_si128(static_cast<int>(head)), static_cast<int>(tail), 2);
  }
  return _mm_shuffle_epi8(
      loads,
      _mm_load_si128(reinterpret_cast<const __m128i*>(kLayouts.control[size - kShortestText])));
}

GEODEX_SHUFFLE_TARGET bool ParseStrictShuffled(std::string_view text, uint32_t& address) noexcept {
  const std::size_t size = text.size();
  if (size < kShortestText || size > kLongestText) return ParseStrictAddress(text, address);
  const __m128i bytes = ReadText(text.data(), size);
  // Bit i of a mask stands for byte i; the zero bytes after the text are in none of them.
  const __m128i values = _mm_sub_epi8(bytes, _mm_set1_epi8('0'));
  const auto maskOf = [](__m128i test) { return static_cast<uint32_t>(_mm_movemask_epi8(test)); };
  const uint32_t digit = maskOf(_mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values));
  const uint32_t dot = maskOf(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')));
  const uint32_t zero = maskOf(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('0')));
  const uint32_t inText = (uint32_t{1} << size) - 1;
  const uint32_t firsts = digit & ~(digit << 1);
  const uint32_t runOf2 = digit & (digit >> 1);
  // Every byte a digit or a full stop, three full stops, none first, last or beside another, so
  // four parts; no four digits in a row; no part of two or three digits starting with 0.
  const uint32_t bad = ((digit | dot) ^ inText) | (dot & ((dot >> 1) | 1 | (inText + 1) >> 1)) |
                       (runOf2 & (runOf2 >> 2)) | (zero & firsts & (digit >> 1));
  // Where the full stops stand, a byte each from the second: each part's first digit is a byte
  // after its full stop (the first part's at 0), its last a byte before the next (the last
  // part's at the text's end).
  const uint32_t secondDot = _blsr_u32(dot);
  const uint32_t dotAt =
      _tzcnt_u32(dot) << 8 | _tzcnt_u32(secondDot) << 16 | _tzcnt_u32(_blsr_u32(secondDot)) << 24;
  const uint32_t firstAt = dotAt + 0x01010100u;
  const uint32_t lastAt = (dotAt >> 8 | static_cast<uint32_t>(size) << 24) - 0x01010101u;
  // Byte k of a part's four is its digit 3 - k from the end, zero before the part's first digit
  // (an index with its top bit set shuffles in zero).
  const __m128i spread = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  const __m128i fromEnd = _mm_setr_epi8(3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0);
  const __m128i from =
      _mm_sub_epi8(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(lastAt)), spread), fromEnd);
  const __m128i before =
      _mm_cmpgt_epi8(_mm_shuffle_epi8(_mm_cvtsi32_si128(static_cast<int>(firstAt)), spread), from);
  const __m128i digits = _mm_shuffle_epi8(values, _mm_or_si128(from, before));
  // Hundreds and tens-and-units in 16 bits, then the part in 32.
  const __m128i parts = _mm_madd_epi16(
      _mm_maddubs_epi16(digits,
                        _mm_setr_epi8(0, 100, 10, 1, 0, 100, 10, 1, 0, 100, 10, 1, 0, 100, 10, 1)),
      _mm_set1_epi16(1));
  const uint32_t above255 = maskOf(_mm_cmpgt_epi32(parts, _mm_set1_epi32(255)));
  if ((bad | above255) != 0 || _mm_popcnt_u32(dot) != 3) return ParseStrictAddress(text, address);
  // The first part in the highest byte.
  address = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_shuffle_epi8(
      parts, _mm_setr_epi8(12, 8, 4, 0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1))));
  return true;
}

}  // namespace

bool ParseStrictAddressFast(std::string_view text, uint32_t& address) noexcept {
  return ProcessorShuffles() ? ParseStrictShuffled(text, address)
                             : ParseStrictAddress(text, address);
}

#else

bool ParseStrictAddressFast(std::string_view text, uint32_t& address) noexcept {
  return ParseStrictAddress(text, address);
}

#endif

}  // namespace geodex
