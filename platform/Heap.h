// Heap storage for the system's own containers (byte strings, table storage, string cells).
// Running out of memory is always EOutOfMemory here. The storage comes from operator new,
// so a program or a test that replaces it (to count or to fail allocations) sees these too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace geodex {

// Raises EOutOfMemory when no storage can be had. GetMem(0) gives a valid unique pointer.
void* GetMem(std::size_t size);
// Moves block (oldSize bytes) to storage of size bytes, keeping the first min(oldSize, size)
// bytes. On failure raises EOutOfMemory and leaves the old block as it was.
void* ReallocMem(void* block, std::size_t oldSize, std::size_t size);
void FreeMem(void* block) noexcept;

// Number of successful GetMem and ReallocMem calls since the process started.
uint64_t HeapAllocationCount() noexcept;

}  // namespace geodex
