// The service's events: the signals arrive through Wait, not as signals; a file renamed over
// the watched name, or written in place, is seen, other names in the folder are not; Wake
// reaches a Wait on another thread.
#include "platform/ServiceEvents.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "geodex/Exceptions.h"
#include "support/TempDir.h"

namespace geodex {
namespace {

void Write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST(ServiceEvents, SignalsComeOutOfWaitOneACall) {
  TServiceEvents events;
  ASSERT_EQ(::raise(SIGHUP), 0);  // blocked: it waits for Wait instead of ending the test
  EXPECT_EQ(events.Wait(), TServiceEvent::kReload);
  ASSERT_EQ(::raise(SIGTERM), 0);
  ASSERT_EQ(::raise(SIGHUP), 0);
  EXPECT_EQ(events.Wait(), TServiceEvent::kReload);  // lower signal numbers come out first
  EXPECT_EQ(events.Wait(), TServiceEvent::kStop);
  ASSERT_EQ(::raise(SIGINT), 0);
  EXPECT_EQ(events.Wait(), TServiceEvent::kStop);
}

TEST(ServiceEvents, TheWatchedNameReplacedOrRewrittenIsSeenOtherNamesAreNot) {
  testing::TempDir dir;
  const std::string path = dir.File("geodex.dat");
  Write(path, "old");
  TServiceEvents events;
  events.WatchFile(path);
  Write(dir.File("other.dat"), "x");                          // another name: nothing
  Write(dir.File("geodex.dat.tmp"), "new");                   // the build's temporary file: nothing
  std::filesystem::rename(dir.File("geodex.dat.tmp"), path);  // renamed over: seen
  EXPECT_EQ(events.Wait(), TServiceEvent::kFileReplaced);
  Write(path, "in place");
  EXPECT_EQ(events.Wait(), TServiceEvent::kFileReplaced);
  std::thread waker([&] { events.Wake(); });
  EXPECT_EQ(events.Wait(), TServiceEvent::kWoken);
  waker.join();
}

TEST(ServiceEvents, AFolderThatCannotBeWatchedRaises) {
  TServiceEvents events;
  EXPECT_THROW(events.WatchFile("/no/such/folder/geodex.dat"), EInOutError);
}

}  // namespace
}  // namespace geodex
