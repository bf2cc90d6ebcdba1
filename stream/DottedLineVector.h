// The quick reading of a bulk lookup line (DottedLine.h) with 16-byte vector operations, for
// processors that have them: the same lines taken, the same answers, fewer instructions.
//
// The line's first 16 bytes are loaded at once; the first byte below 14 (a line end, a control
// or any byte from 0x80) ends the address, which the block reading (ReadDottedBlock,
// geodex/DottedBlock.h) then reads, as ParseStrictAddressFast does.
//
// ParseDottedLineVector has the contract of ParseDottedLine, and reads the same bytes or fewer
// (16 from the line's start, and the byte after them for a carriage return's line feed; none
// before it). It is built for the features of the address readings, whatever the build
// targets: it may only run where DottedVectorSupported() says so, from a caller built with the
// same target (GEODEX_DOTTED_TARGET), so that it is inlined there.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "geodex/DottedBlock.h"
#include "geodex/ProcessorShuffles.h"
#include "stream/DottedLine.h"

#if defined(GEODEX_SHUFFLES)
#define GEODEX_DOTTED_VECTOR 1
#define GEODEX_DOTTED_TARGET GEODEX_SHUFFLE_TARGET
#else
#define GEODEX_DOTTED_VECTOR 0
#define GEODEX_DOTTED_TARGET
#endif

namespace geodex::tools {

// Whether this processor runs ParseDottedLineVector: the check of the address readings.
inline bool DottedVectorSupported() noexcept {
#if GEODEX_DOTTED_VECTOR
  return ProcessorShuffles();
#else
  return false;
#endif
}

#if GEODEX_DOTTED_VECTOR

GEODEX_DOTTED_TARGET inline bool ParseDottedLineVector(const char* line, uint32_t& address,
                                                       std::size_t& length,
                                                       std::size_t& next) noexcept {
  const auto* at = reinterpret_cast<const unsigned char*>(line);
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  // Where the next line starts hangs on the size alone, taken as the first byte below 14 (the
  // line end, a control, or any byte from 0x80, as signed bytes): one comparison on the way from
  // one line to the next. The address is then all its bytes before it.
  const unsigned size = static_cast<unsigned>(std::countr_zero(
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(bytes, _mm_set1_epi8(14)))) |
      0x10000u));  // 16 when none ends
  // Files end their lines one way throughout, so that these branches go as foreseen.
  if (at[size < 15 ? size : 15] == '\r') {
    if (at[size + 1] != '\n') return false;
    next = size + 2;
  } else {
    if (at[size < 15 ? size : 15] != '\n') return false;
    next = size + 1;
  }
  length = size;
  return ReadDottedBlock(bytes, size, address);
}

#endif

}  // namespace geodex::tools
