// The geodex program: RunTool bound to the standard streams (read and written in the
// commands' own chunks, a failure of any raised as EStreamError; progress when standard error
// is a terminal)
// and run through RunProgram, so that every error, running out of memory included, ends in
// a report and an exit status. The command line is taken apart inside it for that reason.
#pragma once

namespace geodex::tools {

// argv holds argc arguments, the program name first. Returns the exit status.
int RunToolProgram(int argc, char** argv);

}  // namespace geodex::tools
