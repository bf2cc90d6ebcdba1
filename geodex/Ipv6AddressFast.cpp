// ParseIpv6Fast: the reading of ParseIpv6 in a fixed number of steps for any text up to 45
// bytes, on x86-64 processors with SSSE3, SSE4.1, POPCNT and BMI1 (found when first called;
// on others ParseIpv6 reads the text). The bytes are classed sixteen at a time into bit masks
// of hex digits, colons and full stops, and each turned into its digit's value; every rule of
// the grammar is then a test on the masks. The groups' last digits come from the masks, and
// one byte shuffle a source block gathers the digits of all eight groups, right aligned in
// four bytes each, which two multiply-adds make into their values. No branch depends on where
// the groups, the "::" or the letters stand; the branches left are on the text's length (under
// four bytes, "::1" and the like, ParseIpv6 reads it) and on the one rare form, an IPv4 address
// at the end.
#include <cstring>

#include "geodex/Ipv6Address.h"
#include "geodex/StrictAddress.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEODEX_IPV6_SHUFFLES 1
#include <immintrin.h>
#endif

namespace geodex {

#if defined(GEODEX_IPV6_SHUFFLES)
namespace {

#define GEODEX_SHUFFLE_TARGET __attribute__((target("ssse3,sse4.1,popcnt,bmi")))

// "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255".
constexpr std::size_t kLongestText = 45;
constexpr int kMostBlocks = 3;

// The text in blocks of 16 bytes, each from byte `at` of the text; blocks may overlap (a byte
// read twice gives the same value and the same bits). Bit i of a mask stands for byte i.
struct TTextBlocks {
  __m128i values[kMostBlocks];  // each byte's hex digit value (any for another byte)
  int at[kMostBlocks];
  int count = 0;
  uint64_t hex = 0;
  uint64_t colon = 0;
  uint64_t dot = 0;
};

GEODEX_SHUFFLE_TARGET inline void AddBlock(TTextBlocks& blocks, __m128i bytes, int at) noexcept {
  // A byte is in a range of n values from `low` when, moved so that `low` is the least signed
  // byte, it is below the least plus n: one comparison a range.
  const __m128i digit =
      _mm_cmplt_epi8(_mm_add_epi8(bytes, _mm_set1_epi8(0x80 - '0')), _mm_set1_epi8(-128 + 10));
  const __m128i letter = _mm_cmplt_epi8(
      _mm_add_epi8(_mm_or_si128(bytes, _mm_set1_epi8(0x20)), _mm_set1_epi8(0x80 - 'a')),
      _mm_set1_epi8(-128 + 6));
  // Bit i of a block's mask is byte at + i, for `at` from -15 (a block before the text's start,
  // whose first bytes are zero) to 29.
  const auto shift = static_cast<unsigned>(at + 16);
  const auto place = [shift](int mask) {
    return uint64_t{static_cast<uint16_t>(mask)} << shift >> 16;
  };
  blocks.hex |= place(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
  blocks.colon |= place(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(':'))));
  blocks.dot |= place(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('.'))));
  // A digit's value: its low four bits, plus 9 for a letter (bit 6 set).
  const __m128i letterBit = _mm_and_si128(_mm_srli_epi16(bytes, 6), _mm_set1_epi8(1));
  blocks.values[blocks.count] = _mm_add_epi8(_mm_and_si128(bytes, _mm_set1_epi8(0x0f)),
                                             _mm_add_epi8(_mm_slli_epi16(letterBit, 3), letterBit));
  blocks.at[blocks.count++] = at;
}

// The blocks of a text of 1 to 45 bytes, read without touching a byte outside it: 16 bytes from
// its start, from byte 16 when the text is longer than 32, and the last 16; a shorter text in
// its first and its last 8 or 4 bytes, each block zero elsewhere, the last one's bytes standing
// where they would in a block from (before) the text's start.
GEODEX_SHUFFLE_TARGET inline TTextBlocks ReadBlocks(const char* text, std::size_t size) noexcept {
  TTextBlocks blocks;
  const int tailAt = static_cast<int>(size) - 16;
  if (size >= 16) {
    AddBlock(blocks, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text)), 0);
    if (size > 32) {
      AddBlock(blocks, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16)), 16);
    }
    AddBlock(blocks, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + size - 16)), tailAt);
  } else if (size >= 8) {
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, text, 8);
    std::memcpy(&tail, text + size - 8, 8);
    AddBlock(blocks, _mm_cvtsi64_si128(static_cast<long long>(head)), 0);
    AddBlock(blocks, _mm_slli_si128(_mm_cvtsi64_si128(static_cast<long long>(tail)), 8), tailAt);
  } else {
    uint32_t head;
    uint32_t tail;
    std::memcpy(&head, text, 4);
    std::memcpy(&tail, text + size - 4, 4);
    AddBlock(blocks, _mm_cvtsi32_si128(static_cast<int>(head)), 0);
    AddBlock(blocks, _mm_slli_si128(_mm_cvtsi32_si128(static_cast<int>(tail)), 12), tailAt);
  }
  return blocks;
}

// The digits of four groups, right aligned in four bytes each (the first digit highest), from
// the groups' last digits and digit counts in bytes `first` to `first + 3` of lasts and counts.
GEODEX_SHUFFLE_TARGET inline __m128i GatherDigits(const TTextBlocks& blocks, __m128i lasts,
                                                  __m128i counts, char first) noexcept {
  const char a = first;
  const char b = static_cast<char>(first + 1);
  const char c = static_cast<char>(first + 2);
  const char d = static_cast<char>(first + 3);
  const __m128i spread = _mm_setr_epi8(a, a, a, a, b, b, b, b, c, c, c, c, d, d, d, d);
  // Byte k of a group is its digit 3 - k from the end, there when the group has more digits.
  const __m128i fromEnd = _mm_setr_epi8(3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0, 3, 2, 1, 0);
  const __m128i held = _mm_cmpgt_epi8(_mm_shuffle_epi8(counts, spread), fromEnd);
  // Where in the text each byte comes from, all bits set for none.
  const __m128i from = _mm_or_si128(_mm_sub_epi8(_mm_shuffle_epi8(lasts, spread), fromEnd),
                                    _mm_cmpeq_epi8(held, _mm_setzero_si128()));
  __m128i digits = _mm_setzero_si128();
  for (int k = 0; k < blocks.count; ++k) {
    // A shuffle takes byte i of its block for i from 0 to 15 and gives 0 for a byte with its
    // top bit set: every position outside the block is made one.
    __m128i index = _mm_sub_epi8(from, _mm_set1_epi8(static_cast<char>(blocks.at[k])));
    index = _mm_or_si128(index, _mm_cmpgt_epi8(index, _mm_set1_epi8(15)));
    digits = _mm_or_si128(digits, _mm_shuffle_epi8(blocks.values[k], index));
  }
  return digits;
}

// For 8 or 6 wanted groups, of which `count` are written, `before` of them before the "::"
// (all of them with none): the byte shuffle that takes their 16-bit values, in the order
// written, to the address's order, the last wanted group lowest, the groups after the "::" at
// the end of the wanted ones and the slots between them zero.
struct TJoins {
  alignas(16) uint8_t control[2][9][9][16];
};

constexpr TJoins MakeJoins() {
  TJoins joins{};
  for (int kind = 0; kind < 2; ++kind) {
    const int wanted = kind == 0 ? 8 : 6;
    for (int before = 0; before <= 8; ++before) {
      for (int count = 0; count <= 8; ++count) {
        const int move = wanted - count;
        for (int lane = 0; lane < 8; ++lane) {
          const int slot = wanted - 1 - lane;  // among the wanted groups, 0 the first
          int group = -1;
          if (slot >= 0 && slot < before) group = slot;
          if (slot >= before + move && slot < wanted) group = slot - move;
          uint8_t* const bytes = joins.control[kind][before][count] + 2 * lane;
          bytes[0] = group < 0 ? 0x80 : static_cast<uint8_t>(2 * group);
          bytes[1] = group < 0 ? 0x80 : static_cast<uint8_t>(2 * group + 1);
        }
      }
    }
  }
  return joins;
}
constexpr TJoins kJoins = MakeJoins();

// The hex groups in the first `size` bytes of the text: `wanted` of them, or fewer with one
// "::" standing for the rest. Sets address to their value and returns true, or returns false.
GEODEX_SHUFFLE_TARGET inline bool ReadGroups(const TTextBlocks& blocks, std::size_t size,
                                             unsigned wanted, Uint128& address) noexcept {
  if (size == 0) return false;
  const uint64_t inText = (uint64_t{1} << size) - 1;
  const uint64_t hex = blocks.hex & inText;
  const uint64_t colon = blocks.colon & inText;
  // Every byte a digit or a colon; colons single, but for one "::" (so never three in a row);
  // no single colon first or last; no five digits in a row; no more groups than wanted.
  const uint64_t gap = colon & (colon >> 1);
  const uint64_t runOf2 = hex & (hex >> 1);
  const uint64_t runOf4 = runOf2 & (runOf2 >> 2);
  const uint64_t starts = hex & ~(hex << 1);
  const uint64_t ends = hex & ~(hex >> 1);
  const auto count = static_cast<unsigned>(__builtin_popcountll(starts));
  const uint64_t bad = ((hex | colon) ^ inText) | (gap & (gap - 1)) | (runOf4 & (hex >> 4)) |
                       (colon & ~(colon >> 1) & 1) |
                       ((colon >> (size - 1)) & ~((colon << 1) >> (size - 1)) & 1);
  if (bad != 0 || (gap == 0 ? count != wanted : count >= wanted)) return false;
  // Each group's last digit, a byte each, eight groups at most; a group not there has it at 64
  // (where no bit is left), which every block's shuffle reads as outside it.
  uint64_t lasts = 0;
  uint64_t endsLeft = ends;
#if defined(__clang__)
#pragma clang loop unroll(full)
#else
#pragma GCC unroll 8
#endif
  for (unsigned i = 0; i < 8; ++i) {
    lasts |= _tzcnt_u64(endsLeft) << (8 * i);
    endsLeft = _blsr_u64(endsLeft);
  }
  // A group starts two bytes after the last digit of the one before, three after a "::"; the
  // first where the first digit stands. Bytes hold at most 64 + 3, so no sum carries.
  const unsigned groupsBeforeGap = static_cast<unsigned>(__builtin_popcountll(starts & (gap - 1)));
  const uint64_t afterGap = gap == 0 ? 0 : uint64_t{1} << (8 * groupsBeforeGap);
  const uint64_t firsts =
      (((lasts << 8) + 0x0202020202020202u + afterGap) & ~uint64_t{0xff}) | _tzcnt_u64(starts);
  const __m128i lastVector = _mm_cvtsi64_si128(static_cast<long long>(lasts));
  const __m128i counts =
      _mm_add_epi8(_mm_sub_epi8(lastVector, _mm_cvtsi64_si128(static_cast<long long>(firsts))),
                   _mm_set1_epi8(1));
  // Digit pairs into bytes, then byte pairs into 16-bit values: a group in each 32 bits.
  const __m128i pairWeights = _mm_set1_epi16(0x0110);
  const __m128i byteWeights = _mm_set1_epi32(0x00010100);
  const __m128i head = _mm_madd_epi16(
      _mm_maddubs_epi16(GatherDigits(blocks, lastVector, counts, 0), pairWeights), byteWeights);
  const __m128i tail = _mm_madd_epi16(
      _mm_maddubs_epi16(GatherDigits(blocks, lastVector, counts, 4), pairWeights), byteWeights);
  // The address, group 0 in its highest 16 bits, the groups after the "::" moved to the end.
  const __m128i groups =
      _mm_shuffle_epi8(_mm_packus_epi32(head, tail),
                       _mm_load_si128(reinterpret_cast<const __m128i*>(
                           kJoins.control[wanted == 8 ? 0 : 1][groupsBeforeGap][count])));
  address = Uint128{static_cast<uint64_t>(_mm_extract_epi64(groups, 1))} << 64 |
            static_cast<uint64_t>(_mm_cvtsi128_si64(groups));
  return true;
}

GEODEX_SHUFFLE_TARGET bool ParseIpv6Shuffled(std::string_view text, Uint128& address) noexcept {
  const std::size_t size = text.size();
  if (size < 4) return ParseIpv6(text, address);  // "::", "::1", "1::" and no more
  if (size > kLongestText) return false;
  const TTextBlocks blocks = ReadBlocks(text.data(), size);
  if (blocks.dot == 0) return ReadGroups(blocks, size, 8, address);
  // A dotted IPv4 address after the last colon stands for the last two groups; before it, the
  // groups end at that colon, or with it where it closes a "::".
  if (blocks.colon == 0) return false;
  const auto lastColon = static_cast<std::size_t>(63 - __builtin_clzll(blocks.colon));
  uint32_t ipv4 = 0;
  if (!ParseStrictAddress(text.substr(lastColon + 1), ipv4)) return false;
  const bool closesGap = lastColon != 0 && (blocks.colon >> (lastColon - 1) & 1) != 0;
  Uint128 head = 0;
  if (!ReadGroups(blocks, closesGap ? lastColon + 1 : lastColon, 6, head)) return false;
  address = head << 32 | ipv4;
  return true;
}

bool ProcessorShuffles() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
         __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
}

}  // namespace

bool ParseIpv6Fast(std::string_view text, Uint128& address) noexcept {
  static const bool shuffles = ProcessorShuffles();
  return shuffles ? ParseIpv6Shuffled(text, address) : ParseIpv6(text, address);
}

#else

bool ParseIpv6Fast(std::string_view text, Uint128& address) noexcept {
  return ParseIpv6(text, address);
}

#endif

}  // namespace geodex
