// The builder replacing a database loses nothing: a failing write, sync or rename, a full
// disk, or a kill at any moment leaves the old file byte for byte or the complete new one,
// never a partial file; and a reader in dynamic mode keeps answering while the file is
// replaced under it again and again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/Commands.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "reliability/ReaderRun.h"
#include "support/FaultEnv.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

namespace fs = std::filesystem;

// A source table of count ranges of 256 addresses from 1.0.0.0 on; codes cycle through
// letters, shifted by variant, so that two variants answer differently.
std::string SourceText(int count, int variant) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const uint32_t first = Ip(1, 0, 0, 0) + static_cast<uint32_t>(i) * 256;
    const int letter = (i + variant) % 26;
    text += std::to_string(first) + "," + std::to_string(first + 255) + "," +
            static_cast<char>('A' + letter) + static_cast<char>('A' + (letter + 13) % 26) + "\n";
  }
  return text;
}

// What that source answers: ranges as written, "--" outside them.
std::string SourceCode(int count, int variant, uint32_t address) {
  if (address < Ip(1, 0, 0, 0) || address >= Ip(1, 0, 0, 0) + static_cast<uint32_t>(count) * 256) {
    return "--";
  }
  const int letter = (static_cast<int>((address - Ip(1, 0, 0, 0)) / 256) + variant) % 26;
  return std::string{static_cast<char>('A' + letter), static_cast<char>('A' + (letter + 13) % 26)};
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The names in folder other than the given ones: temporary files left behind.
std::vector<std::string> Strays(const fs::path& folder, const std::vector<std::string>& known) {
  std::vector<std::string> strays;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) strays.push_back(name);
  }
  return strays;
}

struct TToolRun {
  int status;
  std::string err;
};

TToolRun RunInProcess(const std::vector<std::string>& args, TEnv* env = nullptr) {
  TToolRun run{0, ""};
  tools::TToolIO io;
  io.env = env;
  io.out = [](std::string_view) {};
  io.err = [&run](std::string_view text) { run.err += text; };
  run.status = tools::RunTool(args, io);
  return run;
}

// Starts the geodex program as a child; fileSizeLimit > 0 caps the size of any file it writes.
pid_t StartTool(const std::vector<std::string>& args, const std::string& errPath,
                rlim_t fileSizeLimit = 0) {
  std::vector<std::string> argv = {GEODEX_CLI};
  argv.insert(argv.end(), args.begin(), args.end());
  const pid_t child = ::fork();
  if (child != 0) return child;
  std::vector<char*> pointers;
  for (std::string& arg : argv) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  if (::freopen(errPath.c_str(), "w", stderr) == nullptr ||
      ::freopen("/dev/null", "w", stdout) == nullptr) {
    ::_exit(125);
  }
  if (fileSizeLimit > 0) {
    // SIGXFSZ keeps its default action, which ends the process: the tool itself must turn
    // a write past the limit into an error.
    ::signal(SIGXFSZ, SIG_DFL);
    const rlimit limit{fileSizeLimit, fileSizeLimit};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ::execv(pointers[0], pointers.data());
  ::_exit(126);
}

int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class BuilderFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FSource = FDir.File("source.csv");
    FTarget = FDir.File("geodex.dat");
    WriteFile(FSource, SourceText(kRanges, 1));
    // The old database: the same ranges with other codes.
    WriteFile(FDir.File("old.csv"), SourceText(kRanges, 0));
    const TToolRun old = RunInProcess({"build", FDir.File("old.csv"), FTarget});
    ASSERT_EQ(old.status, 0) << old.err;
    fs::remove(FDir.File("old.csv"));
    FOld = ReadBytes(FTarget);
  }

  std::vector<std::string> Build() const {
    return {"build", "--records-per-block", "4", FSource, FTarget};
  }

  static constexpr int kRanges = 300;
  TempDir FDir;
  std::string FSource, FTarget, FOld;
};

// The n-th write, sync or rename failing, once and from then on, for n = 1, 2, ... until the
// build no longer reaches it.
TEST_F(BuilderFaultTest, AFailingWriteSyncOrRenameExitsWithAnErrorAndLosesNothing) {
  const TToolRun clean = RunInProcess(Build());
  ASSERT_EQ(clean.status, 0) << clean.err;
  const std::string fresh = ReadBytes(FTarget);
  ASSERT_TRUE(fresh != FOld);
  for (TFaultKind kind : {TFaultKind::kCreate, TFaultKind::kWrite, TFaultKind::kSync,
                          TFaultKind::kRead, TFaultKind::kRename}) {
    for (bool persistent : {false, true}) {
      for (int64_t n = 1;; ++n) {
        const std::string label = std::string(FaultKindName(kind)) + " #" + std::to_string(n) +
                                  (persistent ? " onwards" : " once");
        ASSERT_LT(n, 100) << label;
        WriteFile(FTarget, FOld);
        TToolRun run{0, ""};
        bool fired;
        {
          TFaultEnv env;
          env.FailNth(kind, n, persistent);
          run = RunInProcess(Build(), &env);
          fired = env.Fired(kind);
        }
        EXPECT_TRUE(Strays(FDir.Path(), {"source.csv", "geodex.dat"}).empty()) << label;
        // A read that fails where the source ends looks like its end and changes nothing.
        if (!fired || run.status == 0) {
          EXPECT_EQ(run.status, 0) << label << ": " << run.err;
          EXPECT_TRUE(ReadBytes(FTarget) == fresh) << label << ": not the new file";
          if (!fired) break;
          continue;
        }
        // Reads of the source come first: the build stops before it writes anything.
        if (run.err.find(FSource) != std::string::npos) {
          EXPECT_EQ(run.status, tools::kExitSourceError) << label << ": " << run.err;
          EXPECT_TRUE(ReadBytes(FTarget) == FOld) << label << ": the old file was not kept";
          continue;
        }
        // The source is read through the env as well: a failed read of it ends the build
        // before anything is written.
        const bool sourceRead =
            run.err.find("Cannot read \"" + ExpandFileName(FSource) + "\"") != std::string::npos;
        EXPECT_EQ(run.status, sourceRead ? tools::kExitSourceError : tools::kExitWriteError)
            << label << ": " << run.err;
        EXPECT_NE(run.err.find("Cannot "), std::string::npos) << label << ": " << run.err;
        // Only the folder's sync comes after the rename: the new file is complete by then.
        const bool afterRename =
            run.err.find("Cannot sync \"" + FDir.Path().string() + "\"") != std::string::npos;
        if (afterRename) {
          EXPECT_NE(run.err.find("was replaced, but its folder could not be synced"),
                    std::string::npos)
              << label << ": a replaced file must not be reported as the old one kept";
        }
        EXPECT_TRUE(ReadBytes(FTarget) == (afterRename ? fresh : FOld))
            << label << ": the target is not the " << (afterRename ? "new" : "old") << " file; "
            << run.err;
        EXPECT_EQ(RunInProcess({"verify", FTarget}).status, 0) << label;
      }
    }
  }
}

TEST_F(BuilderFaultTest, AFullDiskExitsWithAnErrorAndLeavesTheOldFile) {
  const std::string errPath = FDir.File("err.txt");
  WriteFile(FSource, SourceText(4000, 1));  // about 24 kB of database, past the limit
  const int status = WaitFor(StartTool(Build(), errPath, 8192));
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), tools::kExitWriteError);
  const std::string err = ReadBytes(errPath);
  EXPECT_NE(err.find("Cannot write"), std::string::npos) << err;
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_TRUE(ReadBytes(FTarget) == FOld) << "the old file changed";
  EXPECT_TRUE(Strays(FDir.Path(), {"source.csv", "geodex.dat", "err.txt"}).empty());
}

// An env that raises a signal in its own process at the n-th boundary of a call to it (before
// or after each one), so that a build can be stopped at each step by name rather than by a
// timer: right after its temporary file is created, before and after the rename, and so on.
class TSignalEnv : public TEnvWrapper {
 public:
  TSignalEnv(int signalNumber, int nth)
      : TEnvWrapper(TEnv::Default()), FSignal(signalNumber), FNth(nth) {}
  std::unique_ptr<TReadableFile> OpenForReading(std::string_view fileName,
                                                TShareMode share) override {
    Boundary();
    auto file = Target().OpenForReading(fileName, share);
    Boundary();
    return file;
  }
  std::unique_ptr<TWritableFile> CreateUnique(std::string_view pathPrefix,
                                              std::optional<uint32_t> mode) override {
    Boundary();
    auto file = Target().CreateUnique(pathPrefix, mode);
    Boundary();  // the file exists, its name not yet returned
    return file;
  }
  void Rename(std::string_view from, std::string_view to) override {
    Boundary();
    Target().Rename(from, to);
    Boundary();
  }
  void SyncFolder(std::string_view folder) override {
    Boundary();
    Target().SyncFolder(folder);
    Boundary();
  }
  TFileStatus Status(std::string_view path, bool followLinks) override {
    Boundary();
    return Target().Status(path, followLinks);
  }
  std::vector<std::string> ListFolder(std::string_view folder) override {
    Boundary();
    return Target().ListFolder(folder);
  }

 private:
  void Boundary() {
    if (++FSeen == FNth) ::raise(FSignal);
  }
  int FSignal;
  int FNth;
  int FSeen = 0;
};

// SIGTERM and SIGINT at every step of a build, one step a run: the process ends by the
// signal, the target is the old file before the rename and the new one after, and no
// temporary file is left, not even by a signal that comes just as the file is created.
TEST_F(BuilderFaultTest, AnInterruptAtEachStepOfABuildLeavesNoTemporaryFile) {
  ASSERT_EQ(RunInProcess(Build()).status, 0);
  const std::string fresh = ReadBytes(FTarget);
  for (const int signalNumber : {SIGTERM, SIGINT}) {
    int old = 0, complete = 0;
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 200) << "the build never ends";
      WriteFile(FTarget, FOld);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        TSignalEnv env(signalNumber, nth);
        const TToolRun run = RunInProcess(Build(), &env);
        ::_exit(run.status == 0 ? 0 : 100 + run.status);
      }
      const int status = WaitFor(child);
      const std::string label =
          std::string(::strsignal(signalNumber)) + " at step " + std::to_string(nth);
      if (WIFEXITED(status)) {
        // The build ran past its last step: every step has been tried.
        EXPECT_EQ(WEXITSTATUS(status), 0) << label;
        EXPECT_TRUE(ReadBytes(FTarget) == fresh) << label;
        break;
      }
      EXPECT_EQ(WTERMSIG(status), signalNumber) << label;
      const std::string now = ReadBytes(FTarget);
      EXPECT_TRUE(now == FOld || now == fresh) << label << " left " << now.size() << " bytes";
      (now == FOld ? old : complete) += 1;
      EXPECT_EQ(Strays(FDir.Path(), {"source.csv", "geodex.dat"}), std::vector<std::string>{})
          << label;
    }
    EXPECT_GT(old, 0);
    EXPECT_GT(complete, 0);
  }
}

// A build large enough to be killed in every phase: parsing, writing, reading back,
// verifying, renaming. SIGTERM and SIGINT leave no temporary file; SIGKILL may leave one,
// which the next build removes.
TEST_F(BuilderFaultTest, ABuildKilledAtAnyMomentLeavesTheOldFileOrTheNewOne) {
  constexpr int kLargeRanges = 60000;
  constexpr int kKills = 45;
  const int kSignals[] = {SIGKILL, SIGTERM, SIGINT};
  WriteFile(FSource, SourceText(kLargeRanges, 1));
  const std::string errPath = FDir.File("err.txt");
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(WaitFor(StartTool(Build(), errPath)), 0) << ReadBytes(errPath);
  const auto buildTime = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - started);
  const std::string fresh = ReadBytes(FTarget);
  std::mt19937 random(20261218);
  int old = 0, complete = 0;
  std::set<std::string> leftByKill;  // temporaries that only SIGKILL may leave
  for (int kill = 0; kill < kKills; ++kill) {
    WriteFile(FTarget, FOld);
    const auto delay = std::chrono::microseconds(
        random() % static_cast<std::mt19937::result_type>(buildTime.count() * 3 / 2 + 1));
    const int signalNumber = kSignals[kill % 3];
    const pid_t child = StartTool(Build(), errPath);
    std::this_thread::sleep_for(delay);
    ::kill(child, signalNumber);
    const int status = WaitFor(child);
    const std::string label = "kill " + std::to_string(kill) + " by " + ::strsignal(signalNumber) +
                              " after " + std::to_string(delay.count()) + " us";
    EXPECT_TRUE(WIFEXITED(status) || WTERMSIG(status) == signalNumber) << label;
    const std::string now = ReadBytes(FTarget);
    EXPECT_TRUE(now == FOld || now == fresh)  // sizes only: the bytes are too many to print
        << label << " left " << now.size() << " bytes";
    (now == FOld ? old : complete) += 1;
    for (const std::string& stray : Strays(FDir.Path(), {"source.csv", "geodex.dat", "err.txt"})) {
      EXPECT_EQ(stray.rfind("geodex.dat.tmp-", 0), 0u) << stray;  // a killed build's scratch file
      if (signalNumber == SIGKILL) {
        leftByKill.insert(stray);
      } else {
        EXPECT_TRUE(leftByKill.count(stray) != 0) << label << " left " << stray;
      }
    }
  }
  ASSERT_EQ(WaitFor(StartTool(Build(), errPath)), 0) << ReadBytes(errPath);
  EXPECT_EQ(Strays(FDir.Path(), {"source.csv", "geodex.dat", "err.txt"}),
            std::vector<std::string>{})
      << "the last build left the temporaries of killed ones";
  // The delays span the whole build; the early ones always come before the rename. How many
  // builds finish first depends on the machine's load, so that count is only recorded.
  EXPECT_GT(old, 0);
  RecordProperty("build_us", static_cast<int>(buildTime.count()));
  RecordProperty("old", old);
  RecordProperty("complete", complete);
}

TEST_F(BuilderFaultTest, ADynamicReaderSeesNoErrorWhileItsFileIsReplacedAHundredTimes) {
  constexpr int kReplacements = 100;
  const std::string errPath = FDir.File("err.txt");
  const std::string sources[2] = {FDir.File("a.csv"), FDir.File("b.csv")};
  WriteFile(sources[0], SourceText(kRanges, 0));
  WriteFile(sources[1], SourceText(kRanges, 1));
  std::vector<uint32_t> addresses;
  for (uint32_t i = 0; i < kRanges; i += 7) addresses.push_back(Ip(1, 0, 0, 0) + i * 256u + 17);
  addresses.push_back(0);
  addresses.push_back(0xffffffffu);

  auto reader = TGeodex::Create(FTarget);  // the old file: variant 0, as SetUp built it
  std::size_t next = 0;
  int64_t lookups = 0;
  auto lookUp = [&] {
    const uint32_t address = addresses[next++ % addresses.size()];
    const std::string outcome = Outcome([&] {
      EXPECT_EQ(reader->LookupBin(Address(address)).View(), SourceCode(kRanges, 0, address));
    });
    ASSERT_EQ(outcome, "") << "lookup " << lookups;
    ++lookups;
  };
  for (int replacement = 0; replacement < kReplacements; ++replacement) {
    const int variant = (replacement + 1) % 2;
    const pid_t child =
        StartTool({"build", "--records-per-block", "4", sources[variant], FTarget}, errPath);
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) lookUp();
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadBytes(errPath);
    // A reader opening the file now gets the new one whole.
    auto fresh = TGeodex::Create(FTarget);
    for (uint32_t address : addresses) {
      EXPECT_EQ(fresh->LookupBin(Address(address)).View(), SourceCode(kRanges, variant, address))
          << "replacement " << replacement;
    }
  }
  EXPECT_GT(lookups, kReplacements);
  RecordProperty("lookups", static_cast<int>(lookups));
}

}  // namespace
}  // namespace geodex::testing
