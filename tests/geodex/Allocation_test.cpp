// Lookups on cached blocks must not touch the heap: this binary counts every allocation made
// through operator new (support/AllocationFaults) and through the platform's heap around a
// batch of lookups.
#include <gtest/gtest.h>

#include <random>

#include "ReaderFixture.h"
#include "platform/Heap.h"
#include "support/AllocationFaults.h"

namespace geodex::testing {
namespace {

class AllocationTest : public ModeTest {};

// Blocks of 64 records and blocks of one, short enough to live inside their byte string.
TEST_P(AllocationTest, LookupsOnCachedBlocksAllocateNothing) {
  for (const int recordsPerBlock : {64, 1}) {
    SCOPED_TRACE(std::to_string(recordsPerBlock) + " records per block");
    std::vector<TestRange> ranges;
    for (uint32_t i = 0; i < 5000; ++i) ranges.push_back({i * 800000u, i % 2 ? "DE" : "FR"});
    auto db = Open(Write(MakeDatabase(ranges, recordsPerBlock, {0xfffff000u, "--"})), GetParam());

    std::mt19937 random(7);
    std::vector<std::string> keys;
    std::vector<std::string> texts;
    for (int i = 0; i < 10000; ++i) {
      keys.push_back(Address(static_cast<uint32_t>(random())));
      texts.push_back(TGeodex::bin2a(keys.back()).ToStdString());
    }
    for (const std::string& key : keys) db->LookupBin(key);  // warm every block these touch

    const uint64_t heapBefore = HeapAllocationCount();
    const uint64_t newBefore = AllocationCount();
    std::size_t answered = 0;
    for (const std::string& key : keys)
      answered += static_cast<std::size_t>(db->LookupBin(key).Length());
    for (const std::string& text : texts)
      answered += static_cast<std::size_t>(db->Lookup(text).Length());
    EXPECT_EQ(answered, 2u * 2 * keys.size());
    EXPECT_EQ(HeapAllocationCount() - heapBefore, 0u) << "platform heap allocations";
    EXPECT_EQ(AllocationCount() - newBefore, 0u) << "operator new calls";
  }
}

INSTANTIATE_TEST_SUITE_P(BothModes, AllocationTest,
                         ::testing::Values(Mode::kDynamic, Mode::kPreload), ModeName);

}  // namespace
}  // namespace geodex::testing
