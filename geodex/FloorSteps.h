// The one floor search of every table that answers lookups: over starts known to ascend
// strictly, the candidates are halved by steps that move by arithmetic on a comparison, not by
// a branch, so a loop of lookups overlaps their memory reads instead of waiting on each
// mispredicted step. Every table (Database's arrays, the IPv6 table, TGeodex's floor and range
// tables, a block's records) runs this loop; only where its starts lie differs.
#pragma once

#include <cstddef>

namespace geodex {

// The place of the last start not above key among the n (n >= 1) from first: start(i) is the
// i-th, and start(first) must not be above key.
template <class Key, class StartAt>
inline std::size_t FloorSteps(std::size_t first, std::size_t n, Key key, StartAt&& start) noexcept {
#pragma GCC unroll 4
  while (n > 1) {
    const std::size_t half = n / 2;
    // Even odds, so that the compiler keeps a conditional move where the count is fixed and
    // it would unroll the steps into branches.
    first = __builtin_expect_with_probability(start(first + half) <= key, 1, 0.5) ? first + half
                                                                                  : first;
    n -= half;
  }
  return first;
}

// The same over an array of starts.
template <class Key>
inline const Key* FloorIn(const Key* base, std::size_t n, Key key) noexcept {
  return base + FloorSteps(0, n, key, [base](std::size_t i) { return base[i]; });
}

}  // namespace geodex
