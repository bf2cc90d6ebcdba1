// Bulk lookup: the engine of "geodex lookup". Answers addresses, one a line, in input order,
// each as a line in the chosen form (AnswerFormat.h: tsv, csv or JSON Lines, with the matched
// range when asked), with the address as given.
//
// Input is read in large chunks of whole lines (platform/LineChunker.h) and output goes out
// one chunk at a time; in the plain form (tsv without the range) a line costs no allocation.
// Most lines are plain addresses, read in one pass where they lie (DottedLine.h); the rest
// take the full reading (ParseLookupLine). With threads above 1, standard input is read on the
// calling thread, that many threads answer chunks at once, whatever the form, and another
// writes them out in input order (OrderedPipeline.h). A line ends with a line feed, with or
// without a carriage return before it (platform/Lines.h); empty lines are passed over. Every
// other line must be an address of the one grammar (AddressGrammar.h) with nothing around it;
// IPv6 lines are answered on their own. A line that is not, a line longer than kMaxLookupLine
// bytes, and an address that no range holds are each reported on standard error as
// "geodex lookup: line N: ..." in their place among the answers, quoting at most a short
// prefix of the line with control bytes escaped (Quote.h); the rest are still answered.
// JSON Lines also writes an error object in the report's place (AnswerFormat.h), so that the
// output holds one line for each address read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "geodex/Ipv6Address.h"
#include "stream/AnswerFormat.h"
#include "stream/ToolIO.h"

namespace geodex::tools {

inline constexpr std::size_t kMaxLookupLine = 4096;
// Small enough that a chunk and its answers stay in a core's own cache beside the searches'
// tables; large enough that each read and write moves well over a hundred kilobytes.
inline constexpr std::size_t kLookupChunkBytes = 1 << 17;
// The most threads "--threads" takes.
inline constexpr int kMaxLookupThreads = 256;

// Answers addresses: their two code bytes, or false when no range holds one. Called from
// several threads at once when threads is above 1.
class TAddressAnswerer {
 public:
  virtual ~TAddressAnswerer() = default;
  virtual bool Answer(uint32_t address, char code[2]) const = 0;
  // An IPv6 address; by default no IPv6 address has a range.
  virtual bool Answer6(Uint128 /*address*/, char /*code*/[2]) const { return false; }
  // Whether the database holds any IPv6 range: what a failed Answer6 is reported as.
  virtual bool HoldsIpv6() const { return true; }
  // The same for count addresses at once; one call a batch lets the independent searches
  // overlap their memory reads.
  virtual void AnswerMany(const uint32_t* addresses, std::size_t count, char (*codes)[2],
                          bool* found) const {
    for (std::size_t i = 0; i < count; ++i) found[i] = Answer(addresses[i], codes[i]);
  }
  // With the first and last address of the range that answers, for "--range". By default
  // each address is a range of its own.
  virtual bool AnswerRange(uint32_t address, char code[2], uint32_t& first, uint32_t& last) const {
    first = last = address;
    return Answer(address, code);
  }
  virtual bool AnswerRange6(Uint128 address, char code[2], Uint128& first, Uint128& last) const {
    first = last = address;
    return Answer6(address, code);
  }
};

struct TLookupOutcome {
  bool badAddress = false;  // some line was not an address
  bool noRange = false;     // some address had no range
};

// Standard input through io.read; answers through io.out, reports through io.err.
TLookupOutcome AnswerStream(const TAddressAnswerer& answerer, const TToolIO& io, int threads,
                            const TAnswerForm& form = {});
// Each argument, reported without a line number.
TLookupOutcome AnswerArguments(const TAddressAnswerer& answerer,
                               const std::vector<std::string>& addresses, const TToolIO& io,
                               const TAnswerForm& form = {});

// What a line is, as the full reading takes it.
enum class TLineParse { kIpv4, kIpv6, kNotAddress };
// The one reading of a lookup line, by the grammar (AddressGrammar.h): a dotted IPv4 address
// into address, or an IPv6 address into address6.
TLineParse ParseLookupLine(std::string_view text, uint32_t& address, Uint128& address6) noexcept;

enum class TAddressParse { kOk, kNotDotted, kPartAbove255 };
// A dotted IPv4 address of the grammar, in address order (1.2.3.4 is 0x01020304).
TAddressParse ParseAddress(std::string_view text, uint32_t& address) noexcept;

}  // namespace geodex::tools
