/*
 * Keeps one trap per site and recomputes the shared flag when a trap is set or fires, so that
 * FaultHits takes the slow path only while some trap is live.
 */
#include "platform/Faults.h"

namespace geodex {
namespace {

struct Trap {
  int64_t countdown = 0;  // calls left before the failing one; 0 = disarmed
  bool persistent = false;
  bool tripped = false;
};

Trap gTraps[static_cast<int>(FaultSite::kCount)];

void Rearm() {
  internal::gFaultsArmed = false;
  for (const Trap& trap : gTraps) {
    if (trap.countdown > 0 || trap.tripped) internal::gFaultsArmed = true;
  }
}

}  // namespace

namespace internal {
bool gFaultsArmed = false;

bool FaultHitsSlow(FaultSite site) {
  Trap& trap = gTraps[static_cast<int>(site)];
  if (trap.tripped) return true;
  if (trap.countdown == 0) return false;
  // With nth 3, two calls leave 2 and 1 and pass; the third reaches 0 and fails. A persistent trap
  // then stays tripped.
  if (--trap.countdown > 0) return false;
  trap.tripped = trap.persistent;
  Rearm();
  return true;
}
}  // namespace internal

void InjectFault(FaultSite site, int64_t nth, bool persistent) {
  Trap& trap = gTraps[static_cast<int>(site)];
  trap = Trap{nth > 0 ? nth : 0, persistent, false};
  Rearm();
}

void ClearFaults() {
  for (Trap& trap : gTraps) trap = Trap{};
  internal::gFaultsArmed = false;
}

}  // namespace geodex
