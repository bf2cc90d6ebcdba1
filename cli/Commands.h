// The geodex command-line tool as a library function, so that tests run its commands in the
// same process with their own input and output. geodex_main.cpp binds it to the console.
//
//   geodex build [options] SOURCE DATABASE
//   geodex testdata [options] SOURCE TESTDATA
//   geodex verify [--source SOURCE] DATABASE
//   geodex lookup [--threads N] DATABASE [ADDRESS...]
//   geodex --version
//
// Each command's --help gives its options and exit statuses (stream/ToolIO.h).
#pragma once

#include <string>
#include <vector>

#include "stream/ToolIO.h"

namespace geodex::tools {

// args: the command line without the program name. Returns the exit status.
int RunTool(const std::vector<std::string>& args, const TToolIO& io);

// What "geodex --version" prints: the tool's version and the database formats it reads and
// writes.
std::string VersionText();

}  // namespace geodex::tools
