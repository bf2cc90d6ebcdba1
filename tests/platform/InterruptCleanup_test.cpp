/*
 * Verifies in child processes that a guarded file is deleted when a signal ends the process, and
 * is left alone once its guard has gone out of scope.
 */
#include "platform/InterruptCleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex {
namespace {

// In a child: guards file (for its scope only unless kept), then receives signalNumber.
// Returns the child's wait status.
int SignalledChild(const std::string& file, int signalNumber, bool kept) {
  // The signal is meant to kill its receiver, so a child takes it and the test process survives to
  // inspect the result.
  const pid_t child = ::fork();
  if (child == 0) {
    {
      const TRemoveOnInterrupt guard(file);
      // Raised while the guard is alive; otherwise the guard is destroyed first and the signal
      // comes after the block.
      if (kept) ::raise(signalNumber);
    }
    ::raise(signalNumber);
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(RemoveOnInterrupt, ASignalRemovesTheGuardedFileAndStillEndsTheProcess) {
  for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
    for (bool kept : {true, false}) {
      SCOPED_TRACE(std::string(::strsignal(signalNumber)) + (kept ? ", guarded" : ", released"));
      testing::TempDir dir;
      const std::string file = dir.File("scratch.tmp");
      testing::WriteFile(file, "x");
      const int status = SignalledChild(file, signalNumber, kept);
      // A child that outlived its signal would leave through _exit(0) and fail here.
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signalNumber);
      EXPECT_EQ(std::filesystem::exists(file), !kept);
    }
  }
}

}  // namespace
}  // namespace geodex
