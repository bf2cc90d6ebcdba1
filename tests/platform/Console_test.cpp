/*
 * Runs the text output and input over real descriptors: a pipe for what passes through, and
 * /dev/full and an invalid handle for failures. Output is held back until Flush, so write errors
 * surface there as EInOutError.
 */
#include "platform/Console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "geodex/Exceptions.h"

namespace geodex {
namespace {

// Owns both ends of a pipe. An end set to -1 is closed already, so the close methods may be called
// again and the destructor closes only what is left.
class Pipe {
 public:
  Pipe() { EXPECT_EQ(::pipe(FEnds), 0); }
  ~Pipe() {
    CloseRead();
    CloseWrite();
  }
  int Read() const { return FEnds[0]; }
  int Write() const { return FEnds[1]; }
  void CloseRead() {
    if (FEnds[0] >= 0) ::close(FEnds[0]);
    FEnds[0] = -1;
  }
  void CloseWrite() {
    if (FEnds[1] >= 0) ::close(FEnds[1]);
    FEnds[1] = -1;
  }
  std::string Drain() {
    // The read loop ends only when no writer is left; with this end open it would wait for ever.
    CloseWrite();
    std::string all;
    char buffer[256];
    for (ssize_t n; (n = ::read(FEnds[0], buffer, sizeof buffer)) > 0;)
      all.append(buffer, static_cast<std::size_t>(n));
    return all;
  }

 private:
  int FEnds[2] = {-1, -1};
};

TEST(Console, LinesEndWithCarriageReturnLineFeedAndStayBufferedUntilFlush) {
  Pipe pipe;
  ::fcntl(pipe.Read(), F_SETFL, O_NONBLOCK);
  TTextOutput out(pipe.Write());
  out.Write("Verifying ... ");
  out.WriteLine("ok");
  out.WriteLine();
  char probe;
  // The pipe is non-blocking at this point: an empty one with its writer open returns -1 at once,
  // where a blocking read would hang.
  EXPECT_EQ(::read(pipe.Read(), &probe, 1), -1) << "nothing reaches the device before a flush";
  out.Flush();
  ::fcntl(pipe.Read(), F_SETFL, 0);
  EXPECT_EQ(pipe.Drain(), "Verifying ... ok\r\n\r\n");
}

TEST(Console, FullDeviceIsDiskFull) {
  // This device refuses each write with ENOSPC.
  const int handle = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(handle, 0);
  TTextOutput out(handle);
  out.Write("x");
  try {
    out.Flush();
    ADD_FAILURE() << "a flush to /dev/full succeeded";
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "Disk full");
    EXPECT_EQ(error.ClassName(), "EInOutError");
  }
  EXPECT_NO_THROW(out.Flush()) << "the bytes that failed are dropped, not tried again";
  ::close(handle);
}

TEST(Console, OtherFailuresCarryTheirCode) {
  TTextOutput out(-1);
  out.Write("x");
  try {
    out.Flush();
    ADD_FAILURE();
  } catch (const EInOutError& error) {
    // A code without a text of its own is shown as its number.
    EXPECT_EQ(error.Message(), "I/O error " + std::to_string(EBADF));
  }
  // Needed on its own, since the try block below would also pass if nothing were thrown.
  EXPECT_THROW(RaiseInOutError(EACCES), EInOutError);
  try {
    RaiseInOutError(EACCES);
  } catch (const EInOutError& error) {
    EXPECT_EQ(error.Message(), "File access denied");
  }
}

TEST(Console, ReadLineStopsAtLineFeedOrEndOfInput) {
  Pipe pipe;
  // 5 + 2 + 6 = 13 bytes; the second line has no line end, so only the closed pipe finishes it.
  ASSERT_EQ(::write(pipe.Write(), "first\r\nsecond", 13), 13);
  pipe.CloseWrite();
  TTextInput in(pipe.Read());
  EXPECT_EQ(in.ReadLine(), "first");
  EXPECT_EQ(in.ReadLine(), "second");
  EXPECT_EQ(in.ReadLine(), "") << "end of input is no error";
}

}  // namespace
}  // namespace geodex
