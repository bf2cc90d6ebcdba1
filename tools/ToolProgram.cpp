#include "tools/ToolProgram.h"

#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/LineInput.h"
#include "platform/Program.h"
#include "platform/Terminal.h"
#include "tools/Commands.h"

namespace geodex::tools {
namespace {

// RunProgram takes a plain function, so the command line and the status pass through here.
int gArgc = 0;
char** gArgv = nullptr;
int gStatus = 0;

void ToolMain() {
  const std::vector<std::string> args(gArgv + (gArgc > 0 ? 1 : 0), gArgv + gArgc);
  TTextOutput err(kStdErrHandle);
  TLineInput in(kStdInHandle);
  TToolIO io;
  io.out = [](std::string_view text) { StdOut().Write(text); };
  io.err = [&err](std::string_view text) {
    StdOut().Flush();  // keeps answers and the messages about them in order
    err.Write(text);
    err.Flush();
  };
  io.readLine = [&in](std::string_view& line) { return in.ReadLine(line); };
  io.showProgress = IsTerminal(kStdErrHandle);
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
