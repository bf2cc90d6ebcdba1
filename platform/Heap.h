// Heap storage for the system's own containers (byte strings, table storage, string cells).
// Every allocation goes through here so that running out of memory is always EOutOfMemory,
// tests can make the n-th allocation fail, and tests can count allocations on a hot path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace geodex {

// Raises EOutOfMemory when no storage can be had. GetMem(0) gives a valid unique pointer.
void* GetMem(std::size_t size);
// Resizes keeping the first min(old, new) bytes. On failure raises EOutOfMemory and leaves
// the old block as it was.
void* ReallocMem(void* block, std::size_t size);
void FreeMem(void* block) noexcept;

// Number of successful GetMem and ReallocMem calls since the process started.
uint64_t HeapAllocationCount() noexcept;

}  // namespace geodex
