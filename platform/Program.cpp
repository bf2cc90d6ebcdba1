#include "platform/Program.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "geodex/Exceptions.h"
#include "platform/Console.h"

namespace geodex {
namespace {

// Start-ups register from static initialisers, before anything could report a failed
// allocation, so their list takes no heap storage.
constexpr int kMaxStartups = 16;
UnitStartup gStartups[kMaxStartups];
int gStartupCount = 0;

void WriteStdErr(std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t wrote = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (wrote <= 0) return;
    done += static_cast<std::size_t>(wrote);
  }
}

// Allocates nothing, so that it can report running out of memory.
int LastResort(const char* programName, std::string_view kind, std::string_view message) {
  try {
    StdOut().Flush();
  } catch (const Exception&) {
    // Standard output is what failed; the report below still goes out.
  }
  WriteStdErr(programName);
  WriteStdErr(": unhandled ");
  WriteStdErr(kind);
  WriteStdErr(": ");
  WriteStdErr(message);
  WriteStdErr("\n");
  return 1;
}

void RaiseOutOfMemory() { throw EOutOfMemory(); }

}  // namespace

// The library leaves operator new as it finds it, since other programs embed it; a program
// of this system turns every failed allocation, in its own code and in the standard
// library's, into EOutOfMemory, which its handlers report like any other error.
void RaiseOutOfMemoryOnFailedAllocations() { std::set_new_handler(RaiseOutOfMemory); }

bool RegisterUnitStartup(UnitStartup startup) {
  if (gStartupCount == kMaxStartups) {
    WriteStdErr("too many unit start-ups\n");
    std::abort();
  }
  gStartups[gStartupCount++] = startup;
  return true;
}

int RunProgram(const char* programName, void (*entry)()) {
  // A closed pipe on standard output is then an EPIPE error on the write, not a signal, and
  // a write past the file size limit (ulimit -f) an EFBIG error.
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  RaiseOutOfMemoryOnFailedAllocations();
  try {
    for (int i = 0; i < gStartupCount; ++i) gStartups[i]();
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
