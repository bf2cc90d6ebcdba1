// geodex-test as built, but with the n-th heap allocation after start-up failing (n, the
// first argument; 0 or none: no failure), for the test run's out-of-memory test. After the
// run it says on standard error whether the failure happened, or how many allocations the
// whole run made.
#include <cstdio>
#include <cstdlib>

#include "app/TestRun.h"
#include "platform/Program.h"
#include "support/AllocationFaults.h"

int main(int argc, char** argv) {
  const uint64_t before = geodex::testing::AllocationCount();
  geodex::testing::FailNthAllocation(argc > 1 ? std::atoll(argv[1]) : 0);
  const int status = geodex::RunProgram("geodex-test", geodex::TestProgramMain);
  geodex::testing::ClearAllocationFaults();
  if (geodex::testing::AllocationFaultFired()) {
    std::fputs("[the allocation failed]\n", stderr);
  } else {
    std::fprintf(stderr, "[%llu allocations]\n",
                 static_cast<unsigned long long>(geodex::testing::AllocationCount() - before));
  }
  return status;
}
