#include "platform/Program.h"

#include <signal.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/Exceptions.h"

namespace geodex {
namespace {

std::vector<UnitStartup>& Startups() {
  static std::vector<UnitStartup> startups;
  return startups;
}

void WriteStdErr(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

int LastResort(const char* programName, std::string_view kind, std::string_view message) {
  try {
    StdOut().Flush();
  } catch (const Exception&) {
    // Standard output is what failed; the report below still goes out.
  }
  WriteStdErr(std::string(programName) + ": unhandled " + std::string(kind) + ": " +
              std::string(message) + "\n");
  return 1;
}

}  // namespace

bool RegisterUnitStartup(UnitStartup startup) {
  Startups().push_back(startup);
  return true;
}

int RunProgram(const char* programName, void (*entry)()) {
  // A closed pipe on standard output is then an EPIPE error on the write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  try {
    for (UnitStartup startup : Startups()) startup();
    entry();
    StdOut().Flush();
    return 0;
  } catch (const Exception& error) {
    return LastResort(programName, error.ClassName(), error.Message());
  } catch (const std::exception& error) {
    return LastResort(programName, "std::exception", error.what());
  }
}

}  // namespace geodex
