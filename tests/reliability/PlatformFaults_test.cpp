// Failures from below the reader: the n-th open or read made through the env, or the n-th
// heap allocation, fails, once or from then on, for n = 1, 2, ... until the operation completes.
// Every failure must surface as an error of the kind the site gives, release what the operation
// took, and leave the object absent (Create) or usable with the right answers (Preload, a
// lookup on a cold block). And a database cut short underneath a reader in dynamic mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/TestRoutines.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "platform/FileStream.h"
#include "platform/Program.h"
#include "reliability/ReaderRun.h"
#include "support/AllocationFaults.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

// 48 ranges, 4 to a block: 12 blocks, each long enough to live on the heap.
constexpr uint32_t kStep = 0x05000000u;
constexpr int kRanges = 48;
constexpr int kPerBlock = 4;
const TestRange kTerminal{0xf8000000u, "TT"};

std::vector<TestRange> Ranges() {
  std::vector<TestRange> ranges;
  for (int i = 0; i < kRanges; ++i) {
    ranges.push_back(
        {static_cast<uint32_t>(i) * kStep,
         std::string{static_cast<char>('A' + i % 26), static_cast<char>('a' + i / 26)}});
  }
  return ranges;
}

// What the ranges answer, straight from the list.
std::string Expected(uint32_t address) {
  if (address >= kTerminal.start) return kTerminal.code;
  return Ranges()[address / kStep].code;
}

// One address in each block and the top of the space.
std::vector<uint32_t> Probes() {
  std::vector<uint32_t> probes;
  for (int i = 0; i < kRanges; i += kPerBlock)
    probes.push_back(static_cast<uint32_t>(i) * kStep + 7);
  probes.push_back(0xffffffffu);
  return probes;
}

const uint32_t kWarmAddress = 3 * kStep + 1;   // block 0
const uint32_t kColdAddress = 21 * kStep + 9;  // block 5

enum class Operation { kCreate, kPreload, kColdLookup };

// Where a fault is made: a kind of env call, or the heap.
enum class Site { kOpen, kRead, kAlloc };

const char* SiteName(Site site) {
  switch (site) {
    case Site::kOpen:
      return "open";
    case Site::kRead:
      return "read";
    case Site::kAlloc:
      return "allocation";
  }
  return "?";
}

const char* KindFor(Site site) {
  switch (site) {
    case Site::kOpen:
      return "EFOpenError";
    case Site::kAlloc:
      return "EOutOfMemory";
    case Site::kRead:
      break;
  }
  return "EGeodexError";
}

// The outcome of step, with a failing heap stopped once step has raised, so that the test's
// own bookkeeping gets storage even under a fault planned "from then on".
template <class F>
std::string OutcomeUnderFault(F&& step) {
  return Outcome([&] {
    try {
      step();
    } catch (...) {
      ClearAllocationFaults();
      throw;
    }
  });
}

// Plans the fault at site for its scope and tells whether it was met.
class TPlannedFault {
 public:
  TPlannedFault(TFaultEnv& env, Site site, int64_t nth, bool fromThenOn) : FEnv(env), FSite(site) {
    if (site == Site::kAlloc) {
      FailNthAllocation(nth, fromThenOn);
    } else {
      FEnv.FailNth(site == Site::kOpen ? TFaultKind::kOpen : TFaultKind::kRead, nth, fromThenOn);
    }
  }
  TPlannedFault(const TPlannedFault&) = delete;
  TPlannedFault& operator=(const TPlannedFault&) = delete;
  ~TPlannedFault() {
    ClearAllocationFaults();
    FEnv.Clear();
  }
  bool Fired() const {
    switch (FSite) {
      case Site::kOpen:
        return FEnv.Fired(TFaultKind::kOpen);
      case Site::kRead:
        return FEnv.Fired(TFaultKind::kRead);
      case Site::kAlloc:
        break;
    }
    return AllocationFaultFired();
  }

 private:
  TFaultEnv& FEnv;
  Site FSite;
};

class PlatformFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RaiseOutOfMemoryOnFailedAllocations();  // as the programs have it
    FPath = FDir.File("geodex.dat");
    WriteFile(FPath, MakeDatabase(Ranges(), kPerBlock, kTerminal));
  }

  void ExpectAnswers(TGeodex& db, const std::string& label) {
    for (uint32_t address : Probes()) {
      const std::string outcome = Outcome(
          [&] { EXPECT_EQ(db.LookupBin(Address(address)).View(), Expected(address)) << label; });
      EXPECT_EQ(outcome, "") << label;
    }
  }

  void ExpectAnswersForBlocks(TGeodex& db, const std::vector<uint32_t>& blocks) {
    for (uint32_t block : blocks) {
      const uint32_t address = block * kPerBlock * kStep + 5;
      EXPECT_EQ(db.LookupBin(Address(address)).View(), Expected(address)) << "block " << block;
    }
  }

  bool FileIsFree() {
    return Outcome([&] { TFileStream stream(FPath); }).empty();
  }

  // Runs the operation with the n-th call at site failing; returns the error ("" when the
  // operation completed) and whether the injected fault was used up.
  struct TAttempt {
    std::string error;
    bool faultFired;
  };

  // Runs one operation under a fault and checks what it leaves behind.
  TAttempt Attempt(Operation operation, Site site, int64_t nth, bool persistent,
                   const std::string& label) {
    std::unique_ptr<TGeodex> db;
    int32_t cachedBefore = 0;
    ByteString lastRangeBefore;
    if (operation != Operation::kCreate) {
      db = TGeodex::Create(FPath, FEnv);
      EXPECT_EQ(db->LookupBin(Address(kWarmAddress)).View(), Expected(kWarmAddress));
      cachedBefore = db->CachedBlockCount();
      lastRangeBefore = db->LastRange();
    }
    ByteString answer;
    TAttempt attempt;
    {
      TPlannedFault fault(FEnv, site, nth, persistent);
      attempt.error = OutcomeUnderFault([&] {
        switch (operation) {
          case Operation::kCreate:
            db = TGeodex::Create(FPath, FEnv);
            break;
          case Operation::kPreload:
            db->Preload();
            break;
          case Operation::kColdLookup:
            answer = db->LookupBin(Address(kColdAddress));
            break;
        }
      });
      attempt.faultFired = !persistent && fault.Fired();
    }
    if (!attempt.error.empty()) {
      const std::string kind = KindFor(site);
      EXPECT_EQ(attempt.error.rfind("!" + kind + ": ", 0), 0u) << label << ": " << attempt.error;
      if (kind != "EOutOfMemory") {
        EXPECT_TRUE(NamesTheFile(attempt.error, kind, FPath)) << label;
      }
    } else if (attempt.faultFired) {
      ADD_FAILURE() << label << ": the failing call was passed over in silence";
    }
    switch (operation) {
      case Operation::kCreate:
        if (!attempt.error.empty()) {
          EXPECT_EQ(db, nullptr) << label;
          EXPECT_TRUE(FileIsFree()) << label << ": a failed Create left the file locked";
          db = TGeodex::Create(FPath);
        }
        EXPECT_FALSE(FileIsFree()) << label << ": dynamic mode holds the file";
        ExpectAnswers(*db, label);
        break;
      case Operation::kPreload:
        if (!attempt.error.empty()) {
          EXPECT_FALSE(db->IsPreloaded()) << label << ": a failed Preload stays in dynamic mode";
          EXPECT_FALSE(FileIsFree()) << label << ": ... with the file open";
          EXPECT_GE(db->CachedBlockCount(), cachedBefore) << label;
          ExpectAnswers(*db, label + ", after the failed Preload");
          EXPECT_EQ(Outcome([&] { db->Preload(); }), "") << label << ": Preload again";
        }
        EXPECT_TRUE(db->IsPreloaded()) << label;
        EXPECT_TRUE(FileIsFree()) << label << ": preload mode closes the file";
        EXPECT_EQ(db->CachedBlockCount(), kRanges / kPerBlock) << label;
        ExpectAnswers(*db, label + ", preloaded");
        break;
      case Operation::kColdLookup:
        if (!attempt.error.empty()) {
          EXPECT_EQ(db->CachedBlockCount(), cachedBefore) << label << ": no half-read block cached";
          EXPECT_EQ(db->LastRange(), lastRangeBefore)
              << label << ": a failed lookup keeps the range";
          answer = db->LookupBin(Address(kColdAddress));
        }
        EXPECT_EQ(answer.View(), Expected(kColdAddress)) << label;
        EXPECT_EQ(db->CachedBlockCount(), cachedBefore + 1) << label;
        ExpectAnswers(*db, label);
        break;
    }
    db.reset();
    EXPECT_TRUE(FileIsFree()) << label << ": the destroyed object left the file locked";
    return attempt;
  }

  TempDir FDir;
  std::string FPath;
  TFaultEnv FEnv;
};

// For each operation and site: the n-th call failing once, for n = 1, 2, ... until the
// operation no longer reaches the n-th call; then the same n failing from then on.
TEST_F(PlatformFaultTest, EveryFailingCallSurfacesAsItsKindAndLeavesTheObjectSound) {
  constexpr int64_t kGiveUp = 1000;
  int failures = 0;
  for (Operation operation : {Operation::kCreate, Operation::kPreload, Operation::kColdLookup}) {
    for (Site site : {Site::kOpen, Site::kRead, Site::kAlloc}) {
      const std::string name = std::string(operation == Operation::kCreate    ? "Create"
                                           : operation == Operation::kPreload ? "Preload"
                                                                              : "cold lookup") +
                               ", " + SiteName(site);
      int64_t calls = 0;  // calls the operation makes at the site
      for (int64_t n = 1;; ++n) {
        ASSERT_LT(n, kGiveUp) << name << ": the operation never completes";
        const TAttempt attempt =
            Attempt(operation, site, n, false, name + " #" + std::to_string(n) + " once");
        if (attempt.error.empty() && !attempt.faultFired) {
          calls = n - 1;
          break;
        }
        ++failures;
      }
      for (int64_t n = 1; n <= calls + 1; ++n) {
        const TAttempt attempt =
            Attempt(operation, site, n, true, name + " #" + std::to_string(n) + " onwards");
        EXPECT_EQ(attempt.error.empty(), n > calls)
            << name << " #" << n << " onwards: " << attempt.error;
      }
    }
  }
  // The reader opens, reads and allocates in these operations, so faults were met.
  EXPECT_GT(failures, 8);
}

TEST_F(PlatformFaultTest, ADatabaseCutShortUnderADynamicReaderFailsTheNextBlockReadCleanly) {
  auto db = TGeodex::Create(FPath);
  ExpectAnswersForBlocks(*db, {0, 1});
  std::filesystem::resize_file(FPath, 8 + 12 * 12 + 6 * kPerBlock * 3 + 6);  // blocks 0 to 2 remain
  EXPECT_EQ(db->LookupBin(Address(2 * kPerBlock * kStep)).View(), Expected(2 * kPerBlock * kStep))
      << "a block the file still holds whole";
  const uint32_t gone = 7 * kPerBlock * kStep + 3;
  const std::string error = Outcome([&] { db->LookupBin(Address(gone)); });
  EXPECT_TRUE(NamesTheFile(error, "EGeodexError", FPath));
  EXPECT_NE(error.find("reaches past the end of the file"), std::string::npos) << error;
  EXPECT_EQ(db->CachedBlockCount(), 3);
  std::filesystem::resize_file(FPath, 0);
  ExpectAnswersForBlocks(*db, {0, 1, 2});  // cached blocks need no file
  EXPECT_TRUE(NamesTheFile(Outcome([&] { db->LookupBin(Address(gone)); }), "EGeodexError", FPath));
  const std::string preload = Outcome([&] { db->Preload(); });
  EXPECT_TRUE(NamesTheFile(preload, "EGeodexError", FPath));
  EXPECT_FALSE(db->IsPreloaded());
  EXPECT_EQ(db->CachedBlockCount(), 3);
  db.reset();
  EXPECT_TRUE(FileIsFree());
}

// Loading the test data file: a failed open or allocation raises its kind and leaves the file
// free; a failed read gives the bytes that arrived, a prefix of the file, never other bytes.
TEST_F(PlatformFaultTest, LoadingTestDataUnderFaultsRaisesItsKindOrGivesAPrefix) {
  std::string file;
  for (int i = 0; i < 20000; ++i) file += Address(static_cast<uint32_t>(i) * 7919u) + "AB";
  const std::string path = FDir.File("test.dat");
  WriteFile(path, file);
  for (Site site : {Site::kOpen, Site::kRead, Site::kAlloc}) {
    for (bool persistent : {false, true}) {
      for (int64_t n = 1;; ++n) {
        const std::string label = std::string(SiteName(site)) + " #" + std::to_string(n) +
                                  (persistent ? " onwards" : " once");
        ASSERT_LT(n, 100) << label;
        ByteString loaded;
        std::string error;
        bool fired;
        {
          TPlannedFault fault(FEnv, site, n, persistent);
          error = OutcomeUnderFault([&] { loaded = LoadFileToString(path, FEnv); });
          fired = fault.Fired();
        }
        EXPECT_TRUE(Outcome([&] { TFileStream stream(path); }).empty()) << label << ": left locked";
        if (!fired) {
          EXPECT_EQ(error, "") << label;
          EXPECT_TRUE(loaded.View() == file) << label;
          break;
        }
        if (site == Site::kRead) {
          EXPECT_EQ(error, "") << label;
          EXPECT_TRUE(file.compare(0, loaded.View().size(), loaded.View()) == 0 &&
                      loaded.Length() < static_cast<int32_t>(file.size()))
              << label << ": " << loaded.Length() << " bytes, not a short prefix of the file";
        } else {
          EXPECT_EQ(error.rfind(std::string("!") + KindFor(site) + ": ", 0), 0u)
              << label << ": " << error;
        }
      }
    }
  }
}

}  // namespace
}  // namespace geodex::testing
