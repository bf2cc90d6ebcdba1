// One pass of the reader over a database file in one loading mode: what Create, Preload and a
// fixed sequence of lookups did, each as an answer or as the kind and message of its error,
// and the checks that hold for every file however it is made.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "platform/FileStream.h"
#include "reliability/FileOracle.h"
#include "support/TestDatabase.h"

namespace geodex::testing {

enum class TLoadMode { kDynamic, kPreload };

// An outcome: "" for a step that returned, the code bytes for a lookup answer, or
// "!<kind>: <message>" for an error. An error of a kind outside the system's family is
// reported as "!foreign: <what>" and fails every check.
struct TReaderRun {
  std::string create;
  std::string preload;
  std::vector<std::string> lookups;  // one per address, empty when Create failed
};

inline std::string ErrorText(const Exception& error) {
  return "!" + std::string(error.ClassName()) + ": " + error.Message();
}

template <class F>
std::string Outcome(F&& step) {
  try {
    step();
  } catch (const Exception& error) {
    return ErrorText(error);
  } catch (const std::exception& error) {
    return std::string("!foreign: ") + error.what();
  }
  return "";
}

inline TReaderRun RunReader(const std::string& path, TLoadMode mode,
                            const std::vector<uint32_t>& addresses) {
  TReaderRun run;
  std::unique_ptr<TGeodex> db;
  run.create = Outcome([&] { db = TGeodex::Create(path); });
  if (db == nullptr) return run;
  if (mode == TLoadMode::kPreload) run.preload = Outcome([&] { db->Preload(); });
  for (uint32_t address : addresses) {
    std::string answer;
    const std::string error =
        Outcome([&] { answer = db->LookupBin(Address(address)).ToStdString(); });
    run.lookups.push_back(error.empty() ? answer : error);
  }
  return run;
}

inline bool IsError(const std::string& outcome) { return !outcome.empty() && outcome[0] == '!'; }

// An error that names the database file: "!<kind>: ..." with the path in its message.
inline ::testing::AssertionResult NamesTheFile(const std::string& outcome, const std::string& kind,
                                               const std::string& path) {
  if (outcome.rfind("!" + kind + ": ", 0) != 0 || outcome.find(path) == std::string::npos) {
    return ::testing::AssertionFailure()
           << "expected " << kind << " naming " << path << ", got " << outcome;
  }
  return ::testing::AssertionSuccess();
}

// The checks every file must pass in one mode: errors of the system's kinds with the file
// named, answers of two bytes that a record of the file holds, and the file free afterwards.
inline void CheckRun(const TReaderRun& run, const std::string& path, const TFileOracle& oracle,
                     const std::string& label) {
  SCOPED_TRACE(label);
  if (IsError(run.create)) {
    const bool open = run.create.rfind("!EFOpenError: ", 0) == 0;
    EXPECT_TRUE(NamesTheFile(run.create, open ? "EFOpenError" : "EGeodexError", path));
    EXPECT_FALSE(oracle.HeaderFits() && !open) << "a sound header was refused: " << run.create;
  } else {
    EXPECT_TRUE(oracle.HeaderFits()) << "Create accepted a header that does not fit the file";
  }
  if (IsError(run.preload)) {
    EXPECT_TRUE(NamesTheFile(run.preload, "EGeodexError", path));
  }
  for (const std::string& lookup : run.lookups) {
    if (IsError(lookup)) {
      if (lookup != "!Exception: Binary find failure") {
        EXPECT_TRUE(NamesTheFile(lookup, "EGeodexError", path));
      }
    } else {
      EXPECT_EQ(lookup.size(), 2u) << "answer of " << lookup.size() << " bytes";
      EXPECT_TRUE(oracle.MayAnswer(lookup)) << "answer '" << lookup << "' is no record's code";
    }
  }
  EXPECT_NO_THROW(TFileStream{path}) << "the file was left locked";
}

// Both modes over one file: each passes CheckRun, and where the file gives both modes the
// same block strings, they do the same thing at every step.
inline void CheckBothModes(const std::string& path, const std::string& bytes,
                           const std::vector<uint32_t>& addresses, const std::string& label,
                           TReaderRun* dynamic = nullptr, TReaderRun* preload = nullptr) {
  WriteFile(path, bytes);
  const TFileOracle oracle(bytes);
  const TReaderRun d = RunReader(path, TLoadMode::kDynamic, addresses);
  const TReaderRun p = RunReader(path, TLoadMode::kPreload, addresses);
  CheckRun(d, path, oracle, label + " (dynamic)");
  CheckRun(p, path, oracle, label + " (preload)");
  EXPECT_EQ(d.create, p.create) << label;
  if (oracle.ModesAgree()) {
    EXPECT_EQ(p.preload, "") << label;
    EXPECT_EQ(d.lookups, p.lookups)
        << label << ": the modes differ on a file that gives both the same blocks";
  }
  if (dynamic != nullptr) *dynamic = d;
  if (preload != nullptr) *preload = p;
}

}  // namespace geodex::testing
