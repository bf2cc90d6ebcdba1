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

// Values worked out by hand (arbitrary precision, outside C++): the state wraps modulo 2^32
// and the value is the high word of range times the new state, never a remainder.
TEST(Random, ValueIsTheHighWordOfRangeTimesTheNewState) {
  const struct {
    uint32_t state, range, value, next;
  } cases[] = {
      {0xffffffffu, 1000, 968, 4160191484u},    {0, 256, 0, 1},
      {123456789, 1, 0, 2335298922u},           {123456789, 0x7fffffffu, 1167649460, 2335298922u},
      {0x80000000u, 65536, 32768, 2147483649u}, {2884733762u, 10, 3, 1368768587u},
  };
  for (const auto& c : cases) {
    TRandom generator;
    generator.SetState(c.state);
    EXPECT_EQ(generator.Next(c.range), c.value) << c.state << " " << c.range;
    EXPECT_EQ(generator.State(), c.next) << c.state;
  }
}

TEST(Clock, ElapsedTimeAcrossAWrap) {
  EXPECT_EQ(TicksBetween(0xfffffff0u, 0x10u), 0x20u);
  EXPECT_EQ(TicksBetween(5, 5), 0u);
  const uint32_t start = GetTickCount();
  EXPECT_LT(TicksBetween(start, GetTickCount()), 1000u);
}

}  // namespace
}  // namespace geodex
