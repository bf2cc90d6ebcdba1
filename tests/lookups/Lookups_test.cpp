/*
 * Checks the integer-keyed tables: where a search lands, how sorting arranges equal keys, how
 * storage grows and what a failed addition leaves behind. An addition to a sorted table leaves it
 * unsorted, and a search or SetSorted(true) brings it back into order, so the tests look at item
 * order only after one of these. CountingLookup records comparisons, and a test that measures cost
 * zeroes the counter just before the step in question. The string table is then tested for
 * sharing, keeping and releasing the strings it stores.
 */
#include "lookups/Lookups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "geodex/Exceptions.h"
#include "support/AllocationFaults.h"

namespace geodex {
namespace {

// An integer-keyed table that counts what the base class asks of it.
class CountingLookup : public TCustomIntKeyLookup {
 public:
  // Counts and then defers to the base comparison, so the counter changes nothing about the order
  // or the searches under test.
  int32_t Compare(int32_t A, int32_t B) const override {
    ++compares;
    return TCustomIntKeyLookup::Compare(A, B);
  }
  // Releases nothing: the values are null or addresses inside a static array, so no item owns
  // memory.
  void FreeItems() override { ++freeItemsCalls; }
  ByteString ItemText(int32_t) const override { return ByteString(); }

  // Mutable because Compare is const and still has to count.
  mutable int compares = 0;
  int freeItemsCalls = 0;
};

// Values V1, V2, ... are the addresses of these slots.
int gValues[8];
void* V(int n) { return &gValues[n]; }

// Copies keys and values in the table's present order, so that two states can be compared whole.
std::vector<std::pair<int32_t, void*>> Items(const TCustomLookup& table) {
  std::vector<std::pair<int32_t, void*>> items;
  for (int32_t i = 0; i < table.Count(); ++i)
    items.emplace_back(table.Item(i).Key, table.Item(i).Value);
  return items;
}

TEST(Lookup, EmptyTableFindsNothingWithoutComparing) {
  CountingLookup table;
  EXPECT_EQ(table.IndexOf(1), -1);
  EXPECT_FALSE(table.Exists(1));
  EXPECT_EQ(table.Find(1), nullptr);
  EXPECT_EQ(table.compares, 0);
  EXPECT_TRUE(table.Sorted()) << "a search marks even an empty table sorted";
  table.Clear();
  // Clearing a table without items does not reach FreeItems.
  EXPECT_EQ(table.freeItemsCalls, 0);
}

TEST(Lookup, OneItemIsNeverSortedAndOtherKeysFailAtTheEnds) {
  CountingLookup table;
  table.Add(7, V(1));
  EXPECT_EQ(table.IndexOf(7), 0);
  // Drops what the first search cost, so the 3 below is made up of the two misses alone.
  table.compares = 0;
  EXPECT_EQ(table.IndexOf(6), -1);
  EXPECT_EQ(table.IndexOf(8), -1);
  EXPECT_EQ(table.compares, 3) << "below: one comparison; above: two";
}

TEST(Lookup, EqualKeysLandWhereTheProbeSequenceDoes) {
  struct Case {
    std::vector<int32_t> keys;
    int32_t key;
    int32_t index;
  };
  // The keys are added in ascending order, and each expected index is the middle of the table: (0
  // + 2) / 2 = 1 for three items, (0 + 4) / 2 = 2 for five. The search stops at the first equal
  // key it meets and does not walk back to the first of the run, which in the last case would be
  // index 1.
  const Case cases[] = {
      {{1, 1, 2}, 1, 1},
      {{5, 5, 5}, 5, 1},
      {{1, 2, 2, 2, 3}, 2, 2},
  };
  for (const Case& c : cases) {
    CountingLookup table;
    for (int32_t key : c.keys) table.Add(key, nullptr);
    EXPECT_EQ(table.IndexOf(c.key), c.index);
  }
}

TEST(Lookup, SortLeavesEqualKeysInItsOwnOrder) {
  CountingLookup table;
  // The values number the additions, which tells the three items with key 3 apart: added as V1,
  // V3, V5, they come out as V5, V1, V3. The sort is not stable, and this exact order is part of
  // what callers get.
  const int32_t keys[] = {3, 1, 3, 2, 3};
  for (int i = 0; i < 5; ++i) table.Add(keys[i], V(i + 1));
  EXPECT_EQ(table.IndexOf(3), 2);
  const std::vector<std::pair<int32_t, void*>> sorted = {
      {1, V(2)}, {2, V(4)}, {3, V(5)}, {3, V(1)}, {3, V(3)}};
  EXPECT_EQ(Items(table), sorted);
  // Index 2 is the middle of five items, so Find returns the value that the sort happened to put
  // there.
  EXPECT_EQ(table.Find(3), V(5));
  EXPECT_EQ(table.IndexOf(2), 1);
  EXPECT_EQ(table.IndexOf(4), -1);

  CountingLookup pair;
  pair.Add(2, V(1));
  pair.Add(2, V(2));
  pair.Add(1, V(3));
  pair.SetSorted(true);
  // The result equals the input with its first and last items exchanged, which turns the two items
  // with key 2 round.
  const std::vector<std::pair<int32_t, void*>> reversed = {{1, V(3)}, {2, V(2)}, {2, V(1)}};
  EXPECT_EQ(Items(pair), reversed);
}

TEST(Lookup, KeysOrderAsSignedIntegers) {
  CountingLookup table;
  for (int32_t key : {-1, 5, -7, 0}) table.Add(key, nullptr);
  table.SetSorted(true);
  std::vector<int32_t> keys;
  for (const auto& item : Items(table)) keys.push_back(item.first);
  // Compared as unsigned numbers, -7 and -1 would come after 5.
  EXPECT_EQ(keys, (std::vector<int32_t>{-7, -1, 0, 5}));
}

TEST(Lookup, LargeShuffledTableSortsAndFindsEveryKey) {
  CountingLookup table;
  // 7919 and 1000 share no factor, so each key from -500 to 499 occurs exactly once, in scattered
  // order: i = 1 gives 419, i = 2 gives 338.
  for (int32_t i = 0; i < 1000; ++i) table.Add((i * 7919) % 1000 - 500, nullptr);
  for (int32_t key = -500; key < 500; ++key) {
    const int32_t at = table.IndexOf(key);
    ASSERT_NE(at, -1) << key;
    EXPECT_EQ(table.Item(at).Key, key);
  }
  // Strictly ascending, since no key was added twice.
  for (int32_t i = 1; i < table.Count(); ++i) EXPECT_LT(table.Item(i - 1).Key, table.Item(i).Key);
}

TEST(Lookup, CapacityGrowsBySixteenThenByAQuarter) {
  CountingLookup table;
  std::vector<int32_t> capacities;
  // The last step is taken when the 304th item meets a full capacity of 303.
  for (int32_t i = 0; i < 304; ++i) {
    const int32_t before = table.Capacity();
    table.Add(i, nullptr);
    if (table.Capacity() != before) capacities.push_back(table.Capacity());
  }
  // From 80 on each step adds a quarter, rounded down: 80 + 20 = 100, 125 + 31 = 156, 303 + 75 =
  // 378. At 64 both rules give 16.
  EXPECT_EQ(capacities,
            (std::vector<int32_t>{16, 32, 48, 64, 80, 100, 125, 156, 195, 243, 303, 378}));
}

TEST(Lookup, AdditionAfterASearchCostsOneOrderCheckAndNoSort) {
  CountingLookup table;
  for (int32_t key : {1, 2, 3}) table.Add(key, V(key));
  table.IndexOf(2);
  EXPECT_TRUE(table.Sorted());
  // Key 4 belongs at the end, so the items are still in order although the flag is cleared.
  table.Add(4, V(4));
  EXPECT_FALSE(table.Sorted());
  table.compares = 0;
  table.SetSorted(true);
  // Four items have three neighbouring pairs: 1 and 2, 2 and 3, 3 and 4.
  EXPECT_EQ(table.compares, 3) << "one pass over the neighbours, no sort";
  table.compares = 0;
  EXPECT_EQ(table.IndexOf(0), -1);
  EXPECT_EQ(table.compares, 1) << "a sorted table makes no order check";
}

TEST(Lookup, GrowthFailureLeavesTheTableAsItWas) {
  CountingLookup table;
  // Sixteen items fill the first capacity exactly, so the next addition has to allocate.
  for (int32_t i = 0; i < 16; ++i) table.Add(15 - i, V(1));
  table.SetSorted(true);
  // Taken before the fault is armed, because this vector allocates too.
  const auto before = Items(table);
  {
    testing::TScopedAllocationFault fault(1);
    EXPECT_THROW(table.Add(99, V(2)), EOutOfMemory);
  }
  EXPECT_EQ(table.Count(), 16);
  EXPECT_EQ(table.Capacity(), 16);
  // A failed addition must not clear the flag either: the order did not change.
  EXPECT_TRUE(table.Sorted());
  EXPECT_EQ(Items(table), before);
  table.Add(99, V(2));
  EXPECT_EQ(table.Capacity(), 32);
}

TEST(IntToStrLookup, StoresSharesAndReturnsStrings) {
  TIntToStrLookup table;
  // Long enough to live on the heap. A string held inline has its bytes inside each object, and
  // the address comparison below would fail.
  const ByteString block(std::string(60, 'b'));
  table.AddString(12, block);
  table.AddString(-3, ByteString());
  // The explicit length carries the zero byte, at which a plain C string would end.
  table.AddString(0, ByteString("ab\0c", 4));
  const ByteString back = table.GetValue(12);
  EXPECT_EQ(back.View(), block.View());
  EXPECT_EQ(back.Data(), block.Data()) << "storing and handing out a string copies no bytes";
  // An empty value still counts as an entry.
  EXPECT_TRUE(table.Exists(-3));
  EXPECT_TRUE(table.GetValue(-3).IsEmpty());
  EXPECT_EQ(table.GetValue(0).View(), std::string_view("ab\0c", 4));
}

TEST(IntToStrLookup, ItemTextIsKeyEqualsBytes) {
  TIntToStrLookup table;
  table.AddString(-42, ByteString("DE"));
  table.AddString(7, ByteString());
  // Keys were added in ascending order, so the indexes hold whether or not the table has been
  // sorted.
  EXPECT_EQ(table.ItemText(0).View(), "-42=DE");
  EXPECT_EQ(table.ItemText(1).View(), "7=");
}

TEST(IntToStrLookup, ClearReleasesCellsAndStartsOver) {
  TIntToStrLookup table;
  for (int32_t i = 0; i < 20; ++i) table.AddString(i, ByteString(std::string(40, 'x')));
  // Shares its 40 bytes with the table's cell, so Clear may give up only the table's hold on them.
  const ByteString kept = table.GetValue(5);
  table.Clear();
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.Capacity(), 0);
  EXPECT_FALSE(table.Exists(5));
  EXPECT_EQ(kept.View(), std::string(40, 'x')) << "a value handed out outlives the table's copy";
  table.AddString(1, ByteString("a"));
  // Growth begins again at 16, not at the 32 that twenty items had needed.
  EXPECT_EQ(table.Capacity(), 16);
}

TEST(IntToStrLookup, FailedAdditionReleasesItsCell) {
  // Run under LeakSanitizer, a leaked cell fails the build's sanitizer job.
  TIntToStrLookup table;
  for (int32_t i = 0; i < 16; ++i) table.AddString(i, ByteString(std::string(30, 'x')));
  // Built before the fault is armed, so that its own allocation is not counted.
  const ByteString value(std::string(30, 'y'));
  {
    testing::TScopedAllocationFault fault(2);  // the cell allocates first, then the storage grows
    EXPECT_THROW(table.AddString(16, value), EOutOfMemory);
  }
  EXPECT_EQ(table.Count(), 16);
  EXPECT_FALSE(table.Exists(16));
}

}  // namespace
}  // namespace geodex
