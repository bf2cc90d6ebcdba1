#include "platform/Random.h"

#include <gtest/gtest.h>

#include "platform/Clock.h"

namespace geodex {
namespace {

TEST(Random, FirstDrawsOfAnUnseededGenerator) {
  TRandom generator;
  const uint32_t expected[] = {0, 8, 220, 51, 69, 171};
  for (uint32_t value : expected) EXPECT_EQ(generator.Next(256), value);
  EXPECT_EQ(generator.State(), 2884733762u);
}

TEST(Random, ValueIsTheHighWordOfRangeTimesState) {
  TRandom generator;
  generator.SetState(0xffffffffu);
  EXPECT_EQ(generator.Next(1000), (1000ull * (0xffffffffu * 134775813u + 1u)) >> 32);
  for (int i = 0; i < 1000; ++i) EXPECT_LT(generator.Next(7), 7u);
}

TEST(Clock, ElapsedTimeAcrossAWrap) {
  EXPECT_EQ(TicksBetween(0xfffffff0u, 0x10u), 0x20u);
  EXPECT_EQ(TicksBetween(5, 5), 0u);
  const uint32_t start = GetTickCount();
  EXPECT_LT(TicksBetween(start, GetTickCount()), 1000u);
}

}  // namespace
}  // namespace geodex
