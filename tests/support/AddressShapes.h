// Address text for tests of its readers: every shape that a reader treats differently, and a
// generator of address-like strings around them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace geodex::testing {

// Under the sanitizers, which slow every byte down tenfold, the readers' tests generate a tenth
// of their strings.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kUnderSanitizers = true;
#else
inline constexpr bool kUnderSanitizers = false;
#endif

constexpr int64_t GeneratedStrings(int64_t count) { return kUnderSanitizers ? count / 10 : count; }

// The text with control and non-ASCII bytes written as \xNN (decimal), for messages.
inline std::string Shown(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e) {
      shown += "\\x" + std::to_string(byte);
    } else {
      shown += c;
    }
  }
  return shown;
}

// Every shape a reader of address text treats differently: each must be read as inet_pton
// reads it.
inline const std::vector<std::string>& AddressShapes() {
  static const std::vector<std::string> shapes = [] {
    std::vector<std::string> s = {
        // Dotted IPv4: plain, bounds, leading zeros, parts above 255, too few or many parts.
        "0.0.0.0",
        "1.2.3.4",
        "255.255.255.255",
        "10.0.0.1",
        "01.1.1.1",
        "1.1.1.01",
        "1.01.1.1",
        "00.0.0.0",
        "0.0.0.00",
        "010.8.8.8",
        "1.2.3.256",
        "256.1.1.1",
        "999.1.1.1",
        "1.2.3.1000",
        "0001.2.3.4",
        "1.2.3",
        "1.2.3.4.5",
        "1.2.3.4.",
        ".1.2.3.4",
        "1..3.4",
        "1.2..4",
        "",
        ".",
        "....",
        "+1.2.3.4",
        "-1.2.3.4",
        "1.2.3.-4",
        "1.2.3.4/24",
        "0x1.2.3.4",
        "1.2.3.0x4",
        "1e2.1.1.1",
        "4294967295",
        "16909060",
        // Blanks, line ends, NUL and junk around or inside.
        " 1.2.3.4",
        "1.2.3.4 ",
        "\t1.2.3.4",
        "1.2.3.4\t",
        "1.2.3.4\r",
        "1.2.3.4\n",
        "1.2.3.4\r\n",
        "1.2.3. 4",
        "1.2.3.4\0",
        std::string("1.2.3.4\0", 8),
        std::string("\0"
                    "1.2.3.4",
                    8),
        "1.2.3.4x",
        "x1.2.3.4",
        "1.2.3.4:80",
        "[1.2.3.4]",
        "\"1.2.3.4\"",
        "1.2.3.4\x80",
        "\xff"
        "1.2.3.4",
        // IPv6: groups of 1 to 5 digits and letters, either case, "::" in every position.
        "::",
        "::1",
        "1::",
        "1::1",
        "2001:db8::1",
        "2001:DB8::1",
        "2001:dB8::aBcD",
        "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8",
        "1::3:4:5:6:7:8",
        "1:2::4:5:6:7:8",
        "1:2:3::5:6:7:8",
        "1:2:3:4::6:7:8",
        "1:2:3:4:5::7:8",
        "1:2:3:4:5:6::8",
        "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7",
        "1::2::3",
        ":::",
        "::::",
        "1:::2",
        ":1::",
        "::1:",
        ":1",
        "1:",
        "1:2:3:4:5:6:7:8:",
        ":1:2:3:4:5:6:7:8",
        "0:0:0:0:0:0:0:0",
        "0000:0000:0000:0000:0000:0000:0000:0000",
        "00000:0:0:0:0:0:0:0",
        "12345::",
        "::12345",
        "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff",
        "fffff::",
        "g::",
        "::g",
        "2001:db8::1g",
        "2001:db8:::1",
        "2001:db8::1::",
        "260c::",
        "262::",
        "300::",
        "999f::",
        "2620::",
        "255a::",
        "255::",
        "1:2:3:4:5:6:7:08",
        "0001:02:003::",
        "a:b:c:d:e:f:0:1",
        "A:B:C:D:E:F:0:1",
        // Embedded IPv4 as inet_pton takes it, and the forms it refuses.
        "::1.2.3.4",
        "::ffff:1.2.3.4",
        "::FFFF:1.2.3.4",
        "0:0:0:0:0:ffff:1.2.3.4",
        "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6:7:1.2.3.4",
        "1:2:3:4:5::1.2.3.4",
        "1::2:3:4:5:6:1.2.3.4",
        "::ffff:01.2.3.4",
        "::ffff:1.2.3.04",
        "::ffff:1.2.3.256",
        "::ffff:1.2.3",
        "::ffff:1.2.3.4.5",
        "::ffff:1.2.3.4:1",
        "::1.2.3.4::",
        "1.2.3.4::",
        "::ffff:1.2.3.4.",
        ":1.2.3.4",
        "::a1.2.3.4",
        "::1234.1.1.1",
        "::123.1.1.1",
        "1.2.3.4:ffff::",
        "::ffff:255.255.255.255",
        "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255",
        // Zones, brackets, prefix lengths, blanks and line ends on IPv6.
        "fe80::1%eth0",
        "[::1]",
        "::1/128",
        " ::1",
        "::1 ",
        "::1\r",
        "::1\n",
        "::1\t",
        ":: 1",
        std::string("::1\0", 4),
    };
    s.push_back(std::string(45, '1'));
    s.push_back(std::string(46, '1'));
    s.push_back(std::string(5000, '9'));
    s.push_back("1.2.3.4" + std::string(4096, ' '));
    s.push_back(std::string(100, ':'));
    return s;
  }();
  return shapes;
}

// The texts of one part of a dotted address that a reading of it can treat apart: lengths 0 to
// 4, leading zeros, values about 255. Four of them joined by full stops give every dotted shape.
inline const std::vector<std::string>& DottedParts() {
  static const std::vector<std::string> parts = {
      "",    "0",   "1",   "9",   "00",  "01",  "09",  "10",  "99",  "000", "001",  "010",  "099",
      "100", "199", "200", "249", "250", "255", "256", "299", "300", "999", "0000", "1000", "2550"};
  return parts;
}

// Address-like strings: dotted or colon forms with parts of every length, "::" anywhere,
// embedded IPv4, leading zeros, then now and then a byte changed, added or cut.
class TAddressLikeStrings {
 public:
  explicit TAddressLikeStrings(uint64_t seed) : FRandom(seed) {}

  std::string Next() {
    std::string text = Pick(2) == 0 ? Dotted() : Colons();
    const std::size_t mutations = Pick(4) == 0 ? 1 + Pick(2) : 0;
    for (std::size_t m = 0; m < mutations; ++m) Mutate(text);
    return text;
  }

 private:
  std::size_t Pick(std::size_t n) { return static_cast<std::size_t>(FRandom() % n); }

  std::string Number() {
    switch (Pick(20)) {
      case 0:
        return "0" + std::to_string(Pick(100));  // a leading zero
      case 1:
        return std::to_string(Pick(10000));
      case 2:
        return std::to_string(200 + Pick(100));
      default:
        return std::to_string(Pick(256));
    }
  }

  std::string Dotted() {
    std::string text;
    const std::size_t parts = Pick(8) == 0 ? 1 + Pick(6) : 4;
    for (std::size_t p = 0; p < parts; ++p) {
      if (p != 0) text += '.';
      text += Number();
    }
    return text;
  }

  std::string Group() {
    static const char kHex[] = "0123456789abcdefABCDEF";
    std::string group;
    const std::size_t digits = Pick(12) == 0 ? Pick(6) : 1 + Pick(4);
    for (std::size_t d = 0; d < digits; ++d) group += kHex[Pick(sizeof kHex - 1)];
    return group;
  }

  std::string Colons() {
    const std::size_t groups = Pick(10) == 0 ? Pick(10) : 8;
    const bool embedded = Pick(6) == 0;
    const std::size_t hexGroups = embedded && groups >= 2 ? groups - 2 : groups;
    // Where a "::" stands, if any, among the groups; it stands for at least one.
    const std::size_t gapAt = Pick(3) == 0 ? hexGroups + 1 : Pick(hexGroups + 1);
    const std::size_t gapWidth =
        gapAt <= hexGroups ? 1 + Pick(std::max<std::size_t>(1, hexGroups)) : 0;
    std::string text;
    std::size_t written = 0;
    for (std::size_t g = 0; g < hexGroups; ++g) {
      if (g == gapAt) {
        text += "::";
        g += gapWidth - 1;
        written = 0;
        continue;
      }
      if (written != 0 || (g != 0 && text.back() != ':')) text += ':';
      text += Group();
      ++written;
    }
    if (gapAt == hexGroups) text += "::";
    if (embedded) {
      if (!text.empty() && text.back() != ':') text += ':';
      text += Dotted();
    }
    return text;
  }

  void Mutate(std::string& text) {
    static const char kBytes[] = " \t\r\n\0%/[]gG.:0+-x\x80\xff";
    const char byte = kBytes[Pick(sizeof kBytes - 1)];
    const std::size_t at = text.empty() ? 0 : Pick(text.size() + 1);
    switch (Pick(4)) {
      case 0:
        text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), byte);
        break;
      case 1:
        if (at < text.size()) text[at] = byte;
        break;
      case 2:
        text.resize(at);
        break;
      default:
        text += text.substr(at);
        break;
    }
  }

  std::mt19937_64 FRandom;
};

}  // namespace geodex::testing
