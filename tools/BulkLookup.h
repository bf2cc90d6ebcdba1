// Bulk lookup: the engine of "geodex lookup". Answers addresses, one a line, as
// "address<TAB>code" lines in input order, with the address as given.
//
// Input is read in large chunks of whole lines (LineChunker.h) and output goes out one chunk
// at a time; a line costs no allocation. With threads above 1, that many chunks are answered
// at once, each by its own thread, and written out in input order. Each line is trimmed of
// spaces, tabs and carriage returns; blank lines are passed over. A line that is not a dotted
// address (four decimal parts from 0 to 255, one to three digits each), a line longer than
// kMaxLookupLine bytes, and an address that no range holds are each reported on standard
// error as "geodex lookup: line N: ..." in their place among the answers, quoting at most a
// short prefix of the line (Quote.h); the rest are still answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/Commands.h"

namespace geodex::tools {

inline constexpr std::size_t kMaxLookupLine = 4096;
inline constexpr std::size_t kLookupChunkBytes = 1 << 20;

// Answers an address: its two code bytes, or false when no range holds it. Called from
// several threads at once when threads is above 1.
class TAddressAnswerer {
 public:
  virtual ~TAddressAnswerer() = default;
  virtual bool Answer(uint32_t address, char code[2]) const = 0;
};

struct TLookupOutcome {
  bool badAddress = false;  // some line was not an address
  bool noRange = false;     // some address had no range
};

// Standard input through io.read; answers through io.out, reports through io.err.
TLookupOutcome AnswerStream(const TAddressAnswerer& answerer, const TToolIO& io, int threads);
// Each argument, reported without a line number.
TLookupOutcome AnswerArguments(const TAddressAnswerer& answerer,
                               const std::vector<std::string>& addresses, const TToolIO& io);

enum class TAddressParse { kOk, kNotDotted, kPartAbove255 };
// A dotted address as above, in address order (1.2.3.4 is 0x01020304).
TAddressParse ParseAddress(std::string_view text, uint32_t& address) noexcept;

}  // namespace geodex::tools
