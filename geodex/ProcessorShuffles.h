// Whether the byte-shuffle readings of address text (ParseIpv6Fast, ParseStrictAddressFast) may
// run: on x86-64 built with GCC or Clang, GEODEX_SHUFFLES is defined, the functions marked
// GEODEX_SHUFFLE_TARGET may use SSSE3, SSE4.1, POPCNT and BMI1, and ProcessorShuffles() says,
// found once at the first call, whether this processor has them. Elsewhere the plain readings
// read the text.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define GEODEX_SHUFFLES 1
#define GEODEX_SHUFFLE_TARGET __attribute__((target("ssse3,sse4.1,popcnt,bmi")))
#include <immintrin.h>

namespace geodex {

inline bool ProcessorShuffles() noexcept {
  static const bool shuffles = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") &&
           __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi");
  }();
  return shuffles;
}

}  // namespace geodex
#endif
