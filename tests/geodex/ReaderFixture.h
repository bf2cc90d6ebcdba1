// Test databases on disk and the two loading modes, for the reader and lookup tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {

enum class Mode { kDynamic, kPreload };

inline std::string ModeName(const ::testing::TestParamInfo<Mode>& info) {
  return info.param == Mode::kDynamic ? "Dynamic" : "Preload";
}

// The worked example: a block 10.0.0.0 AA, 10.0.1.0 BB, 10.0.2.0 AA whose successor is the
// next block's first record 10.1.0.0 CC, followed there by 10.1.5.0 DD.
inline std::vector<TestRange> ExampleRanges() {
  return {{Ip(0, 0, 0, 0), "ZZ"},  {Ip(9, 0, 0, 0), "YY"},  {Ip(9, 9, 9, 9), "XX"},
          {Ip(10, 0, 0, 0), "AA"}, {Ip(10, 0, 1, 0), "BB"}, {Ip(10, 0, 2, 0), "AA"},
          {Ip(10, 1, 0, 0), "CC"}, {Ip(10, 1, 5, 0), "DD"}, {Ip(10, 2, 0, 0), "EE"}};
}
inline const TestRange kExampleTerminal{Ip(200, 0, 0, 0), "T1"};

class DatabaseTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& bytes, const std::string& name = "geodex.dat") {
    const std::string path = FDir.File(name);
    WriteFile(path, bytes);
    return path;
  }
  std::string WriteExample() { return Write(MakeDatabase(ExampleRanges(), 3, kExampleTerminal)); }
  std::unique_ptr<TGeodex> Open(const std::string& path, Mode mode) {
    auto db = TGeodex::Create(path);
    if (mode == Mode::kPreload) db->Preload();
    return db;
  }
  TempDir FDir;
};

class ModeTest : public DatabaseTest, public ::testing::WithParamInterface<Mode> {};

// The kind and message of what f raises, or "" when it returns.
template <class F>
std::string ErrorOf(F&& f) {
  try {
    f();
  } catch (const Exception& error) {
    return std::string(error.ClassName()) + ": " + error.Message();
  }
  return "";
}

}  // namespace geodex::testing
