/*
 * Checks floor lookups, which find the last record whose start is not above a key, over sorted
 * records that begin with a big-endian start. The byte search is tested on small tables worked out
 * by hand, including which records it looks at, what bytes it returns and how it fails. The two
 * table-driven searches are run on random ascending starts and must agree with std::upper_bound
 * minus one. Seeds are fixed, so a failing round comes back on the next run.
 */
#include "geodex/FloorSearch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "geodex/FloorTable.h"
#include "geodex/Geodex.h"
#include "geodex/PrefixTable.h"
#include "support/TestDatabase.h"

namespace geodex {
namespace {

using testing::Address;
using testing::Record;

// After a throw, result stays empty while looked still holds the steps taken before the failure,
// so a failed search can be checked for both its path and its message.
struct Search {
  std::vector<int64_t> looked;
  std::string result;
  std::string error;
};

Search Probe(std::string_view table, uint32_t key, int32_t recordSize) {
  Search search;
  try {
    search.result = FloorSearch(table, Address(key), recordSize, [&](int64_t i) {
                      search.looked.push_back(i);
                    }).ToStdString();
  } catch (const Exception& error) {
    search.error = error.Message();
  }
  return search;
}

// Expected lists include repeats. For 45 the search sees 30 at index 2, then 40 at 3, which is not
// above the key; it goes on from 3, sees 40 again, and stops at 50, so record 3 is the floor. An
// exact hit ends at once, as 30 does at index 2.
TEST(FloorSearch, LooksAtRecordsInTheDocumentedOrder) {
  std::string table;
  for (uint32_t start : {10u, 20u, 30u, 40u, 50u})
    table += Record(start, std::string{'c', static_cast<char>('0' + start / 10)});
  // Ten bytes are a 6-byte record plus the next record's 4-byte start, which gives the caller the
  // end of the range. The last record has nothing after it, hence 6.
  auto record = [&](std::size_t i, std::size_t n) { return table.substr(6 * i, n); };
  struct Case {
    uint32_t key;
    std::vector<int64_t> looked;
    std::string result;
  };
  const Case cases[] = {
      {35, {2, 3}, record(2, 10)},      {20, {2, 0, 1}, record(1, 10)},
      {30, {2}, record(2, 10)},         {45, {2, 3, 3, 4}, record(3, 10)},
      {50, {2, 3, 3, 4}, record(4, 6)}, {60, {2, 3, 3, 4, 4}, record(4, 6)},
  };
  for (const Case& c : cases) {
    const Search s = Probe(table, c.key, 6);
    EXPECT_EQ(s.looked, c.looked) << "key " << c.key;
    EXPECT_EQ(s.result, c.result) << "key " << c.key;
    EXPECT_EQ(s.error, "");
  }
  const Search below = Probe(table, 5, 6);
  EXPECT_EQ(below.looked, (std::vector<int64_t>{2, 0}));
  EXPECT_EQ(below.error, "Binary find failure");
}

TEST(FloorSearch, OnlyWholeRecordsTakePartAndTheTailFollowsTheLastOne) {
  // 15 bytes hold two whole records; the 3 left over are never compared but are returned after the
  // last record, since fewer than 4 bytes remain.
  std::string table = Record(10, "aa") + Record(20, "bb") + "xyz";
  EXPECT_EQ(Probe(table, 25, 6).result, Record(20, "bb") + "xyz");
  EXPECT_EQ(Probe(table, 15, 6).result, Record(10, "aa") + Address(20));
  EXPECT_EQ(Probe("12345", 0, 6).error, "Binary find failure");
  EXPECT_EQ(Probe("", 0, 6).error, "Binary find failure");
}

TEST(FloorSearch, IndexEntriesOfTwelveBytes) {
  std::string index = testing::IndexEntry(0, 0, 12) + testing::IndexEntry(100, 12, 6);
  EXPECT_EQ(TGeodex::BinaryFind(index, Address(99), 12).ToStdString(),
            index.substr(0, 12) + Address(100));
  EXPECT_EQ(TGeodex::BinaryFind(index, Address(100), 12).ToStdString(), index.substr(12));
}

TEST(FloorSearch, KeysOfOtherLengthsCompareOrdinally) {
  const uint32_t one = testing::Ip(1, 0, 0, 0);
  const uint32_t two = testing::Ip(2, 0, 0, 0);
  std::string table = Record(one, "aa") + Record(two, "bb");
  // "\x02" is a proper prefix of 2.0.0.0, so it orders before it.
  EXPECT_EQ(TGeodex::BinaryFind(table, "\x02", 6).ToStdString(), Record(one, "aa") + Address(two));
  EXPECT_EQ(TGeodex::BinaryFind(table, Address(two) + "x", 6).ToStdString(), Record(two, "bb"));
}

// The bucketed search against a plain upper_bound, on tables whose starts crowd together, spread
// over the whole address space, or both, with keys at, beside and between the starts.
TEST(FloorTable, FindsTheFloorOfEveryKeyAsASortedSearchDoes) {
  std::mt19937 random(20261218);
  for (int round = 0; round < 300; ++round) {
    std::set<uint32_t> chosen;
    const uint32_t spread = round % 4 == 0 ? 600u : (round % 4 == 1 ? 0x10000u : 0xffffffffu);
    // At most 400 distinct starts are wanted, and the narrowest spread offers 601 values, so the
    // loop below ends.
    const std::size_t n = 1 + random() % (round % 3 == 0 ? 4 : 400);
    const uint32_t base = round % 5 == 0 ? 0u : static_cast<uint32_t>(random() % 0xf0000000u);
    while (chosen.size() < n) {
      // The sum is taken in 64 bits and capped, because a 32-bit sum would wrap to small starts.
      const uint64_t start = uint64_t{base} + random() % (uint64_t{spread} + 1);
      chosen.insert(static_cast<uint32_t>(std::min<uint64_t>(start, 0xffffffffu)));
    }
    const std::vector<uint32_t> starts(chosen.begin(), chosen.end());
    std::string records;
    for (uint32_t start : starts) records += Record(start, "xx");
    TFloorTable table;
    table.Build(records.data(), static_cast<int64_t>(starts.size()), 6);
    ASSERT_EQ(table.First(), starts.front());
    std::vector<uint32_t> keys = {0xffffffffu};
    for (uint32_t start : starts) keys.insert(keys.end(), {start, start + 1, start - 1});
    for (int i = 0; i < 50; ++i)
      keys.push_back(static_cast<uint32_t>(starts.front() + random() % (uint64_t{spread} + 1)));
    for (uint32_t key : keys) {
      // Keys below the first start have no floor and are skipped; they arise from start - 1 and
      // from sums that wrap past 0xffffffff.
      if (key < starts.front()) continue;
      const auto want = std::upper_bound(starts.begin(), starts.end(), key) - starts.begin() - 1;
      ASSERT_EQ(table.Find(key), static_cast<uint32_t>(want))
          << "round " << round << ", key " << key;
    }
  }
}

// The prefix table's span holds the floor of every key, and the floor steps over it find it:
// starts on, beside and far from the edges of the /16 buckets, the first start above 0.
TEST(PrefixTable, TheSpanOfAKeyHoldsItsFloorAndTheStepsFindIt) {
  std::mt19937 random(20261219);
  for (int round = 0; round < 200; ++round) {
    std::set<uint32_t> chosen;
    const std::size_t n = 1 + random() % (round % 2 == 0 ? 8 : 3000);
    while (chosen.size() < n) {
      const uint32_t edge = static_cast<uint32_t>(random() % 4096) << 16;
      // Two rounds in three place starts at edge - 1, edge or edge + 1; for edge 0 the first wraps
      // to 0xffffffff.
      const uint32_t start = round % 3 == 0 ? static_cast<uint32_t>(random())
                                            : edge + static_cast<uint32_t>(random() % 3) - 1u;
      chosen.insert(start);
    }
    const std::vector<uint32_t> starts(chosen.begin(), chosen.end());
    std::vector<uint32_t> counts(TPrefixTable<uint32_t>::kCountSize);
    TPrefixTable<uint32_t>::Fill(counts.data(), starts.size(),
                                 [&](std::size_t i) { return starts[i]; });
    const TPrefixTable<uint32_t> table(counts.data());
    ASSERT_EQ(table.Below(TPrefixTable<uint32_t>::kBuckets), starts.size());
    std::vector<uint32_t> keys = {0u, 0xffffffffu};
    // A start of 0x0001ffff gives the key 0x00020000, whose floor may lie in the bucket before its
    // own, so the span has to reach back.
    for (uint32_t start : starts) keys.insert(keys.end(), {start, start + 1, start - 1});
    for (uint32_t key : keys) {
      const auto want = std::upper_bound(starts.begin(), starts.end(), key) - starts.begin() - 1;
      const TFloorSpan span = table.Span(key);
      const std::size_t got =
          FloorSteps(span.first, span.count, key, [&](std::size_t i) { return starts[i]; });
      if (want < 0) {
        EXPECT_GT(starts[got], key) << "key " << key;  // nothing below: the caller sees it
      } else {
        ASSERT_GE(span.count, 1u) << "key " << key;
        EXPECT_EQ(got, static_cast<std::size_t>(want)) << "round " << round << ", key " << key;
      }
    }
  }
}

}  // namespace
}  // namespace geodex
