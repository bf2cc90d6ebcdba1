// ParseStrictAddressFast: the reading of ParseStrictAddress with no branch on the text
// (ReadDottedBlock, DottedBlock.h), on x86-64 processors with SSSE3, SSE4.1, POPCNT and BMI1
// (ProcessorShuffles.h; on others ParseStrictAddress reads the text). A dotted address is 7 to
// 15 bytes: the text is read in two overlapping loads of 8 bytes (4 for 7 bytes), never a byte
// outside it, and one byte shuffle lays it out from byte 0 of a block. Any text it does not
// take, and any text outside 7 to 15 bytes, ParseStrictAddress reads, so that a refusal is the
// plain reading's own.
#include <cstring>

#include "geodex/DottedBlock.h"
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
  return ReadDottedBlock(bytes, static_cast<uint32_t>(size), address) ||
         ParseStrictAddress(text, address);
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
