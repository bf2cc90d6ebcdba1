#include "geodex/Ipv6Address.h"

#include <array>
#include <cstring>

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
  uint32_t group[kLongestHexText / 2 + 4];  // room for a store past the last group
  unsigned count = 0;
  unsigned gapAt = kNoGap;
  static constexpr unsigned kNoGap = ~0u;
};

// Reads hex groups and colons up to end, false for any other text. Each byte takes the same
// few steps, with no branch on what it holds: random addresses vary digits, letters and
// colons from byte to byte, which no predictor foresees.
bool ReadGroups(const unsigned char* at, const unsigned char* end, TGroups& groups) noexcept {
  // A leading colon stands only in a leading "::", whose second colon opens the gap below.
  if (at != end && *at == ':') {
    if (end - at < 2 || at[1] != ':') return false;
    ++at;
  }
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
           static_cast<unsigned>(opened & (groups.gapAt != TGroups::kNoGap));
    groups.gapAt = opened ? groups.count : groups.gapAt;
    groups.group[groups.count] = value;
    groups.count += closes;
    value = (hex ? value << 4 : 0) | (c & 15u);
    digits = hex ? digits + 1 : 0;
    bad |= static_cast<unsigned>(digits > 4);
  }
  // The text ends in a group, or in the "::" that its last colon opened.
  groups.group[groups.count] = value;
  groups.count += digits != 0;
  return bad == 0 && (digits != 0 || opened);
}

// Eight groups from groups, the gap filled with zeros.
Uint128 Join(const TGroups& groups) noexcept {
  Uint128 value = 0;
  for (unsigned i = 0; i < 8; ++i) value = value << 16 | (i < groups.count ? groups.group[i] : 0u);
  if (groups.gapAt == TGroups::kNoGap || groups.gapAt == groups.count) return value;
  // The groups after the gap move to the bottom.
  const unsigned headBits = 16 * groups.gapAt;
  const Uint128 headMask = headBits == 0 ? Uint128{0} : kIpv6Top << (128 - headBits);
  return (value & headMask) | (value & ~headMask) >> (16 * (8 - groups.count));
}

}  // namespace

bool ParseIpv6(std::string_view text, Uint128& address) noexcept {
  if (text.size() > kLongestText) return false;
  const auto* const begin = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char* end = begin + text.size();
  TGroups groups;
  uint32_t ipv4 = 0;
  bool embedded = false;
  if (std::memchr(begin, '.', text.size()) != nullptr) {
    // A dotted IPv4 address after the last colon stands for the last two groups.
    const unsigned char* colon = end;
    while (colon != begin && *--colon != ':') {
    }
    if (*colon != ':') return false;
    const std::size_t dotted = static_cast<std::size_t>(colon - begin) + 1;
    if (!ParseStrictAddress(text.substr(dotted), ipv4)) return false;
    // Its colon ends a "::" or follows a group.
    end = colon > begin && colon[-1] == ':' ? colon + 1 : colon;
    embedded = true;
  } else if (text.size() > kLongestHexText) {
    return false;
  }
  if (!ReadGroups(begin, end, groups)) return false;
  if (embedded) {
    groups.group[groups.count++] = ipv4 >> 16;
    groups.group[groups.count++] = ipv4 & 0xffffu;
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
