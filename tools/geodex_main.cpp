// geodex: builds, checks and queries geodex databases. "geodex --help" lists the commands.
#include <string>
#include <vector>

#include "platform/FileStream.h"
#include "platform/Handle.h"
#include "platform/Program.h"
#include "platform/Terminal.h"
#include "tools/Commands.h"
#include "tools/StreamError.h"

namespace {

// ToolMain takes no parameters and returns nothing, so the arguments and the status pass through
// these two variables; main must fill gArgs before it calls RunProgram.
std::vector<std::string> gArgs;
int gStatus = 0;

// Never returns, so the callbacks below go on only after success. The exception also records
// whether the error was a closed pipe, which lets a handler tell that case from other failures.
[[noreturn]] void StreamFailed(const char* stream, int errorNumber) {
  throw geodex::tools::EStreamError(
      std::string(stream) + ": " + geodex::SystemErrorText(errorNumber),
      geodex::IsClosedPipe(errorNumber));
}

// The commands buffer what they write themselves, so each call here goes straight out.
void ToolMain() {
  geodex::tools::TToolIO io;
  io.out = [](std::string_view text) {
    // WriteHandle returns 0 on success and otherwise the error number.
    if (const int error = geodex::WriteHandle(geodex::kStdOutHandle, text)) {
      StreamFailed("standard output", error);
    }
  };
  io.err = [](std::string_view text) {
    if (const int error = geodex::WriteHandle(geodex::kStdErrHandle, text)) {
      StreamFailed("standard error", error);
    }
  };
  io.read = [](std::span<char> buffer) {
    std::size_t got = 0;
    if (const int error = geodex::ReadHandle(geodex::kStdInHandle, buffer, got)) {
      StreamFailed("standard input", error);
    }
    return got;
  };
  io.showProgress = geodex::IsTerminal(geodex::kStdErrHandle);
  gStatus = geodex::tools::RunTool(gArgs, io);
}

}  // namespace

int main(int argc, char** argv) {
  // Leaves out argv[0], the program's name.
  gArgs.assign(argv + 1, argv + argc);
  const int status = geodex::RunProgram("geodex", ToolMain);
  // A nonzero status from RunProgram wins; otherwise the one RunTool returned is used.
  return status != 0 ? status : gStatus;
}
