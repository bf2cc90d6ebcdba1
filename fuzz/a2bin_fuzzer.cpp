// a2bin on any bytes: exactly the 4 bytes, or exactly the error, that the text form's rules
// give, worked out here independently of the reader; and the round trip through bin2a.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"

namespace {

using geodex::fuzzing::Fail;

// The outcome the rules give: "=" and the 4 bytes, or "<kind>: <message>".
std::string ExpectedOutcome(std::string_view text) {
  std::string parts[4];
  // Counts the stops seen, so it is also the index of the part being filled. Stops past the third
  // are accepted as long as no digit follows: "1.2.3.4." passes, while the 5 in "1.2.3.4.5"
  // arrives with part at 4 and falls to the invalid address error.
  std::size_t part = 0;
  for (char c : text) {
    if (c == '.') {
      ++part;
    } else if (c >= '0' && c <= '9' && part < 4) {
      parts[part].push_back(c);
    } else {
      return "Exception: Invalid IP address: " + std::string(text);
    }
  }
  std::string bytes = "=";
  // Parts are judged in order, so the error names the first bad one; empty text fails on the first
  // part with ''.
  for (const std::string& digits : parts) {
    // Leading zeros are dropped before the length is tested, so "0000000000001" counts as one
    // digit and "000" as the value 0.
    const std::size_t firstNonZero = digits.find_first_not_of('0');
    const std::string significant =
        firstNonZero == std::string::npos ? "" : digits.substr(firstNonZero);
    // Two strings of ten digits compare as text just as they do as numbers. The bound also keeps
    // std::stoull below from overflowing.
    if (digits.empty() || significant.size() > 10 ||
        (significant.size() == 10 && significant > "2147483647")) {
      return "EConvertError: '" + digits + "' is not a valid integer value";
    }
    const uint64_t value = significant.empty() ? 0 : std::stoull(significant);
    // Only the low byte is kept: 256 gives 0 and 300 gives 44.
    bytes.push_back(static_cast<char>(value & 0xff));
  }
  return bytes;
}

// The text bin2a writes: four numbers 0 to 255 without leading zeros, single full stops.
bool IsWrittenForm(std::string_view text) {
  int parts = 0;
  std::size_t at = 0;
  while (true) {
    const std::size_t stop = text.find('.', at);
    const std::string_view digits =
        text.substr(at, stop == std::string_view::npos ? stop : stop - at);
    // At most three characters pass, which keeps std::stoi below within range.
    if (digits.empty() || digits.size() > 3 || (digits.size() > 1 && digits[0] == '0'))
      return false;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
    }
    if (std::stoi(std::string(digits)) > 255) return false;
    ++parts;
    if (stop == std::string_view::npos) break;
    at = stop + 1;
  }
  return parts == 4;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string expected = ExpectedOutcome(text);
  std::string got;
  try {
    const geodex::ByteString binary = geodex::TGeodex::a2bin(text);
    got = "=" + binary.ToStdString();
  } catch (const geodex::Exception& error) {
    got = std::string(error.ClassName()) + ": " + error.Message();
  } catch (...) {
    Fail("a2bin raised an error outside the system's kinds");
  }
  if (got != expected) Fail("a2bin gave '" + got + "' where the rules give '" + expected + "'");

  if (expected[0] == '=') {
    const std::string binary = expected.substr(1);
    const geodex::ByteString written = geodex::TGeodex::bin2a(binary);
    if (!IsWrittenForm(written.View())) Fail("bin2a wrote '" + written.ToStdString() + "'");
    if (geodex::TGeodex::a2bin(written.View()).View() != binary) {
      Fail("a2bin does not read back what bin2a wrote: " + written.ToStdString());
    }
    if (IsWrittenForm(text) && written.View() != text) {
      Fail("'" + std::string(text) + "' is in bin2a's form but comes back as '" +
           written.ToStdString() + "'");
    }
  }
  // Any 4 bytes survive the trip through text.
  if (size >= 4) {
    // The input's first four bytes serve here as a binary address, so bin2a is exercised even when
    // a2bin refuses the text.
    const std::string_view four = text.substr(0, 4);
    if (geodex::TGeodex::a2bin(geodex::TGeodex::bin2a(four).View()).View() != four) {
      Fail("4 bytes do not survive bin2a then a2bin");
    }
  }
  return 0;
}
