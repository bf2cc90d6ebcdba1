// TLogEnricher: appends to each line of a log the code of the address it holds, the engine
// of "geodex enrich".
//
// The address is either a field of the line (field N, counted from 1, split at the delimiter
// byte, or at runs of spaces and tabs with leading ones passed over) or, without a field, the
// first address found in the line: the first run of hex digits, colons and dots that is an
// IPv6 address, or that holds at its start or after one of its colons a dotted IPv4 address
// followed by the run's end, a port (":") or a sentence's full stop. A field is trimmed of its
// padding of spaces and tabs, and of a pair of surrounding double quotes or square brackets
// (FieldAddressText), and must be an address as a whole. Addresses are those of the one grammar
// (geodex/AddressGrammar.h).
//
// Each line is written as it came, then the delimiter (a space for the default), then the
// code, before the line's carriage return when it has one; a line whose address is missing,
// is not one, or lies in no range gets "--" and is counted. The last line gets a line feed
// when it lacks one. A line longer than kMaxEnrichLine is passed through in parts and gets
// "--": memory stays flat however long lines are.
//
// Input is cut by the tools' one chunker (platform/LineChunker.h) into pieces of whole lines
// of about kEnrichChunkBytes, and each piece's output written at once; a line costs no
// allocation. A line that starts with a dotted address, as an access log's does, is read in
// one pass over its first 16 bytes (stream/DottedLine.h). Lines are looked up in batches, so
// that the searches of neighbouring lines overlap their memory reads, and with threads,
// pieces of input at once.
//
// EnrichLines is the same work on bytes already in memory (a partition of a file, a chunk of
// a stream): whole lines in, their enriched form out, the same bytes as the tool writes for
// them, with nothing held between calls, so that any number of threads may call it at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "geodex/Database.h"

namespace geodex::tools {

inline constexpr std::size_t kEnrichBufferBytes = 1 << 20;
// The longest line enriched, line feed aside; a longer one gets "--", however it is read.
inline constexpr std::size_t kMaxEnrichLine = kEnrichBufferBytes - 1;
// The input read and enriched at a time (LineChunker.h): small enough that a piece, its
// output and the searches' tables stay in a core's own cache (2.0 against 2.1 GB/s for
// pieces of 1 MiB, same run).
inline constexpr std::size_t kEnrichChunkBytes = 1 << 17;
// With threads, larger: each hand-off between the stages costs a few system calls.
inline constexpr std::size_t kEnrichThreadChunkBytes = 1 << 20;

// How quotes in a field are read when fields are split at a delimiter byte.
enum class TFieldQuoting : uint8_t {
  kAuto,  // CSV when the delimiter is a comma, plain otherwise
  kCsv,   // RFC 4180: a field in double quotes holds the delimiter, "" stands for a quote
  kPlain  // the delimiter splits wherever it stands
};

struct TEnrichOptions {
  int field = 0;       // 0: the first address found in the line; else 1 to kMaxEnrichField
  char delimiter = 0;  // 0: runs of spaces and tabs
  TFieldQuoting quoting = TFieldQuoting::kAuto;
};

inline constexpr int kMaxEnrichField = 1000000;

// "auto", "csv" or "plain"; false for anything else.
bool ParseFieldQuoting(std::string_view text, TFieldQuoting& quoting);
// Why options cannot be used (a sentence for a message), or empty when they can.
std::string EnrichOptionsProblem(const TEnrichOptions& options);

struct TEnrichCounts {
  int64_t lines = 0;
  int64_t unusable = 0;  // lines given "--"
};

// Appends to out the enriched form of every line of lines: whole lines, each ending with a
// line feed but the last, which may lack one (it gets one). options must be usable
// (EnrichOptionsProblem). Returns the lines and the lines given "--".
TEnrichCounts EnrichLines(const Database& db, const TEnrichOptions& options, std::string_view lines,
                          std::string& out);

class TLogEnricher {
 public:
  using TRead = std::function<std::size_t(std::span<char> buffer)>;
  using TWrite = std::function<void(std::string_view)>;

  // threads: 1 enriches on the calling thread; more read on the calling thread while that
  // many threads enrich pieces of kEnrichThreadChunkBytes at once and another writes them out in
  // order (OrderedPipeline.h), write then being called on that thread.
  TLogEnricher(const Database& db, TEnrichOptions options, TWrite write, int threads = 1);

  // Every line read (read returns 0 at the end of input); the output of each input ends
  // with its last line, so inputs can follow one another.
  void Run(const TRead& read);

  int64_t Lines() const noexcept { return FCounts.lines; }
  int64_t Unusable() const noexcept { return FCounts.unusable; }  // lines given "--"

 private:
  const Database& FDb;
  TEnrichOptions FOptions;
  TWrite FWrite;
  int FThreads;
  TEnrichCounts FCounts;
};

}  // namespace geodex::tools
