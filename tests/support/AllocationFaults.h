// Heap faults for tests: a binary that links this replaces operator new so that the n-th
// allocation from now fails, once or from then on, as a real one does: the new-handler runs
// when one is set (a program's, which raises EOutOfMemory), otherwise std::bad_alloc is
// thrown. It also counts allocations. Storage comes from malloc and goes back to free.
#pragma once

#include <cstdint>

namespace geodex::testing {

// The nth operator new from now (1 = the next) fails; with fromThenOn every later one too.
void FailNthAllocation(int64_t nth, bool fromThenOn = false);
void ClearAllocationFaults();
// Whether the planned failure has happened.
bool AllocationFaultFired();
// operator new calls since the process started.
uint64_t AllocationCount();

// Plans a failure for its scope.
class TScopedAllocationFault {
 public:
  explicit TScopedAllocationFault(int64_t nth, bool fromThenOn = false) {
    FailNthAllocation(nth, fromThenOn);
  }
  TScopedAllocationFault(const TScopedAllocationFault&) = delete;
  TScopedAllocationFault& operator=(const TScopedAllocationFault&) = delete;
  ~TScopedAllocationFault() { ClearAllocationFaults(); }
};

}  // namespace geodex::testing
