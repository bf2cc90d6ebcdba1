/*
 * Replaces the global operator new and delete with versions over malloc and free that number each
 * request and can make a chosen one fail. The replaced forms of new all lead to Allocate, which
 * asks NextAllocationFails before it touches malloc. A plan is kept as an absolute number in the
 * same process-wide count, shared by all threads.
 */
#include "support/AllocationFaults.h"

#include <atomic>
#include <cstdlib>
#include <new>

namespace geodex::testing {
namespace {

std::atomic<uint64_t> gCount{0};
std::atomic<int64_t> gFailAt{0};  // allocation number that fails; 0: none
std::atomic<bool> gFromThenOn{false};
std::atomic<bool> gFired{false};

// The increment gives each request its own number. With gCount at 10 and nth 3, gFailAt is 13:
// requests 11 and 12 pass, 13 fails, and 14 fails only with gFromThenOn.
bool NextAllocationFails() {
  const uint64_t number = ++gCount;
  const int64_t failAt = gFailAt.load(std::memory_order_relaxed);
  if (failAt == 0 || number < static_cast<uint64_t>(failAt)) return false;
  if (number > static_cast<uint64_t>(failAt) && !gFromThenOn.load(std::memory_order_relaxed)) {
    return false;
  }
  gFired = true;
  return true;
}

void* Allocate(std::size_t size) {
  if (NextAllocationFails()) {
    // The handler may throw its own exception; if it returns, the planned failure still stands,
    // without a retry.
    if (std::new_handler handler = std::get_new_handler()) handler();
    throw std::bad_alloc();
  }
  for (;;) {
    // malloc(0) may return null, which would look like exhaustion, so an empty request takes one
    // byte.
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (...) {
    // An exception from the new-handler ends here too; leaving a noexcept function, it would
    // terminate the process.
    return nullptr;
  }
}

}  // namespace

void FailNthAllocation(int64_t nth, bool fromThenOn) {
  gFired = false;
  gFromThenOn = fromThenOn;
  gFailAt = nth > 0 ? static_cast<int64_t>(gCount.load()) + nth : 0;
}

// gFired is kept, so AllocationFaultFired still answers after the plan is gone.
void ClearAllocationFaults() { gFailAt = 0; }

bool AllocationFaultFired() { return gFired; }

uint64_t AllocationCount() { return gCount; }

}  // namespace geodex::testing

void* operator new(std::size_t size) { return geodex::testing::Allocate(size); }
void* operator new[](std::size_t size) { return geodex::testing::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return geodex::testing::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return geodex::testing::AllocateOrNull(size);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
