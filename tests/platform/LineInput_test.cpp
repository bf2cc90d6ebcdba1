/*
 * Feeds TLineInput real files through raw descriptors and compares the lines it hands out with
 * expected lists. LinesOf carries the splitting and long-line tests: it writes the input to a
 * temporary file, reads until ReadLine returns false, then asks once more. The failure test
 * instead opens a directory, whose open succeeds but whose read fails.
 */
#include "platform/LineInput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/Exceptions.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex {
namespace {

// Every line of input, read from a file through its handle.
std::vector<std::string> LinesOf(const std::string& input) {
  testing::TempDir dir;
  testing::WriteFile(dir.File("input"), input);
  const int handle = ::open(dir.File("input").c_str(), O_RDONLY);
  EXPECT_GE(handle, 0);
  std::vector<std::string> lines;
  {
    TLineInput in(handle);
    // Each view is copied into a string before the next ReadLine, so the result outlives the
    // reader.
    std::string_view line;
    while (in.ReadLine(line)) lines.emplace_back(line);
    EXPECT_FALSE(in.ReadLine(line)) << "the end of input stays the end";
  }
  ::close(handle);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(LineInput, SplitsAtLineFeedsAndDropsOneCarriageReturnBeforeThem) {
  // The NUL case needs explicit lengths: a string built from the bare literal would end at its
  // first NUL.
  const struct {
    const char* name;
    std::string input;
    Lines lines;
  } cases[] = {
      {"empty", "", {}},
      {"two lines", "a\nb\n", {"a", "b"}},
      {"no final line feed", "a\nb", {"a", "b"}},
      {"CR LF", "a\r\nb\r\n", {"a", "b"}},
      {"one CR dropped, not two", "a\r\r\n", {"a\r"}},
      {"CR without LF stays", "a\rb", {"a\rb"}},
      {"empty lines", "\n\r\n\n", {"", "", ""}},
      {"NUL bytes", std::string("x\0y\n\0", 5), {std::string("x\0y", 3), std::string(1, '\0')}},
  };
  for (const auto& c : cases) EXPECT_EQ(LinesOf(c.input), c.lines) << c.name;
}

// Lines longer than the read buffer, and a CR LF split across two reads of it.
TEST(LineInput, LongLinesAndLineEndsAcrossReadsArriveWhole) {
  const std::string longLine(200000, 'x');
  EXPECT_EQ(LinesOf(longLine + "\n" + "short"), (Lines{longLine, "short"}));
  // With 65535 letters the CR is at offset 65535 and the LF at 65536, either side of 64 KiB; 65536
  // letters put both just past it.
  for (const std::size_t before : {65535u, 65536u, 65537u}) {
    const std::string line(before, 'a');
    EXPECT_EQ(LinesOf(line + "\r\nb"), (Lines{line, "b"})) << before;
  }
  Lines many;
  std::string input;
  // These lines total 208890 bytes, so they too run well past 64 KiB.
  for (int i = 0; i < 20000; ++i) {
    many.push_back("line " + std::to_string(i));
    input += many.back() + "\n";
  }
  EXPECT_EQ(LinesOf(input), many);
}

TEST(LineInput, AFailedReadRaisesInOutError) {
  testing::TempDir dir;
  const int handle = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY);  // read gives EISDIR
  ASSERT_GE(handle, 0);
  TLineInput in(handle);
  std::string_view line;
  try {
    in.ReadLine(line);
    ADD_FAILURE() << "no error";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "I/O error " + std::to_string(EISDIR));
  }
  ::close(handle);
}

}  // namespace
}  // namespace geodex
