#include "app/TestRoutines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "geodex/Exceptions.h"
#include "platform/Random.h"
#include "support/FaultEnv.h"
#include "support/MemEnv.h"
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
using testing::TMemEnv;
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
      EXPECT_EQ(records[i].View(),
                std::string_view(bytes).substr(static_cast<std::size_t>(6 * i), 6));
    }
  }
}

// What the tool writes is what the test program reads, on any host byte order.
TEST(TestDataFormat, ARecordIsTheAddressFirstOctetFirstThenTheCode) {
  char record[kTestRecordSize];
  WriteTestRecord(record, Ip(1, 2, 203, 4), "AU");
  EXPECT_EQ(std::string(record, sizeof record), std::string("\x01\x02\xcb\x04"
                                                            "AU"));
  TStringList records;
  SplitRecords(ByteString(std::string_view(record, sizeof record)), kTestRecordSize, records);
  EXPECT_EQ(TGeodex::bin2a(records[0].Copy(kTestAddressOffset, kTestAddressSize)).View(),
            "1.2.203.4");
  EXPECT_EQ(records[0].Copy(kTestCodeOffset, kTestCodeSize).View(), "AU");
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

// The position of every read of its files, in order.
class TReadLog final : public TEnvWrapper {
 public:
  using TEnvWrapper::TEnvWrapper;
  std::unique_ptr<TReadableFile> OpenForReading(std::string_view fileName,
                                                TShareMode share) override {
    class TLoggedFile final : public TReadableFile {
     public:
      TLoggedFile(std::unique_ptr<TReadableFile> file, std::vector<int64_t>& log)
          : FFile(std::move(file)), FLog(log) {}
      int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
        FLog.push_back(position);
        return FFile->ReadAt(position, buffer, count);
      }
      int64_t Size() const override { return FFile->Size(); }

     private:
      std::unique_ptr<TReadableFile> FFile;
      std::vector<int64_t>& FLog;
    };
    return std::make_unique<TLoggedFile>(Target().OpenForReading(fileName, share), FPositions);
  }
  std::vector<int64_t> FPositions;
};

// Every distinct address of the walk starts a range of its own, one range to a block, so in
// dynamic mode the blocks are read in the order in which the walk first meets each address.
TEST(TestBounds, LooksUpSevenShapesOfEveryOctetValueInOrder) {
  std::vector<uint32_t> walk;
  for (uint32_t n = 0; n < 256; ++n) {
    for (const uint32_t address : {Ip(n, 0, 0, 0), Ip(n, n, 0, 0), Ip(n, n, n, 0), Ip(n, n, n, n),
                                   Ip(0, n, n, n), Ip(0, 0, n, n), Ip(0, 0, 0, n)}) {
      walk.push_back(address);
    }
  }
  ASSERT_EQ(walk.size(), 1792u);
  // 255.255.255.255 is the terminal record's start, found in the block of 255.255.255.0.
  std::set<uint32_t> distinct(walk.begin(), walk.end());
  distinct.erase(0xffffffffu);
  const std::vector<uint32_t> starts(distinct.begin(), distinct.end());
  std::vector<TestRange> ranges;
  for (uint32_t start : starts) ranges.push_back({start, "XX"});
  TMemEnv files;
  files.PutFile("/data/geodex.dat", testing::MakeDatabase(ranges, 1, {0xffffffffu, "TT"}));
  TReadLog log(files);
  const auto db = TGeodex::Create("/data/geodex.dat", log);
  log.FPositions.clear();

  TestBounds(*db);

  const int64_t dataStart = 8 + 12 * static_cast<int64_t>(starts.size());
  std::vector<uint32_t> read;
  for (int64_t position : log.FPositions) {
    read.push_back(starts[static_cast<std::size_t>((position - dataStart) / 6)]);
  }
  std::vector<uint32_t> firstMet;
  for (uint32_t address : walk) {
    if (distinct.count(address) != 0 &&
        std::find(firstMet.begin(), firstMet.end(), address) == firstMet.end()) {
      firstMet.push_back(address);
    }
  }
  EXPECT_EQ(read, firstMet);
}

}  // namespace
}  // namespace geodex
