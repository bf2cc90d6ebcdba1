#include "enrich/LogEnricher.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "geodex/AddressGrammar.h"
#include "geodex/Quote.h"
#include "geodex/StrictAddress.h"
#include "platform/LineChunker.h"
#include "platform/Lines.h"
#include "stream/BulkLookup.h"
#include "stream/DottedLine.h"
#include "stream/OrderedPipeline.h"

namespace geodex::tools {
namespace {

constexpr uint8_t kDigit = 1;
constexpr uint8_t kHex = 2;
constexpr uint8_t kColon = 4;
constexpr uint8_t kDot = 8;

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) classes[static_cast<std::size_t>(c)] = kHex;
  for (int c = 'A'; c <= 'F'; ++c) classes[static_cast<std::size_t>(c)] = kHex;
  classes[':'] = kColon;
  classes['.'] = kDot;
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

// The length of the dotted address that starts text and ends at a colon (a port), at the
// end, or before a full stop that ends text (a sentence's); 0 when none does. The address is
// one of the grammar (AddressGrammar.h): "01.2.3.4" is no address here either.
std::size_t DottedPrefix(std::string_view text, uint32_t& address) {
  std::string_view dotted = text.substr(0, text.find(':'));
  if (dotted.size() == text.size() && !dotted.empty() && dotted.back() == '.') {
    dotted.remove_suffix(1);
  }
  return ParseStrictAddress(dotted, address) ? dotted.size() : 0;
}

// What the search of a line found: nothing, an IPv4 address still to be looked up (in a
// batch with its neighbours), or the code already.
enum class TFound : uint8_t { kNone, kIpv4, kCode };

struct TLineAddress {
  TFound found = TFound::kNone;
  uint32_t address = 0;
  std::size_t resume = 0;  // the scan: where to look on when the IPv4 address has no range
  char code[2] = {'-', '-'};
};

void CopyCode(const CountryCode& code, char out[2]) {
  out[0] = code.bytes[0];
  out[1] = code.bytes[1];
}

// A field as a whole: an IPv6 address is looked up at once, an IPv4 one left to the batch.
TLineAddress FieldAddress(const Database& db, std::string_view text) {
  TLineAddress result;
  const TParsedAddress parsed = ParseAddressText(text);
  if (parsed.family == TAddressFamily::kIpv6) {
    Match6 match;
    if (db.Find(parsed.ipv6, match)) {
      CopyCode(match.code, result.code);
      result.found = TFound::kCode;
    }
  } else if (parsed.family == TAddressFamily::kIpv4) {
    result.address = parsed.ipv4;
    result.found = TFound::kIpv4;
  }
  return result;
}

bool QuotedCsv(const TEnrichOptions& options) {
  return options.quoting == TFieldQuoting::kCsv ||
         (options.quoting == TFieldQuoting::kAuto && options.delimiter == ',');
}

// Field n (from 1) of a line split at the delimiter; false when the line has fewer. With
// CSV quoting a field that starts with a double quote runs to its closing quote (a doubled
// quote inside it stands for one and does not close it), and field is what the quotes hold.
bool SplitField(std::string_view line, const TEnrichOptions& options, std::string_view& field) {
  const char delimiter = options.delimiter;
  const bool csv = QuotedCsv(options);
  std::size_t at = 0;
  for (int n = 1;; ++n) {
    std::size_t next = 0;
    if (csv && at < line.size() && line[at] == '"') {
      std::size_t close = at + 1;
      for (;;) {
        close = line.find('"', close);
        if (close == std::string_view::npos || close + 1 == line.size() || line[close + 1] != '"') {
          break;
        }
        close += 2;
      }
      // An unclosed quote holds the rest of the line.
      if (close == std::string_view::npos) close = line.size();
      if (n == options.field) {
        field = line.substr(at + 1, close - at - 1);
        return true;
      }
      next = close == line.size() ? close : line.find(delimiter, close + 1);
    } else {
      next = line.find(delimiter, at);
      if (n == options.field) {
        field = line.substr(at, next == std::string_view::npos ? next : next - at);
        return true;
      }
    }
    if (next == std::string_view::npos || next == line.size()) return false;
    at = next + 1;
  }
}

TLineAddress FieldOfLine(const Database& db, const TEnrichOptions& options, std::string_view line) {
  std::string_view field;
  if (options.delimiter == 0) {
    std::size_t at = 0;
    for (int n = 1;; ++n) {
      while (at < line.size() && IsBlank(line[at])) ++at;
      if (at == line.size()) return {};
      std::size_t end = at;
      while (end < line.size() && !IsBlank(line[end])) ++end;
      if (n == options.field) {
        field = line.substr(at, end - at);
        break;
      }
      at = end;
    }
  } else if (!SplitField(line, options, field)) {
    return {};
  }
  return FieldAddress(db, FieldAddressText(field));
}

// The first address of the line from at on. An IPv6 address is looked up at once and passed
// over when it has no range; an IPv4 address is left to the batch, with where to go on.
TLineAddress ScanLine(const Database& db, std::string_view line, std::size_t at) {
  TLineAddress result;
  const std::size_t size = line.size();
  while (at < size) {
    if ((ClassOf(line[at]) & (kHex | kColon)) == 0) {
      ++at;
      continue;
    }
    // A run starts here: it ends at the first byte that no address holds.
    std::size_t end = at;
    uint8_t seen = 0;
    while (end < size) {
      const uint8_t c = ClassOf(line[end]);
      if (c == 0) break;
      seen |= c;
      ++end;
    }
    const std::string_view run = line.substr(at, end - at);
    if ((seen & kColon) != 0) {
      std::string_view text = run;
      while (!text.empty() && text.back() == '.') text.remove_suffix(1);
      const TParsedAddress parsed = ParseAddressText(text);
      Match6 match;
      if (parsed.family == TAddressFamily::kIpv6 && db.Find(parsed.ipv6, match)) {
        CopyCode(match.code, result.code);
        result.found = TFound::kCode;
        return result;
      }
    }
    if ((seen & kDot) != 0) {
      // A dotted address starts the run or follows one of its colons (a host name's, as in
      // "host:1.2.3.4", or a scheme's).
      for (std::size_t from = 0; from < run.size();) {
        if ((ClassOf(run[from]) & kDigit) != 0) {
          const std::size_t length = DottedPrefix(run.substr(from), result.address);
          const std::size_t after = from + length;
          if (length != 0 && (after == run.size() || run[after] == ':' ||
                              (run[after] == '.' && after + 1 == run.size()))) {
            result.found = TFound::kIpv4;
            result.resume = at + after;
            return result;
          }
        }
        const std::size_t colon = run.find(':', from);
        if (colon == std::string_view::npos) break;
        from = colon + 1;
      }
    }
    at = end;
  }
  return result;
}

// The commonest line, an access log's: a dotted address at its very start, followed at once
// by a byte that no address holds (or by the line's end). For every line it takes it finds
// what ScanLine finds (a differential test holds the two together); any other line it leaves
// to ScanLine. length gets the address's.
bool LeadingDotted(std::string_view line, uint32_t& address, std::size_t& length) {
  const std::size_t limit = std::min<std::size_t>(line.size(), kLongestAddressText + 1);
  std::size_t end = 0;
  while (end < limit && ((line[end] >= '0' && line[end] <= '9') || line[end] == '.')) ++end;
  if (end == 0 || line[end - 1] == '.' || (end < line.size() && ClassOf(line[end]) != 0)) {
    return false;
  }
  length = end;
  return ParseStrictAddress(line.substr(0, end), address);
}

// Field 1 of a line in its commonest form, a dotted address alone at the line's start: the
// quick reading (ParseLeadingDotted, its reach readable from text) ends at the field's end.
// For every line it takes FieldOfLine finds the same (a differential test holds the two
// together); any other it leaves to FieldOfLine.
bool LeadingField(std::string_view text, const TEnrichOptions& options, TLineAddress& address) {
  const char delimiter = options.delimiter;
  // A delimiter that an address holds splits it.
  if ((ClassOf(delimiter) & (kDigit | kDot)) != 0) return false;
  std::size_t length = 0;
  if (!ParseLeadingDotted(text.data(), address.address, length)) return false;
  const char after = text.data()[length];
  if (length != text.size() && (delimiter == 0 ? !IsBlank(after) : after != delimiter)) {
    return false;
  }
  address.found = TFound::kIpv4;
  return true;
}

// Lines looked up at once, so that the searches' memory reads overlap.
constexpr std::size_t kBatchLines = 64;

struct TBatchLine {
  std::string_view text;  // without its carriage return
  bool carriageReturn = false;
  TLineAddress address;
};

class TLinesEnricher {
 public:
  // The enriched lines go to out from byte used on, used following them. out only grows, so
  // that a buffer kept from piece to piece is not filled with zeros for each.
  TLinesEnricher(const Database& db, const TEnrichOptions& options, std::string& out,
                 std::size_t& used)
      : FDb(db), FOptions(options), FOut(out), FUsed(used) {}

  // Enriches the lines of bytes, the last of which may lack its line feed.
  TEnrichCounts Run(std::string_view bytes) {
    TEnrichCounts counts;
    std::size_t at = 0;
    while (at < bytes.size()) {
      std::size_t count = 0;
      for (; count < kBatchLines && at < bytes.size(); ++count) {
        // The quick reading reaches a little past the line and before it.
        const bool inReach = at >= kDottedLineReachBack && bytes.size() - at >= kDottedLeadReach;
        Take(NextLine(bytes, at), inReach, FBatch[count]);
      }
      Answer(count);
      counts.lines += static_cast<int64_t>(count);
      counts.unusable += Write(count);
    }
    return counts;
  }

 private:
  // inReach: the line has kDottedLineReachBack bytes before it and kDottedLeadReach from its
  // start readable.
  void Take(std::string_view line, bool inReach, TBatchLine& batch) const {
    const bool tooLong = line.size() > kMaxEnrichLine;
    const std::string_view text = WithoutLineEnd(line);
    batch.carriageReturn = text.size() != line.size();
    batch.text = text;
    TLineAddress& address = batch.address;
    if (tooLong) {
      address = {};
    } else if (FOptions.field > 0) {
      if (FOptions.field != 1 || !inReach || !LeadingField(text, FOptions, address)) {
        address = FieldOfLine(FDb, FOptions, text);
      }
    } else if (inReach ? ParseLeadingDotted(text.data(), address.address, address.resume) &&
                             ClassOf(text.data()[address.resume]) == 0
                       : LeadingDotted(text, address.address, address.resume)) {
      // The quick reading's address ends at a byte that no address holds: a blank, the line's
      // carriage return or line feed.
      address.found = TFound::kIpv4;
    } else {
      address = ScanLine(FDb, text, 0);
    }
  }

  void Answer(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      TLineAddress& address = FBatch[i].address;
      if (address.found != TFound::kIpv4) continue;
      Match match;
      if (FDb.Find(address.address, match)) {
        CopyCode(match.code, address.code);
        address.found = TFound::kCode;
        continue;
      }
      // Rare: an address below the first range. The scan goes on past it, one at a time.
      while (FOptions.field == 0 && address.found == TFound::kIpv4) {
        address = ScanLine(FDb, FBatch[i].text, address.resume);
        if (address.found == TFound::kIpv4 && FDb.Find(address.address, match)) {
          CopyCode(match.code, address.code);
          address.found = TFound::kCode;
        }
      }
      if (address.found != TFound::kCode) address.found = TFound::kNone;
    }
  }

  // The batch's lines, each with its tail, in room made for all of them at once.
  int64_t Write(std::size_t count) {
    int64_t unusable = 0;
    const char delimiter = FOptions.delimiter == 0 ? ' ' : FOptions.delimiter;
    std::size_t room = 0;
    for (std::size_t i = 0; i < count; ++i) room += FBatch[i].text.size() + kLongestTail;
    if (FOut.size() - FUsed < room) FOut.resize(std::max(FUsed + room, 2 * FOut.size()));
    char* const start = FOut.data() + FUsed;
    char* write = start;
    for (std::size_t i = 0; i < count; ++i) {
      const TBatchLine& line = FBatch[i];
      const bool found = line.address.found == TFound::kCode;
      unusable += found ? 0 : 1;
      std::memcpy(write, line.text.data(), line.text.size());
      write += line.text.size();
      const char tail[kLongestTail] = {delimiter, found ? line.address.code[0] : '-',
                                       found ? line.address.code[1] : '-',
                                       line.carriageReturn ? '\r' : '\n', '\n'};
      std::memcpy(write, tail, kLongestTail);
      write += line.carriageReturn ? 5 : 4;
    }
    FUsed += static_cast<std::size_t>(write - start);
    return unusable;
  }

  // The delimiter, the code, a carriage return and a line feed.
  static constexpr std::size_t kLongestTail = 5;

  const Database& FDb;
  const TEnrichOptions& FOptions;
  std::string& FOut;
  std::size_t& FUsed;
  std::array<TBatchLine, kBatchLines> FBatch;
};

}  // namespace

bool ParseFieldQuoting(std::string_view text, TFieldQuoting& quoting) {
  if (text == "auto") {
    quoting = TFieldQuoting::kAuto;
  } else if (text == "csv") {
    quoting = TFieldQuoting::kCsv;
  } else if (text == "plain") {
    quoting = TFieldQuoting::kPlain;
  } else {
    return false;
  }
  return true;
}

std::string EnrichOptionsProblem(const TEnrichOptions& options) {
  if (options.field < 0 || options.field > kMaxEnrichField) {
    return "field " + std::to_string(options.field) + " is not a count from 1 to 1,000,000";
  }
  const std::string delimiter(1, options.delimiter);
  if (options.delimiter == '\n' || options.delimiter == '\r') {
    return "delimiter " + QuoteField(delimiter) + " would end lines";
  }
  if (options.delimiter == '"' && QuotedCsv(options)) {
    return "delimiter " + QuoteField(delimiter) + " is the quote of CSV fields";
  }
  return {};
}

TEnrichCounts EnrichLines(const Database& db, const TEnrichOptions& options, std::string_view lines,
                          std::string& out) {
  std::size_t used = out.size();
  const TEnrichCounts counts = TLinesEnricher(db, options, out, used).Run(lines);
  out.resize(used);
  return counts;
}

namespace {

using TPieceKind = TLineChunker::TChunkKind;

// A piece of input from the chunker: whole lines to enrich, a part of a line longer than
// kMaxEnrichLine (written as it is), or the end of such a line (written with "--").
struct TPiece {
  TPieceKind kind = TPieceKind::kLines;
  TLineChunk in;
  std::string out;  // of which the first outUsed hold the enriched piece
  std::size_t outUsed = 0;
  TEnrichCounts counts;
  std::string_view Out() const { return std::string_view(out.data(), outUsed); }
};

bool ReadPiece(TLineChunker& chunker, TPiece& piece) {
  if (!chunker.Next(piece.in)) return false;
  piece.kind = chunker.Kind();
  return true;
}

void EnrichPiece(const Database& db, const TEnrichOptions& options, TPiece& piece) {
  piece.outUsed = 0;
  switch (piece.kind) {
    case TPieceKind::kLines:
      piece.counts = TLinesEnricher(db, options, piece.out, piece.outUsed).Run(piece.in.View());
      break;
    case TPieceKind::kLongLinePart:
      piece.counts = {};
      break;  // written as it was read
    case TPieceKind::kLongLineEnd: {
      const std::string_view rest = WithoutLineEnd(piece.in.View());
      const bool carriageReturn = rest.size() != piece.in.size;
      piece.out.assign(rest);
      piece.out += options.delimiter == 0 ? ' ' : options.delimiter;
      piece.out.append(carriageReturn ? "--\r\n" : "--\n");
      piece.outUsed = piece.out.size();
      piece.counts = {1, 1};
      break;
    }
  }
}

}  // namespace

TLogEnricher::TLogEnricher(const Database& db, TEnrichOptions options, TWrite write, int threads)
    : FDb(db), FOptions(options), FWrite(std::move(write)), FThreads(threads) {}

void TLogEnricher::Run(const TRead& read) {
  TLineChunker chunker(read, FThreads > 1 ? kEnrichThreadChunkBytes : kEnrichChunkBytes,
                       kMaxEnrichLine, TLineChunker::TLongLines::kPassOn);
  const auto write = [this](TPiece& piece) {
    FCounts.lines += piece.counts.lines;
    FCounts.unusable += piece.counts.unusable;
    const std::string_view bytes =
        piece.kind == TPieceKind::kLongLinePart ? piece.in.View() : piece.Out();
    if (!bytes.empty()) FWrite(bytes);
  };
  if (FThreads > 1) {
    // Two pieces a worker, so that the others go on while the writer waits for a slow one,
    // one being read and one being written.
    const std::size_t slots = 2 * static_cast<std::size_t>(FThreads) + 2;
    std::vector<TPiece> pieces(slots);
    TOrderedStages stages;
    stages.read = [&](std::size_t slot) {
      return ReadPiece(chunker, pieces[slot]) ? TReadResult::kItem : TReadResult::kEnd;
    };
    stages.work = [&](std::size_t slot) { EnrichPiece(FDb, FOptions, pieces[slot]); };
    stages.write = [&](std::size_t slot) { write(pieces[slot]); };
    if (RunOrdered(FThreads, slots, stages)) return;
    // No thread could be started, and nothing was read: on this one.
  }
  TPiece piece;
  while (ReadPiece(chunker, piece)) {
    EnrichPiece(FDb, FOptions, piece);
    write(piece);
  }
}

}  // namespace geodex::tools
