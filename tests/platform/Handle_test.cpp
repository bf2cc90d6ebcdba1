/*
 * Checks on Linux that WidenPipe enlarges a pipe without disturbing its use, and everywhere that
 * it tolerates an invalid handle.
 */
#include "platform/Handle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace geodex {
namespace {

TEST(Handle, WidenPipeGrowsAPipeUpToTheSystemsLimitAndLeavesOtherHandles) {
#ifdef F_GETPIPE_SZ
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  const int before = ::fcntl(ends[0], F_GETPIPE_SZ);
  // This 1 MiB default stands if the system's limit cannot be read. A lower limit lowers the
  // expectation below, as the smaller of the two is what the pipe must reach.
  long limit = 1 << 20;
  std::ifstream("/proc/sys/fs/pipe-max-size") >> limit;
  WidenPipe(ends[0], std::size_t{1} << 20);
  const int after = ::fcntl(ends[0], F_GETPIPE_SZ);
  EXPECT_GE(after, before);
  EXPECT_GE(after, std::min<long>(limit, 1 << 20)) << "before " << before;
  // What the pipe holds is still read as written.
  ASSERT_EQ(::write(ends[1], "1.1.1.1\n", 8), 8);
  std::string got(8, '\0');
  std::size_t count = 0;
  EXPECT_EQ(ReadHandle(ends[0], std::span<char>(got.data(), got.size()), count), 0);
  EXPECT_EQ(got.substr(0, count), "1.1.1.1\n");
  ::close(ends[0]);
  ::close(ends[1]);
#endif
  WidenPipe(-1, 1 << 20);  // no handle at all: nothing happens
}

}  // namespace
}  // namespace geodex
