#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ByteString.h"
#include "platform/Exceptions.h"
#include "platform/Faults.h"

namespace geodex {
namespace {

TEST(Heap, FailureIsOutOfMemoryAndKeepsTheOldBlock) {
  ScopedFaults faults;
  void* block = GetMem(8);
  std::memcpy(block, "12345678", 8);
  InjectFault(FaultSite::kAlloc, 1);
  try {
    block = ReallocMem(block, 1 << 20);
    ADD_FAILURE();
  } catch (const EOutOfMemory& error) {
    EXPECT_EQ(error.Message(), "Out of memory");
    EXPECT_EQ(error.ClassName(), "EOutOfMemory");
  }
  EXPECT_EQ(std::memcmp(block, "12345678", 8), 0);
  FreeMem(block);
}

TEST(Heap, ByteStringAllocationFailureRaises) {
  ScopedFaults faults;
  InjectFault(FaultSite::kAlloc, 1);
  EXPECT_THROW(ByteString(std::string(64, 'x')), EOutOfMemory);
  EXPECT_EQ(ByteString(std::string(64, 'x')).Length(), 64);
}

}  // namespace
}  // namespace geodex
