/*
 * Checks the command-line parser on its own, with no command run behind it. The Parse tests
 * declare the same options, hand over the arguments as a list of strings and read values, flags
 * and positionals back from the same object. The last test feeds ParseCount a table of texts and
 * bounds.
 */
#include "cli/CommandLine.h"

#include <gtest/gtest.h>

#include <limits>

namespace geodex::tools {
namespace {

// The options of a command that has two valued options and a flag.
TCommandLine MakeLine() {
  TCommandLine line;
  line.AddValue("seed");
  line.AddValue("format");
  line.AddFlag("skip-bad-rows");
  return line;
}

TEST(CommandLine, ValuesFlagsAndPositionalsInAnyOrder) {
  TCommandLine line = MakeLine();
  std::string error;
  ASSERT_TRUE(
      line.Parse({"a.csv", "--seed", "7", "--skip-bad-rows", "--format=csv", "b.dat"}, error))
      << error;
  ASSERT_NE(line.Value("seed"), nullptr);
  EXPECT_EQ(*line.Value("seed"), "7");
  ASSERT_NE(line.Value("format"), nullptr);
  EXPECT_EQ(*line.Value("format"), "csv");
  EXPECT_TRUE(line.Flag("skip-bad-rows"));
  EXPECT_EQ(line.Positional(), (std::vector<std::string>{"a.csv", "b.dat"}));
}

// Both spellings write to one option: the 1 of --seed=1 is replaced by the 2 of --seed 2. An
// option that does not appear gives a null pointer, not an empty string.
TEST(CommandLine, AbsentOptionsAndALaterValueWinning) {
  TCommandLine line = MakeLine();
  std::string error;
  ASSERT_TRUE(line.Parse({"--seed=1", "x", "--seed", "2"}, error)) << error;
  EXPECT_EQ(*line.Value("seed"), "2");
  EXPECT_EQ(line.Value("format"), nullptr);
  EXPECT_FALSE(line.Flag("skip-bad-rows"));
  EXPECT_EQ(line.Positional(), std::vector<std::string>{"x"});
}

// The -- itself is dropped from the positionals, and the seed before it still counts.
TEST(CommandLine, DoubleDashEndsTheOptions) {
  TCommandLine line = MakeLine();
  std::string error;
  ASSERT_TRUE(line.Parse({"--seed", "3", "--", "--format", "--skip-bad-rows"}, error)) << error;
  EXPECT_EQ(*line.Value("seed"), "3");
  EXPECT_EQ(line.Value("format"), nullptr);
  EXPECT_FALSE(line.Flag("skip-bad-rows"));
  EXPECT_EQ(line.Positional(), (std::vector<std::string>{"--format", "--skip-bad-rows"}));
}

// The cases are an undeclared option, a valued option with nothing after it, and a flag given a
// value.
TEST(CommandLine, BadCommandLinesSayWhatIsWrong) {
  const struct {
    std::vector<std::string> args;
    std::string mention;
  } cases[] = {
      {{"--verbose", "db"}, "--verbose"},
      {{"db", "--seed"}, "--seed"},
      {{"--skip-bad-rows=yes"}, "skip-bad-rows"},
  };
  for (const auto& c : cases) {
    TCommandLine line = MakeLine();
    std::string error;
    EXPECT_FALSE(line.Parse(c.args, error)) << ::testing::PrintToString(c.args);
    EXPECT_NE(error.find(c.mention), std::string::npos) << error;
  }
}

TEST(CommandLine, ParseCountTakesPlainDigitsWithinBounds) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  // Read as numbers, 1e3, 0x10 and -1 would fit their bounds, so it is the notation that is
  // refused. 9223372036854775808 is one above the largest int64_t and must not wrap into range.
  const struct {
    const char* text;
    int64_t low, high;
    bool ok;
    int64_t value;
  } cases[] = {
      {"0", 0, 10, true, 0},
      {"0010", 0, 10, true, 10},
      {"9223372036854775807", 0, kMax, true, kMax},
      {"9223372036854775808", 0, kMax, false, 0},
      {"11", 0, 10, false, 0},
      {"0", 1, 10, false, 0},
      {"", 0, 10, false, 0},
      {"-1", -5, 10, false, 0},
      {"+1", 0, 10, false, 0},
      {" 1", 0, 10, false, 0},
      {"1 ", 0, 10, false, 0},
      {"1e3", 0, 10000, false, 0},
      {"0x10", 0, 100, false, 0},
  };
  for (const auto& c : cases) {
    // A failed parse must leave the output as it was; -42 is no case's expected value, so a write
    // would show.
    int64_t value = -42;
    EXPECT_EQ(ParseCount(c.text, c.low, c.high, value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.ok ? c.value : -42) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace geodex::tools
