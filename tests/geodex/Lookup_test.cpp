/*
 * Runs every lookup test in both loading modes, because loading blocks on demand and preloading
 * them must give the same answers. The tests look at the code a lookup returns and at the bytes
 * LastRange holds afterwards, first on the small worked example and then on random databases,
 * where Oracle works out the answer from the plain list of ranges. Several tests depend on the
 * order of their lookups, since the last range carries over from one call to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "ReaderFixture.h"

namespace geodex::testing {
namespace {

std::string Range(uint32_t start, const char* code, uint32_t end) {
  return Address(start) + code + Address(end);
}

TEST_P(ModeTest, LastRangeFollowsTheWorkedExample) {
  auto db = Open(WriteExample(), GetParam());
  EXPECT_TRUE(db->LastRange().IsEmpty());
  struct Step {
    const char* address;
    const char* code;
    std::string lastRange;
  };
  // The order matters. The second and third steps hit the last and first address of the range
  // already held, the fourth its exclusive end, which must no longer be answered from it. The last
  // two steps do the same across a block border.
  const Step steps[] = {
      {"10.0.1.7", "BB", Range(Ip(10, 0, 1, 0), "BB", Ip(10, 0, 2, 0))},
      {"10.0.1.255", "BB", Range(Ip(10, 0, 1, 0), "BB", Ip(10, 0, 2, 0))},
      {"10.0.1.0", "BB", Range(Ip(10, 0, 1, 0), "BB", Ip(10, 0, 2, 0))},
      {"10.0.2.0", "AA", Range(Ip(10, 0, 2, 0), "AA", Ip(10, 1, 0, 0))},
      {"10.0.255.255", "AA", Range(Ip(10, 0, 2, 0), "AA", Ip(10, 1, 0, 0))},
      {"10.1.0.0", "CC", Range(Ip(10, 1, 0, 0), "CC", Ip(10, 1, 5, 0))},
  };
  for (const Step& step : steps) {
    EXPECT_EQ(db->Lookup(step.address).View(), step.code) << step.address;
    EXPECT_EQ(db->LastRange().View(), step.lastRange) << step.address;
  }
}

TEST_P(ModeTest, BlockEdges) {
  auto db = Open(WriteExample(), GetParam());
  // The first address of a block is answered from that block's first record.
  EXPECT_EQ(db->Lookup("10.1.0.0").View(), "CC");
  // The address below it is the previous block's last range, which ends where the block starts.
  EXPECT_EQ(db->Lookup("10.0.255.255").View(), "AA");
  EXPECT_EQ(db->LastRange().View(), Range(Ip(10, 0, 2, 0), "AA", Ip(10, 1, 0, 0)));
  EXPECT_EQ(db->Lookup("0.0.0.0").View(), "ZZ");
  EXPECT_EQ(db->Lookup("9.9.9.8").View(), "YY");
  EXPECT_EQ(db->Lookup("9.9.9.9").View(), "XX");
}

TEST_P(ModeTest, TheTerminalRecordAnswersTheTopAndSpendsTheLastRange) {
  auto db = Open(WriteExample(), GetParam());
  // The second pass asks again while the terminal record is already the last range. That record
  // has no successor, so LastRange is one record without an end address.
  for (int twice = 0; twice < 2; ++twice) {
    EXPECT_EQ(db->Lookup("255.255.255.255").View(), "T1");
    EXPECT_EQ(db->LastRange().View(), Record(kExampleTerminal.start, "T1"));
  }
  EXPECT_EQ(db->Lookup("200.0.0.0").View(), "T1");
  EXPECT_EQ(db->Lookup("199.255.255.255").View(), "EE");
}

TEST_P(ModeTest, AddressesBelowTheFirstRangeFailAndLeaveTheLastRange) {
  const std::vector<TestRange> ranges = {{Ip(1, 0, 0, 0), "AA"}, {Ip(2, 0, 0, 0), "BB"}};
  auto db = Open(Write(MakeDatabase(ranges, 1, {Ip(3, 0, 0, 0), "CC"})), GetParam());
  EXPECT_EQ(ErrorOf([&] { db->Lookup("0.255.255.255"); }), "Exception: Binary find failure");
  EXPECT_TRUE(db->LastRange().IsEmpty());
  EXPECT_EQ(db->Lookup("1.2.3.4").View(), "AA");
  const ByteString kept = db->LastRange();
  EXPECT_EQ(ErrorOf([&] { db->Lookup("0.0.0.0"); }), "Exception: Binary find failure");
  // The missing fourth number is reported as an empty one, whereas a bad character is reported
  // with the whole address.
  EXPECT_EQ(ErrorOf([&] { db->Lookup("1.2.3"); }),
            "EConvertError: '' is not a valid integer value");
  EXPECT_EQ(ErrorOf([&] { db->Lookup("1.2.3.x"); }), "Exception: Invalid IP address: 1.2.3.x");
  EXPECT_EQ(db->LastRange().View(), kept.View());
  EXPECT_EQ(db->Lookup("1.9.9.9").View(), "AA");
}

// The answer for every address, from the ranges alone.
std::string Oracle(const std::vector<TestRange>& ranges, const TestRange& terminal,
                   uint32_t address) {
  // The terminal start is tested first because that record is not among the ranges.
  if (address >= terminal.start) return terminal.code;
  auto after = std::upper_bound(ranges.begin(), ranges.end(), address,
                                [](uint32_t a, const TestRange& r) { return a < r.start; });
  // Stepping back is valid only if some range starts at or below the address; the caller ensures
  // this by making 0 the first start.
  return std::prev(after)->code;
}

TEST_P(ModeTest, AgreesWithTheRangesEverywhere) {
  std::mt19937 random(20261218);
  // One record per block makes every range end in the next block. With 64, the 300 ranges left
  // when no draw repeats fill four blocks and put 44 in a fifth.
  for (int recordsPerBlock : {1, 2, 7, 64}) {
    std::vector<uint32_t> starts = {0};
    for (int i = 0; i < 300; ++i) starts.push_back(static_cast<uint32_t>(random()));
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
    // The highest start becomes the terminal record and leaves the list, so every range lies below
    // it.
    const TestRange terminal{starts.back(), "ZZ"};
    starts.pop_back();
    std::vector<TestRange> ranges;
    for (uint32_t s : starts) ranges.push_back({s, {static_cast<char>('A' + random() % 26), 'x'}});
    auto db = Open(Write(MakeDatabase(ranges, recordsPerBlock, terminal)), GetParam());

    std::vector<uint32_t> probes = {0u, 0xffffffffu};
    for (const TestRange& r : ranges) {
      probes.push_back(r.start);
      // For a start of 0 the subtraction would wrap to 0xffffffff, which is already a probe.
      if (r.start) probes.push_back(r.start - 1);
    }
    for (int i = 0; i < 2000; ++i) probes.push_back(static_cast<uint32_t>(random()));
    for (uint32_t address : probes) {
      ASSERT_EQ(db->LookupBin(Address(address)).ToStdString(), Oracle(ranges, terminal, address))
          << "address " << address << ", " << recordsPerBlock << " records per block";
    }
    if (GetParam() == Mode::kDynamic) {
      db->Preload();  // midway: the same answers afterwards
      for (uint32_t address : probes) {
        ASSERT_EQ(db->LookupBin(Address(address)).ToStdString(), Oracle(ranges, terminal, address));
      }
    }
  }
}

// Text addresses in every accepted form answer as the ranges of the worked example say.
TEST_P(ModeTest, TextAddressesAnswerWithTheirRangesCode) {
  auto db = Open(WriteExample(), GetParam());
  const struct {
    const char* text;
    const char* code;
  } cases[] = {
      {"10.0.1.7", "BB"},        {"0.0.0.0", "ZZ"},   {"255.255.255.255", "T1"},
      {"10.001.5.0", "DD"},      {"266.0.0.0", "AA"}, {"9.9.9.9..", "XX"},
      {"010.002.000.000", "EE"}, {"9.9.9.8", "YY"},   {"10.0.0.255", "AA"},
  };
  for (const auto& c : cases) EXPECT_EQ(db->Lookup(c.text).View(), c.code) << c.text;
}

INSTANTIATE_TEST_SUITE_P(BothModes, ModeTest, ::testing::Values(Mode::kDynamic, Mode::kPreload),
                         ModeName);

}  // namespace
}  // namespace geodex::testing
