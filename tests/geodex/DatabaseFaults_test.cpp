// The shared reader under failing reads and allocations, and the heap quiet during lookups.
// Stands alone: it replaces operator new for its whole process.
#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "geodex/Database.h"
#include "geodex/DatabaseFormat.h"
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

// Map as well: a failed allocation after the mapping unmaps it on the way out.
TEST(DatabaseFaults, EveryFailingAllocationOfOpenIsOutOfMemoryAndLeavesNothing) {
  TempDir dir;
  const std::string path = dir.File("geodex.dat");
  WriteFile(path, SomeDatabase());
  for (const bool mapped : {false, true}) {
    bool opened = false;
    for (int64_t nth = 1; !opened; ++nth) {
      SCOPED_TRACE(std::string(mapped ? "Map" : "Open") + ", allocation " + std::to_string(nth));
      ASSERT_LT(nth, 1000) << "the open never succeeded";
      TScopedAllocationFault fault(nth);
      try {
        opened = (mapped ? Database::Map(path) : Database::Open(path)) != nullptr;
        EXPECT_FALSE(AllocationFaultFired()) << "a failed allocation went unreported";
      } catch (const EOutOfMemory&) {
        EXPECT_TRUE(AllocationFaultFired());
      } catch (const std::bad_alloc&) {  // no new-handler here to turn it into EOutOfMemory
        EXPECT_TRUE(AllocationFaultFired());
      }
    }
  }
}

// Counts the bytes every file opened through it delivers.
class TCountingEnv final : public TEnvWrapper {
 public:
  TCountingEnv() : TEnvWrapper(TEnv::Default()) {}
  int64_t BytesRead() const noexcept { return FBytesRead; }
  std::unique_ptr<TReadableFile> OpenForReading(std::string_view fileName,
                                                TShareMode share) override {
    return std::make_unique<TCounted>(Target().OpenForReading(fileName, share), FBytesRead);
  }

 private:
  class TCounted final : public TReadableFile {
   public:
    TCounted(std::unique_ptr<TReadableFile> file, int64_t& count)
        : FFile(std::move(file)), FCount(count) {}
    int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
      const int32_t got = FFile->ReadAt(position, buffer, count);
      FCount += got;
      return got;
    }
    int64_t Size() const override { return FFile->Size(); }

   private:
    std::unique_ptr<TReadableFile> FFile;
    int64_t& FCount;
  };
  int64_t FBytesRead = 0;
};

// Sparse files of the largest size a database may have, whose headers do not declare it, are
// refused after a few small reads, with the rule the whole check would name first.
TEST(DatabaseFaults, AHugeFileWhoseHeadersDoNotDeclareItIsRefusedBeforeItIsRead) {
  TempDir dir;
  const std::string database = SomeDatabase();
  std::string claimsAll(8, '\0');
  format::WriteInt32(claimsAll.data(), 0x7ffffff0);  // of index: not whole entries
  std::string claimsMore = claimsAll;
  format::WriteInt32(claimsMore.data() + 4, 16);  // and of data: more than a file may hold
  const struct {
    const char* name;
    std::string front;
    int rule;
    int64_t read;
  } cases[] = {{"zeros", "", 2, 8},
               {"a database, then zeros", database, 7, 28},
               {"a header that asks for more", claimsMore, 1, 0},
               {"an index that is not whole entries", claimsAll, 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("huge.dat");
    WriteFile(path, c.front);
    std::filesystem::resize_file(path, std::uintmax_t{0x7fffffff});
    TCountingEnv env;
    try {
      Database::OpenWith(path, env);
      FAIL() << "no error";
    } catch (const EGeodexError& error) {
      EXPECT_NE(error.Message().find(": rule " + std::to_string(c.rule) + ": "), std::string::npos)
          << error.Message();
    }
    // The headers, then what they declare (for a database, its IPv4 sections), then the
    // first 4 KiB and the last 128 KiB, which tell whether it is a file of another kind.
    EXPECT_EQ(env.BytesRead(), static_cast<int64_t>(c.front.size()) + c.read + 4096 + 131072);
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
