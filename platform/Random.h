// The run's pseudo-random generator: 32-bit linear congruential, never seeded, so every run
// draws the same sequence. The state starts at 0; each draw sets
// state = state * 134775813 + 1 (mod 2^32) and gives the upper 32 bits of range * state.
#pragma once

#include <cstdint>

namespace geodex {

class TRandom {
 public:
  static constexpr uint32_t kMultiplier = 134775813u;

  // A value in 0 .. range - 1 (0 when range is 0).
  uint32_t Next(uint32_t range) noexcept {
    FState = FState * kMultiplier + 1u;
    return static_cast<uint32_t>((static_cast<uint64_t>(range) * FState) >> 32);
  }
  uint32_t State() const noexcept { return FState; }
  void SetState(uint32_t state) noexcept { FState = state; }

 private:
  uint32_t FState = 0;
};

// The one generator of the run.
TRandom& RunRandom() noexcept;
inline uint32_t Random(uint32_t range) noexcept { return RunRandom().Next(range); }

}  // namespace geodex
