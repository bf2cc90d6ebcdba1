// Database paths that name something other than a regular file: Create must refuse each with
// EFOpenError naming the path, at once. Each attempt runs in a child process with a time
// limit, so that an open that waits forever fails the test instead of hanging the suite.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "support/TempDir.h"

namespace geodex::testing {
namespace {

enum class TChildResult { kOpenError, kOtherOutcome, kStillWaiting };

// Runs Create(path) in a child; kStillWaiting when it has not returned within the limit.
TChildResult CreateInChild(const std::string& path) {
  const pid_t child = ::fork();
  if (child == 0) {
    int status = 1;
    try {
      TGeodex::Create(path);
    } catch (const EFOpenError& error) {
      status = error.Message().find(path) != std::string::npos ? 0 : 1;
    } catch (...) {
    }
    ::_exit(status);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      return TChildResult::kStillWaiting;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? TChildResult::kOpenError
                                                       : TChildResult::kOtherOutcome;
}

TEST(FileKindTest, AFolderOrADeviceIsRefusedWithEFOpenError) {
  TempDir dir;
  const std::string folder = dir.File("folder.dat");
  std::filesystem::create_directory(folder);
  const std::string device = dir.File("device.dat");
  std::filesystem::create_symlink("/dev/zero", device);
  EXPECT_EQ(CreateInChild(folder), TChildResult::kOpenError);
  EXPECT_EQ(CreateInChild(device), TChildResult::kOpenError);
}

// Regression: open(2) of a named pipe for reading waits until some process opens it for
// writing, so a stream that opened before checking the file's kind never returned from
// Create on a pipe. Opening without waiting (O_NONBLOCK) lets the kind check refuse it.
TEST(FileKindTest, ANamedPipeIsRefusedAtOnceInsteadOfWaitingForAWriter) {
  TempDir dir;
  const std::string pipe = dir.File("pipe.dat");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  EXPECT_EQ(CreateInChild(pipe), TChildResult::kOpenError)
      << "Create on a named pipe did not raise EFOpenError at once (kStillWaiting = 2)";
}

}  // namespace
}  // namespace geodex::testing
