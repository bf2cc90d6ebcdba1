// geodex-test: checks and times the lookup component against ../data/geodex.dat and
// ../data/test.dat. No arguments; exit status 0 when the run reaches its end.
#include "app/TestRun.h"
#include "platform/Program.h"

int main() { return geodex::RunProgram("geodex-test", geodex::TestProgramMain); }
