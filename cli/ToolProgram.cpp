#include "cli/ToolProgram.h"

#include <string>
#include <vector>

#include "cli/Commands.h"
#include "platform/FileStream.h"
#include "platform/Handle.h"
#include "platform/Program.h"
#include "platform/Terminal.h"
#include "stream/StreamError.h"

namespace geodex::tools {
namespace {

// RunProgram takes a plain function, so the command line and the status pass through here.
int gArgc = 0;
char** gArgv = nullptr;
int gStatus = 0;

[[noreturn]] void StreamFailed(const char* stream, int errorNumber) {
  throw EStreamError(std::string(stream) + ": " + SystemErrorText(errorNumber),
                     IsClosedPipe(errorNumber));
}

// The commands buffer what they write themselves, so each call here goes straight out.
void ToolMain() {
  const std::vector<std::string> args(gArgv + (gArgc > 0 ? 1 : 0), gArgv + gArgc);
  TToolIO io;
  io.out = [](std::string_view text) {
    if (const int error = WriteHandle(kStdOutHandle, text)) StreamFailed("standard output", error);
  };
  io.err = [](std::string_view text) {
    if (const int error = WriteHandle(kStdErrHandle, text)) StreamFailed("standard error", error);
  };
  io.read = [](std::span<char> buffer) {
    std::size_t got = 0;
    if (const int error = ReadHandle(kStdInHandle, buffer, got)) {
      StreamFailed("standard input", error);
    }
    return got;
  };
  io.showProgress = IsTerminal(kStdErrHandle);
  // Commands read standard input in blocks of 128 KiB and more (lookup, enrich, build "-").
  WidenPipe(kStdInHandle, std::size_t{1} << 20);
  gStatus = RunTool(args, io);
}

}  // namespace

int RunToolProgram(int argc, char** argv) {
  gArgc = argc;
  gArgv = argv;
  const int status = RunProgram("geodex", ToolMain);
  return status != 0 ? status : gStatus;
}

}  // namespace geodex::tools
