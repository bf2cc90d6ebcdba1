#include <gtest/gtest.h>

#include <string>

#include "app/TestRoutines.h"
#include "platform/Exceptions.h"
#include "platform/Random.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex {
namespace {

using testing::Address;
using testing::Ip;
using testing::TempDir;
using testing::TestRange;
using testing::TFaultEnv;
using testing::TFaultKind;
using testing::WriteFile;

std::string EveryByteValue(int repeats) {
  std::string bytes;
  for (int r = 0; r < repeats; ++r) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

TEST(LoadFileToString, HoldsEveryByteOfTheFile) {
  TempDir dir;
  for (const std::string& content : {std::string(), std::string("\0\1\2", 3), EveryByteValue(3)}) {
    WriteFile(dir.File("data"), content);
    EXPECT_EQ(LoadFileToString(dir.File("data")).ToStdString(), content);
  }
}

TEST(LoadFileToString, MissingFileRaisesOpenErrorNamingTheAbsolutePath) {
  TempDir dir;
  try {
    LoadFileToString(dir.File("absent.dat"));
    FAIL() << "no error";
  } catch (const EFOpenError& error) {
    EXPECT_EQ(error.Message(),
              "Cannot open file \"" + dir.File("absent.dat") + "\". No such file or directory");
  }
}

// Regression: a short read used to leave the string at the size asked for, so the test data
// gained records of zero bytes that the file never held.
TEST(LoadFileToString, KeepsOnlyTheBytesTheReadDelivered) {
  TempDir dir;
  WriteFile(dir.File("test.dat"), std::string(18, 'x'));
  TFaultEnv env;
  env.FailNth(TFaultKind::kRead, 1);
  const ByteString data = LoadFileToString(dir.File("test.dat"), env);
  EXPECT_TRUE(data.IsEmpty());
  TStringList records;
  SplitRecords(data, kTestRecordSize, records);
  EXPECT_EQ(records.Count(), 0);
}

// Every length from 0 to 6 * 4 + 5 bytes: 6k + r bytes give k records, each the bytes at 6i.
TEST(SplitRecords, CutsWholeRecordsAndDropsTheRest) {
  for (int32_t length = 0; length < 6 * 5; ++length) {
    SCOPED_TRACE(length);
    const std::string bytes = EveryByteValue(1).substr(0, static_cast<std::size_t>(length));
    TStringList records;
    SplitRecords(ByteString(bytes), 6, records);
    ASSERT_EQ(records.Count(), length / 6);
    for (int32_t i = 0; i < records.Count(); ++i) {
      EXPECT_EQ(records[i].View(), std::string_view(bytes).substr(6 * i, 6));
    }
  }
}

TEST(SplitRecords, AppendsBehindItemsAlreadyListed) {
  TStringList records;
  records.Add(ByteString("first"));
  SplitRecords(ByteString("abcdefgh"), 4, records);
  ASSERT_EQ(records.Count(), 3);
  EXPECT_EQ(records[0].View(), "first");
  EXPECT_EQ(records[1].View(), "abcd");
  EXPECT_EQ(records[2].View(), "efgh");
}

// One range per /16, so the range of the last lookup names the first two octets of the last
// address drawn. TestRandom writes its progress and time to standard output.
TEST(TestRandom, DrawsFourOctetsPerAddressFromTheRunGeneratorAcrossCalls) {
  TempDir dir;
  std::vector<TestRange> ranges;
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t b = 0; b < 256; ++b) ranges.push_back({Ip(a, b, 0, 0), "XX"});
  }
  WriteFile(dir.File("geodex.dat"),
            testing::MakeDatabase(ranges, 256, {Ip(255, 255, 255, 255), "YY"}));
  const auto db = TGeodex::Create(dir.File("geodex.dat"));

  TRandom expected;
  expected.SetState(RunRandom().State());
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    TestRandom(*db);
    uint32_t octets[4] = {};
    for (int32_t i = 0; i < kRandomLookups; ++i) {
      for (uint32_t& octet : octets) octet = expected.Next(256);
    }
    EXPECT_EQ(RunRandom().State(), expected.State());
    EXPECT_EQ(db->LastRange().Copy(0, 4).View(), Address(Ip(octets[0], octets[1], 0, 0)));
  }
}

}  // namespace
}  // namespace geodex
