// The verifier's tables of broken database files: each case a file with one fault, named
// after the check it trips, with the rule the verifier must report and the file offset where
// the fault shows. A suite is a TEST_P over TBrokenFile that calls ExpectBrokenAsStated.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>

#include "builder/Verifier.h"

namespace geodex::testing {

struct TBrokenFile {
  std::string name;
  std::string file;
  int rule;
  int64_t offset;
};

inline void PrintTo(const TBrokenFile& c, std::ostream* os) { *os << c.name; }

// For INSTANTIATE_TEST_SUITE_P: each case's test named after it.
inline std::string BrokenFileName(const ::testing::TestParamInfo<TBrokenFile>& info) {
  return info.param.name;
}

// The verifier refuses c.file under c.rule at c.offset, its message starting with both.
inline void ExpectBrokenAsStated(const TBrokenFile& c) {
  const tools::TVerifyResult result = tools::VerifyDatabase(c.file, nullptr);
  ASSERT_FALSE(result.ok);
  EXPECT_EQ(result.rule, c.rule) << result.message;
  EXPECT_EQ(result.offset, c.offset) << result.message;
  const std::string prefix =
      "offset " + std::to_string(c.offset) + ": rule " + std::to_string(c.rule) + ": ";
  EXPECT_EQ(result.message.rfind(prefix, 0), 0u) << result.message;
}

}  // namespace geodex::testing
