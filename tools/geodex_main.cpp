// geodex: builds, checks and queries geodex databases. "geodex --help" lists the commands.
#include <string>
#include <vector>

#include "platform/Console.h"
#include "platform/LineInput.h"
#include "platform/Program.h"
#include "platform/Terminal.h"
#include "tools/Commands.h"

namespace {

std::vector<std::string> gArgs;
int gStatus = 0;

void ToolMain() {
  geodex::TTextOutput err(geodex::kStdErrHandle);
  geodex::TLineInput in(geodex::kStdInHandle);
  geodex::tools::TToolIO io;
  io.out = [](std::string_view text) { geodex::StdOut().Write(text); };
  io.err = [&err](std::string_view text) {
    geodex::StdOut().Flush();  // keeps answers and the messages about them in order
    err.Write(text);
    err.Flush();
  };
  io.readLine = [&in](std::string_view& line) { return in.ReadLine(line); };
  io.showProgress = geodex::IsTerminal(geodex::kStdErrHandle);
  gStatus = geodex::tools::RunTool(gArgs, io);
}

}  // namespace

int main(int argc, char** argv) {
  gArgs.assign(argv + 1, argv + argc);
  const int status = geodex::RunProgram("geodex", ToolMain);
  return status != 0 ? status : gStatus;
}
