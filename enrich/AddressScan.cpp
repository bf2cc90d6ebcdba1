/*
 * Finds IPv4 and IPv6 addresses in free text, one per call. NextAddressIn skips to a byte that can
 * start an address, gathers the run of address bytes from there with the classes seen in it, and
 * hands both to RunAddress, which uses the classes to choose the readings to try. The caller keeps
 * the position between calls, so repeated calls on one line yield its addresses in order.
 */
#include "enrich/AddressScan.h"

#include <array>
#include <cstdint>

namespace geodex::tools {
namespace {

constexpr uint8_t kDigit = 1;
constexpr uint8_t kHex = 2;
constexpr uint8_t kColon = 4;
constexpr uint8_t kDot = 8;

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) classes[static_cast<std::size_t>(c)] = kHex;
  for (int c = 'A'; c <= 'F'; ++c) classes[static_cast<std::size_t>(c)] = kHex;
  classes[':'] = kColon;
  classes['.'] = kDot;
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// The address a run holds, family kNone when none.
TParsedAddress RunAddress(std::string_view run, uint8_t seen) noexcept {
  if ((seen & kColon) != 0) {
    std::string_view text = run;
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    const TParsedAddress parsed = ParseAddressText(text);
    if (parsed.family == TAddressFamily::kIpv6) return parsed;
  }
  if ((seen & kDot) == 0 || (ClassOf(run[0]) & kDigit) == 0) return {};
  std::string_view text = run.substr(0, run.find(':'));
  if (text.size() == run.size() && text.back() == '.') text.remove_suffix(1);
  const TParsedAddress parsed = ParseAddressText(text);
  return parsed.family == TAddressFamily::kIpv4 ? parsed : TParsedAddress{};
}

}  // namespace

bool NextAddressIn(std::string_view line, std::size_t& at, TParsedAddress& address) noexcept {
  const std::size_t size = line.size();
  while (at < size) {
    if ((ClassOf(line[at]) & (kHex | kColon)) == 0) {
      ++at;
      continue;
    }
    // A run starts here: it ends at the first byte that no address holds.
    std::size_t end = at;
    uint8_t seen = 0;
    while (end < size) {
      const uint8_t c = ClassOf(line[end]);
      if (c == 0) break;
      seen |= c;
      ++end;
    }
    const TParsedAddress parsed = RunAddress(line.substr(at, end - at), seen);
    at = end;
    if (parsed.family != TAddressFamily::kNone) {
      address = parsed;
      return true;
    }
  }
  return false;
}

}  // namespace geodex::tools
