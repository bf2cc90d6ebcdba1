// The millisecond tick counter: an unsigned 32-bit count of milliseconds on a monotonic
// clock, wrapping after about 49.7 days.
#pragma once

#include <cstdint>

namespace geodex {

uint32_t GetTickCount() noexcept;

// Milliseconds from start to end, right across one wrap of the counter.
constexpr uint32_t TicksBetween(uint32_t start, uint32_t end) noexcept { return end - start; }

}  // namespace geodex
