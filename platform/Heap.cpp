#include "platform/Heap.h"

#include <cstdlib>

#include "platform/Exceptions.h"
#include "platform/Faults.h"

namespace geodex {
namespace {
uint64_t gAllocations = 0;
}

void* GetMem(std::size_t size) {
  void* block = FaultHits(FaultSite::kAlloc) ? nullptr : std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) throw EOutOfMemory();
  ++gAllocations;
  return block;
}

void* ReallocMem(void* block, std::size_t size) {
  void* moved = FaultHits(FaultSite::kAlloc) ? nullptr : std::realloc(block, size == 0 ? 1 : size);
  if (moved == nullptr) throw EOutOfMemory();
  ++gAllocations;
  return moved;
}

void FreeMem(void* block) noexcept { std::free(block); }

uint64_t HeapAllocationCount() noexcept { return gAllocations; }

}  // namespace geodex
