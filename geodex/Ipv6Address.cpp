#include "geodex/Ipv6Address.h"

#include <array>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "geodex/StrictAddress.h"

namespace geodex {
namespace {

// Each byte's class in IPv6 text: a hex digit's value, or one of these.
constexpr uint8_t kColon = 16;
constexpr uint8_t kDot = 17;
constexpr uint8_t kOther = 18;

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  classes.fill(kOther);
  for (int c = 0; c < 10; ++c) classes[static_cast<std::size_t>('0' + c)] = static_cast<uint8_t>(c);
  for (int c = 0; c < 6; ++c) {
    classes[static_cast<std::size_t>('a' + c)] = static_cast<uint8_t>(10 + c);
    classes[static_cast<std::size_t>('A' + c)] = static_cast<uint8_t>(10 + c);
  }
  classes[':'] = kColon;
  classes['.'] = kDot;
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff", and with a dotted IPv4 address in place of the
// last two groups.
constexpr std::size_t kLongestHexText = 39;
constexpr std::size_t kLongestText = 45;

// The groups of hex text, in order, and where the "::" stands among them.
struct TGroups {
  static constexpr unsigned kNoGap = ~0u;
  uint32_t group[kLongestHexText / 2 + 4];  // room for a store past the last group
  unsigned count = 0;
  unsigned gapAt = kNoGap;
};

// Reads hex groups and colons up to end, false for any other text. Each byte takes the same
// few steps, with no branch on what it holds: random addresses vary digits, letters and
// colons from byte to byte, which no predictor foresees. The state lives in locals, so that
// it stays in registers while the groups are stored.
bool ReadGroups(const unsigned char* at, const unsigned char* end, TGroups& groups) noexcept {
  // A leading colon stands only in a leading "::", whose second colon opens the gap below.
  if (at != end && *at == ':') {
    if (end - at < 2 || at[1] != ':') return false;
    ++at;
  }
  uint32_t* const group = groups.group;
  unsigned count = 0;
  unsigned gapAt = TGroups::kNoGap;
  uint32_t value = 0;   // of the group being read
  unsigned digits = 0;  // of the group being read
  unsigned bad = 0;     // any byte that breaks the form
  bool opened = false;  // the last byte opened the gap
  for (; at != end; ++at) {
    const unsigned c = kClasses[*at];
    const bool hex = c < 16;
    const bool colon = c == kColon;
    // A colon after digits closes their group; one after a colon opens the gap.
    const bool closes = colon & (digits != 0);
    opened = colon & (digits == 0);
    bad |= static_cast<unsigned>(c > kColon) |
           static_cast<unsigned>(opened & (gapAt != TGroups::kNoGap));
    gapAt = opened ? count : gapAt;
    group[count] = value;
    count += closes;
    value = (hex ? value << 4 : 0) | (c & 15u);
    digits = hex ? digits + 1 : 0;
    bad |= static_cast<unsigned>(digits > 4);
  }
  // The text ends in a group, or in the "::" that its last colon opened.
  group[count] = value;
  groups.count = count + (digits != 0);
  groups.gapAt = gapAt;
  return bad == 0 && (digits != 0 || opened);
}

// Eight groups from groups, the gap filled with zeros.
Uint128 Join(const TGroups& groups) noexcept {
  const uint32_t* const g = groups.group;
  if (groups.gapAt == TGroups::kNoGap) {
    const uint64_t high = uint64_t{g[0]} << 48 | uint64_t{g[1]} << 32 | g[2] << 16 | g[3];
    const uint64_t low = uint64_t{g[4]} << 48 | uint64_t{g[5]} << 32 | g[6] << 16 | g[7];
    return Uint128{high} << 64 | low;
  }
  Uint128 value = 0;
  for (unsigned i = 0; i < 8; ++i) value = value << 16 | (i < groups.count ? groups.group[i] : 0u);
  if (groups.gapAt == TGroups::kNoGap || groups.gapAt == groups.count) return value;
  // The groups after the gap move to the bottom.
  const unsigned headBits = 16 * groups.gapAt;
  const Uint128 headMask = headBits == 0 ? Uint128{0} : kIpv6Top << (128 - headBits);
  return (value & headMask) | (value & ~headMask) >> (16 * (8 - groups.count));
}

#if defined(__SSE2__)
// The same for text of hex digits and colons alone, 16 bytes at a time: every byte classed
// and turned into its digit's value at once, then one step a group, found by the colons'
// bits. False for any other text, which the byte loop above then reads.
bool ReadHexGroups(std::string_view text, TGroups& groups) noexcept {
  const std::size_t size = text.size();
  if (size < 2 || size > kLongestHexText) return false;
  alignas(16) unsigned char bytes[48] = {};
  std::memcpy(bytes, text.data(), size);
  // The digits' values after four bytes of zeros, so that a group's four bytes before its end
  // are always there to read.
  alignas(16) unsigned char values[4 + 48];
  std::memset(values, 0, 4);
  uint64_t colons = 0;
  uint64_t hex = 0;
  for (int block = 0; block < 3; ++block) {
    const __m128i b = _mm_load_si128(reinterpret_cast<const __m128i*>(bytes + 16 * block));
    const __m128i digit = _mm_sub_epi8(b, _mm_set1_epi8('0'));
    const __m128i isDigit = _mm_and_si128(_mm_cmpgt_epi8(digit, _mm_set1_epi8(-1)),
                                          _mm_cmplt_epi8(digit, _mm_set1_epi8(10)));
    const __m128i letter = _mm_sub_epi8(_mm_or_si128(b, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
    const __m128i isLetter = _mm_and_si128(_mm_cmpgt_epi8(letter, _mm_set1_epi8(-1)),
                                           _mm_cmplt_epi8(letter, _mm_set1_epi8(6)));
    const __m128i value =
        _mm_or_si128(_mm_and_si128(isDigit, digit),
                     _mm_and_si128(isLetter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(values + 4 + 16 * block), value);
    const unsigned shift = 16 * static_cast<unsigned>(block);
    colons |=
        uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, _mm_set1_epi8(':'))))}
        << shift;
    hex |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_or_si128(isDigit, isLetter)))}
           << shift;
  }
  const uint64_t inText = (uint64_t{1} << size) - 1;
  if (((colons | hex) & inText) != inText) return false;
  // Of the 4 bytes that end with a group, those of its digits, by its count of digits.
  static constexpr uint32_t kDigitBytes[5] = {0, 0xff000000u, 0xffff0000u, 0xffffff00u,
                                              0xffffffffu};
  unsigned count = 0;
  unsigned gapAt = TGroups::kNoGap;
  std::size_t at = 0;
  uint64_t rest = colons;
  if ((colons & 3) == 3) {  // a leading "::"
    gapAt = 0;
    at = 2;
    rest &= ~uint64_t{3};
    if (size == 2) {
      groups.count = 0;
      groups.gapAt = 0;
      return true;
    }
  }
  for (;;) {
    const std::size_t end = rest == 0 ? size : static_cast<std::size_t>(std::countr_zero(rest));
    const std::size_t digits = end - at;
    if (digits - 1 > 3 || count == 8) return false;
    uint32_t word = 0;
    std::memcpy(&word, values + end, 4);  // the 4 values before the group's end
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap32(word);
    word &= kDigitBytes[digits];
    const uint32_t pairs = (word & 0x00ff00ffu) << 4 | (word >> 8 & 0x00ff00ffu);
    groups.group[count++] = (pairs & 0xffu) << 8 | (pairs >> 16 & 0xffu);
    if (end == size) break;
    rest &= rest - 1;
    at = end + 1;
    if (at == size) return false;  // a single colon at the end
    if (rest != 0 && static_cast<std::size_t>(std::countr_zero(rest)) == at) {
      if (gapAt != TGroups::kNoGap) return false;
      gapAt = count;
      rest &= rest - 1;
      ++at;
      if (at == size) break;  // a trailing "::"
    }
  }
  groups.count = count;
  groups.gapAt = gapAt;
  return true;
}
#endif

// Text with a dotted IPv4 address after its last colon, which stands for the last two groups.
bool ReadEmbedded(std::string_view text, TGroups& groups) noexcept {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* colon = begin + text.size();
  while (colon != begin && *--colon != ':') {
  }
  if (colon == begin + text.size() || *colon != ':') return false;
  uint32_t ipv4 = 0;
  if (!ParseStrictAddress(text.substr(static_cast<std::size_t>(colon - begin) + 1), ipv4)) {
    return false;
  }
  // Its colon ends a "::" or follows a group.
  const unsigned char* const end = colon > begin && colon[-1] == ':' ? colon + 1 : colon;
  if (!ReadGroups(begin, end, groups)) return false;
  groups.group[groups.count++] = ipv4 >> 16;
  groups.group[groups.count++] = ipv4 & 0xffffu;
  return true;
}

}  // namespace

bool ParseIpv6(std::string_view text, Uint128& address) noexcept {
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  TGroups groups;
  // Hex groups alone, as nearly every address is written; else with an IPv4 address at the end.
#if defined(__SSE2__)
  const bool read = ReadHexGroups(text, groups) || (text.size() <= kLongestHexText &&
                                                    ReadGroups(begin, begin + text.size(), groups));
#else
  const bool read =
      text.size() <= kLongestHexText && ReadGroups(begin, begin + text.size(), groups);
#endif
  if (!read) {
    if (text.size() > kLongestText || text.find('.') == std::string_view::npos ||
        !ReadEmbedded(text, groups)) {
      return false;
    }
  }
  if (groups.gapAt == TGroups::kNoGap ? groups.count != 8 : groups.count > 7) return false;
  address = Join(groups);
  return true;
}

std::string FormatIpv6(Uint128 address) {
  uint16_t groups[8];
  for (int i = 7; i >= 0; --i) {
    groups[i] = static_cast<uint16_t>(static_cast<unsigned>(address & 0xffffu));
    address >>= 16;
  }
  // The first longest run of two or more zero groups.
  int bestAt = -1;
  int bestLength = 1;
  for (int i = 0; i < 8;) {
    if (groups[i] != 0) {
      ++i;
      continue;
    }
    int end = i;
    while (end < 8 && groups[end] == 0) ++end;
    if (end - i > bestLength) {
      bestAt = i;
      bestLength = end - i;
    }
    i = end;
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(40);
  const bool mapped = bestAt == 0 && bestLength == 5 && groups[5] == 0xffffu;
  const int hexGroups = mapped ? 6 : 8;
  for (int i = 0; i < hexGroups; ++i) {
    if (i == bestAt) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    bool leading = true;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (static_cast<unsigned>(groups[i]) >> shift) & 0xfu;
      if (digit == 0 && leading && shift != 0) continue;
      leading = false;
      text += kDigits[digit];
    }
  }
  if (mapped) {
    text += ':';
    for (int octet = 0; octet < 4; ++octet) {
      if (octet != 0) text += '.';
      text += std::to_string(
          static_cast<unsigned>(groups[6 + octet / 2]) >> (octet % 2 == 0 ? 8 : 0) & 0xffu);
    }
  }
  return text;
}

}  // namespace geodex
