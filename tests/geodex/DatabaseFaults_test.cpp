// The shared reader under failing reads and allocations, and the heap quiet during lookups.
// Stands alone: it replaces operator new for its whole process.
#include <gtest/gtest.h>

#include <new>
#include <random>
#include <string>
#include <vector>

#include "geodex/Database.h"
#include "geodex/GeodexError.h"
#include "support/AllocationFaults.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

std::string SomeDatabase() {
  std::vector<TestRange> ranges;
  for (uint32_t i = 0; i < 5000; ++i) ranges.push_back({i * 800000u, i % 2 ? "DE" : "FR"});
  return MakeDatabase(ranges, 64, {0xfffff000u, "--"});
}

TEST(DatabaseFaults, LookupsAllocateNothing) {
  const auto db = Database::FromBytes(SomeDatabase(), "memory");
  std::mt19937 random(7);
  std::vector<uint32_t> addresses;
  std::vector<std::string> keys;
  std::vector<std::string> texts;
  for (int i = 0; i < 10000; ++i) {
    addresses.push_back(static_cast<uint32_t>(random()));
    keys.push_back(Address(addresses.back()));
    texts.push_back(std::to_string(addresses.back() >> 24) + "." +
                    std::to_string((addresses.back() >> 16) & 0xff) + "." +
                    std::to_string((addresses.back() >> 8) & 0xff) + "." +
                    std::to_string(addresses.back() & 0xff));
  }
  const uint64_t before = AllocationCount();
  std::size_t answered = 0;
  for (const uint32_t address : addresses) {
    Match match;
    answered += db->Find(address, match) ? 1u : 0u;
    answered += db->Lookup(address).View().size() / 2;
  }
  for (const std::string& key : keys) answered += db->LookupBin(key).View().size() / 2;
  for (const std::string& text : texts)
    answered += db->Lookup(std::string_view(text)).View().size() / 2;
  EXPECT_EQ(AllocationCount() - before, 0u);
  EXPECT_EQ(answered, 4 * addresses.size());
}

TEST(DatabaseFaults, EveryFailingAllocationOfOpenIsOutOfMemoryAndLeavesNothing) {
  TempDir dir;
  const std::string path = dir.File("geodex.dat");
  WriteFile(path, SomeDatabase());
  bool opened = false;
  for (int64_t nth = 1; !opened; ++nth) {
    SCOPED_TRACE(nth);
    ASSERT_LT(nth, 1000) << "Open never succeeded";
    TScopedAllocationFault fault(nth);
    try {
      opened = Database::Open(path) != nullptr;
      EXPECT_FALSE(AllocationFaultFired()) << "a failed allocation went unreported";
    } catch (const EOutOfMemory&) {
      EXPECT_TRUE(AllocationFaultFired());
    } catch (const std::bad_alloc&) {  // no new-handler here to turn it into EOutOfMemory
      EXPECT_TRUE(AllocationFaultFired());
    }
  }
}

TEST(DatabaseFaults, AReadThatFallsShortIsAnInvalidFileAndAFailedOpenAnOpenError) {
  TempDir dir;
  const std::string path = dir.File("geodex.dat");
  WriteFile(path, SomeDatabase());
  TFaultEnv env;
  env.FailNth(TFaultKind::kRead, 1);
  try {
    Database::OpenWith(path, env);
    FAIL() << "no error";
  } catch (const EGeodexError& error) {
    EXPECT_NE(error.Message().find("\"" + path + "\": only 0 of its"), std::string::npos)
        << error.Message();
  }
  env.FailNth(TFaultKind::kOpen, 1);
  EXPECT_THROW(Database::OpenWith(path, env), EFOpenError);
  env.Clear();
  EXPECT_EQ(Database::OpenWith(path, env)->Lookup(800000u).View(), "DE");
}

}  // namespace
}  // namespace geodex::testing
