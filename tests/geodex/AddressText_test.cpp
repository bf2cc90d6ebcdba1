#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "geodex/SelfTest.h"

namespace geodex {
namespace {

using namespace std::string_literals;

// One text and its outcome: either bytes is set, or kind and message are.
struct ToBinaryCase {
  std::string text;
  std::string bytes;  // expected 4 bytes, or empty when an error is expected
  std::string kind;   // expected error kind
  std::string message;
};

// A part may be as large as 2147483647 and its low byte is kept: 256 gives 0, 260 gives 4 and
// 2147483647 gives 255. Dots after the fourth part are ignored, but a fifth part is refused. A bad
// character is reported before any bad part, so 99999999999.2.3.4x is an invalid address and not a
// failed number. Texts and bytes that hold a zero byte need the s suffix, or they would end at it.
TEST(AddressText, a2bin) {
  const std::string invalid = "Invalid IP address: ";
  const std::string empty = "'' is not a valid integer value";
  const ToBinaryCase cases[] = {
      {"1.2.3.4", "\x01\x02\x03\x04", "", ""},
      {"0.0.0.0", "\0\0\0\0"s, "", ""},
      {"255.255.255.255", "\xff\xff\xff\xff", "", ""},
      {"01.002.0003.000004", "\x01\x02\x03\x04", "", ""},
      {"256.1.1.1", "\0\x01\x01\x01"s, "", ""},
      {"1.2.3.260", "\x01\x02\x03\x04", "", ""},
      {"2147483647.0.0.0", "\xff\0\0\0"s, "", ""},
      {"1.2.3.4.", "\x01\x02\x03\x04", "", ""},
      {"1.2.3.4...", "\x01\x02\x03\x04", "", ""},
      {"00000000000000000001.2.3.4", "\x01\x02\x03\x04", "", ""},
      {"2147483648.0.0.0", "", "EConvertError", "'2147483648' is not a valid integer value"},
      // Past 2^32 a part must not wrap around into range.
      {"4294967297.0.0.0", "", "EConvertError", "'4294967297' is not a valid integer value"},
      // The first failing part is the one reported: here the too large one, not the empty one.
      {"1.99999999999.3", "", "EConvertError", "'99999999999' is not a valid integer value"},
      {"1..99999999999.4", "", "EConvertError", empty},
      {"1.2.3.4.5", "", "Exception", invalid + "1.2.3.4.5"},
      {"1.2.3", "", "EConvertError", empty},
      {"", "", "EConvertError", empty},
      {"....", "", "EConvertError", empty},
      {"1..3.4", "", "EConvertError", empty},
      {".1.2.3", "", "EConvertError", empty},
      {" 1.2.3.4", "", "Exception", invalid + " 1.2.3.4"},
      {"1.2.3.4 ", "", "Exception", invalid + "1.2.3.4 "},
      {"+1.2.3.4", "", "Exception", invalid + "+1.2.3.4"},
      {"1.2.x.4", "", "Exception", invalid + "1.2.x.4"},
      {"1..3.x", "", "Exception", invalid + "1..3.x"},
      {"99999999999.2.3.4x", "", "Exception", invalid + "99999999999.2.3.4x"},
      {"1.2\0.3.4"s, "", "Exception", invalid + "1.2\0.3.4"s},
  };
  for (const ToBinaryCase& c : cases) {
    SCOPED_TRACE("text: " + c.text);
    try {
      const ByteString bin = TGeodex::a2bin(c.text);
      EXPECT_EQ(bin.View(), c.bytes);
      // Reached when nothing was thrown, so a case that expects an error fails here.
      EXPECT_TRUE(c.kind.empty()) << "expected " << c.kind;
    } catch (const Exception& error) {
      EXPECT_EQ(error.ClassName(), c.kind);
      EXPECT_EQ(error.Message(), c.message);
    }
  }
}

// Bytes count as unsigned, so c8 is 200, and a fifth byte is ignored.
TEST(AddressText, bin2a) {
  const std::pair<std::string, std::string> cases[] = {
      {"\x01\x02\x03\x04", "1.2.3.4"},         {"\0\0\0\0"s, "0.0.0.0"},
      {"\xff\xff\xff\xff", "255.255.255.255"}, {"\xc8\x0a\x00\x07"s, "200.10.0.7"},
      {"\x01\x02\x03\x04\x05", "1.2.3.4"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(TGeodex::bin2a(bytes).View(), text);
}

TEST(AddressText, RoundTripOverManyAddresses) {
  // The counter is 64 bits wide because a 32-bit one would wrap around and never pass the end.
  for (uint64_t v = 0; v <= 0xffffffffu; v += 65521) {  // a prime step visits every octet value
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    const std::string_view bin(bytes, 4);
    ASSERT_EQ(TGeodex::a2bin(TGeodex::bin2a(bin)).View(), bin) << v;
  }
}

ByteString SwappedToBinary(std::string_view text) {
  std::string b(TGeodex::a2bin(text).View());
  std::swap(b[0], b[3]);
  return ByteString(b);
}

// Wrong on purpose: a byte of 128 or more comes out negative, 200 as -56, while smaller ones are
// right. The self-test therefore has to try a high byte to catch it.
ByteString SignedToText(std::string_view binary) {
  std::string text;
  for (std::size_t i = 0; i < 4; ++i) {
    if (i != 0) text += '.';
    text += std::to_string(static_cast<signed char>(binary[i]));
  }
  return ByteString(text);
}

// Turns the outcome into one string, "passed" or the error's class and message, so that a test can
// compare it whole.
std::string SelfTestError(AddressToBinary toBinary, BinaryToAddress toText) {
  try {
    CheckAddressConversions(toBinary, toText);
  } catch (const Exception& error) {
    return std::string(error.ClassName()) + ": " + error.Message();
  }
  return "passed";
}

TEST(SelfTest, PassesOnTheRealConversionsAndCatchesWrongOnes) {
  EXPECT_EQ(SelfTestError(&TGeodex::a2bin, &TGeodex::bin2a), "passed");
  EXPECT_EQ(SelfTestError(&SwappedToBinary, &TGeodex::bin2a), "Exception: a2bin test failed");
  EXPECT_EQ(SelfTestError(&TGeodex::a2bin, &SignedToText), "Exception: bin2a test failed");
  // With both conversions wrong, a2bin is the one reported, which fixes the order of the checks.
  EXPECT_EQ(SelfTestError(&SwappedToBinary, &SignedToText), "Exception: a2bin test failed");
}

struct ProbeRun {
  int status;
  std::string out;
  std::string err;
};

// Runs the probe in the given mode and collects its exit code and both outputs. The pipe carries
// standard output alone, so standard error goes through a temporary file that each run overwrites.
ProbeRun RunProbe(const std::string& mode) {
  const std::string err = ::testing::TempDir() + "probe-stderr";
  const std::string command = std::string(STARTUP_PROBE) + " " + mode + " 2>" + err + " </dev/null";
  ProbeRun run{};
  FILE* pipe = ::popen(command.c_str(), "r");
  char buffer[256];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
    run.out.append(buffer, n);
  // Waits for the probe to end, so the error file is complete before it is read below.
  run.status = WEXITSTATUS(::pclose(pipe));
  FILE* errors = std::fopen(err.c_str(), "rb");
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, errors)) > 0;)
    run.err.append(buffer, n);
  std::fclose(errors);
  return run;
}

TEST(SelfTest, AFailingConversionStopsStartUpBeforeTheEntryRoutine) {
  const ProbeRun good = RunProbe("good");
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, "entry ran\r\n");
  EXPECT_EQ(good.err, "");

  for (const auto& [mode, message] :
       {std::pair{"bad-a2bin", "a2bin test failed"}, std::pair{"bad-bin2a", "bin2a test failed"}}) {
    const ProbeRun bad = RunProbe(mode);
    EXPECT_EQ(bad.status, 1) << mode;
    // Empty output shows that the entry routine, which prints a line in the good run, was not
    // reached.
    EXPECT_EQ(bad.out, "") << mode;
    EXPECT_NE(bad.err.find(std::string("Exception: ") + message), std::string::npos) << bad.err;
  }
}

}  // namespace
}  // namespace geodex
