/*
 * Holds the shared generator; a draw through it moves the sequence on for every caller.
 */
#include "platform/Random.h"

namespace geodex {

TRandom& RunRandom() noexcept {
  static TRandom generator;
  return generator;
}

}  // namespace geodex
