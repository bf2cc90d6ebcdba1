// geodex: builds, checks and queries geodex databases. "geodex --help" lists the commands.
#include "cli/ToolProgram.h"

int main(int argc, char** argv) { return geodex::tools::RunToolProgram(argc, argv); }
