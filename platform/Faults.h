// Fault injection for tests: makes the n-th open, read, seek, heap allocation, write, sync or
// rename made through the platform fail, either that one call alone or that call and every later
// one. Disarmed, the check at each site is a single load of a flag.
#pragma once

#include <cstdint>

namespace geodex {

enum class FaultSite { kOpen, kRead, kSeek, kAlloc, kWrite, kSync, kRename, kCount };

// The nth call at site, counted from now (1 = the next one), fails; with persistent set,
// every call after it fails too.
void InjectFault(FaultSite site, int64_t nth, bool persistent = false);
void ClearFaults();

namespace internal {
extern bool gFaultsArmed;
bool FaultHitsSlow(FaultSite site);
}  // namespace internal

// Called by the platform at each site: true when this call is to fail.
inline bool FaultHits(FaultSite site) {
  return internal::gFaultsArmed && internal::FaultHitsSlow(site);
}

// Clears every injected fault when it goes out of scope.
class ScopedFaults {
 public:
  ScopedFaults() = default;
  ScopedFaults(const ScopedFaults&) = delete;
  ScopedFaults& operator=(const ScopedFaults&) = delete;
  ~ScopedFaults() { ClearFaults(); }
};

}  // namespace geodex
