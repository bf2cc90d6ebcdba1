// The geodex program with the n-th heap allocation after start failing: "probe N ARGS..." runs
// "geodex ARGS..." with n = N (0: no failure). After the run it says on standard error
// whether the failure happened.
#include <cstdio>
#include <cstdlib>

#include "cli/ToolProgram.h"
#include "support/AllocationFaults.h"

int main(int argc, char** argv) {
  if (argc < 2) return 125;
  geodex::testing::FailNthAllocation(std::atoll(argv[1]));
  argv[1] = argv[0];
  const int status = geodex::tools::RunToolProgram(argc - 1, argv + 1);
  geodex::testing::ClearAllocationFaults();
  if (geodex::testing::AllocationFaultFired()) std::fputs("[the allocation failed]\n", stderr);
  return status;
}
