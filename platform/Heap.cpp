/*
 * Wraps the non-throwing operator new, turning a null result into EOutOfMemory and counting each
 * success in one process-wide counter.
 */
#include "platform/Heap.h"

#include <cstring>
#include <new>

#include "geodex/Exceptions.h"

namespace geodex {
namespace {
uint64_t gAllocations = 0;
}

void* GetMem(std::size_t size) {
  void* block = ::operator new(size == 0 ? 1 : size, std::nothrow);
  if (block == nullptr) throw EOutOfMemory();
  ++gAllocations;
  return block;
}

void* ReallocMem(void* block, std::size_t oldSize, std::size_t size) {
  // Comes before the old block is touched, so a throw leaves that intact.
  void* moved = GetMem(size);
  if (block != nullptr) {
    std::memcpy(moved, block, oldSize < size ? oldSize : size);
    FreeMem(block);
  }
  return moved;
}

void FreeMem(void* block) noexcept { ::operator delete(block); }

uint64_t HeapAllocationCount() noexcept { return gAllocations; }

}  // namespace geodex
