/*
 * Checks that running out of memory surfaces as EOutOfMemory without costing the caller data, and
 * that resizing keeps the bytes both sizes share.
 */
#include "platform/Heap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "geodex/ByteString.h"
#include "geodex/Exceptions.h"
#include "support/AllocationFaults.h"

namespace geodex {
namespace {

using testing::TScopedAllocationFault;

TEST(Heap, FailureIsOutOfMemoryAndKeepsTheOldBlock) {
  void* block = GetMem(8);
  std::memcpy(block, "12345678", 8);
  TScopedAllocationFault fault(1);
  try {
    // A throw skips the assignment, so block still points at the old eight bytes, compared and
    // freed below.
    block = ReallocMem(block, 8, 1 << 20);
    ADD_FAILURE();
  } catch (const EOutOfMemory& error) {
    EXPECT_EQ(error.Message(), "Out of memory");
    EXPECT_EQ(error.ClassName(), "EOutOfMemory");
  }
  EXPECT_EQ(std::memcmp(block, "12345678", 8), 0);
  FreeMem(block);
}

TEST(Heap, ReallocKeepsTheCommonPrefix) {
  void* block = GetMem(8);
  std::memcpy(block, "12345678", 8);
  block = ReallocMem(block, 8, 1 << 16);
  EXPECT_EQ(std::memcmp(block, "12345678", 8), 0);
  // Only three bytes may be read after this shrink, hence the shorter compare.
  block = ReallocMem(block, 1 << 16, 3);
  EXPECT_EQ(std::memcmp(block, "123", 3), 0);
  FreeMem(block);
}

TEST(Heap, ByteStringAllocationFailureRaises) {
  const std::string bytes(64, 'x');
  {
    TScopedAllocationFault fault(1);
    // The braces matter: with parentheses this statement would declare a variable named bytes
    // instead of converting the string.
    EXPECT_THROW(ByteString{bytes}, EOutOfMemory);
  }
  EXPECT_EQ(ByteString(bytes).Length(), 64);
}

// Out of memory is also the standard library's kind, for code that only knows that one.
TEST(Heap, OutOfMemoryIsABadAlloc) {
  try {
    throw EOutOfMemory();
  } catch (const std::bad_alloc& error) {
    EXPECT_STREQ(error.what(), "Out of memory");
  }
}

}  // namespace
}  // namespace geodex
