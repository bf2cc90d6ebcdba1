/*
 * Splits the input into lines, looks each up in the database and gathers the formatted answers in
 * one buffer. The buffer goes out after each chunk of input, after the last argument, and ahead of
 * any report. Both entry points drive one local object, which also gathers the outcome; a bad line
 * sets a flag there and the run goes on.
 */
#include "stream/FormattedLookup.h"

#include <string_view>

#include "geodex/AddressBlocks.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Quote.h"
#include "stream/LineChunker.h"

namespace geodex::tools {
namespace {

// A line without its line end's carriage return, if it has one.
std::string_view WithoutLineEnd(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

class TAnswering {
 public:
  TAnswering(const Database& db, const TFormattedLookup& how, const TToolIO& io)
      : FDb(db), FHow(how), FIO(io) {}

  // line: 0 for an argument, which is taken even when empty (and then reported).
  void Take(std::string_view text, int64_t line) {
    // An argument keeps its carriage return. For a line this comes before the empty test, so that
    // a line holding only "\r" is passed over too.
    if (line != 0) text = WithoutLineEnd(text);
    if (text.empty() && line != 0) return;
    TAnswer answer;
    answer.address = text;
    answer.withRange = FHow.withRange;
    if (text.size() > kMaxLookupLine) {
      // The figure in the message is written out by hand and must change along with
      // kMaxLookupLine.
      Report(line, "longer than 4,096 bytes, starting " + QuoteField(text.substr(0, 32)), false);
    } else if (const TParsedAddress parsed = ParseAddressText(text);
               parsed.family == TAddressFamily::kNone) {
      Report(line, QuoteField(text).append(AddressFaultText(AddressFaultOf(text))), false);
    } else if (parsed.family == TAddressFamily::kIpv6) {
      Match6 match;
      if (!FDb.Find(parsed.ipv6, match)) {
        Report(line, QuoteField(text) + " has no range in the database", true);
      } else {
        if (FHow.withRange) {
          answer.first = FormatIpv6(match.first);
          answer.last = FormatIpv6(match.last);
          answer.blocks = CidrBlocks(match.first, match.last);
        }
        Write(answer, match.code);
      }
    } else {
      Match match;
      if (!FDb.Find(parsed.ipv4, match)) {
        Report(line, QuoteField(text) + " lies below the database's first range", true);
      } else {
        // Range texts and blocks are built only when asked for, which spares plain answers that
        // work.
        if (FHow.withRange) {
          answer.first = Ipv4Text(match.first);
          answer.last = Ipv4Text(match.last);
          answer.blocks = CidrBlocks(match.first, match.last);
        }
        Write(answer, match.code);
      }
    }
  }

  // Writes what is held; reports go out in their place among the answers.
  void Flush() {
    if (!FOut.empty()) FIO.out(FOut);
    FOut.clear();
  }

  const TLookupOutcome& Outcome() const { return FOutcome; }

 private:
  void Write(TAnswer& answer, const CountryCode& code) {
    answer.code = code.View();
    AppendAnswer(FHow.format, answer, FOut);
  }

  void Report(int64_t line, const std::string& text, bool noRange) {
    Flush();
    std::string message = "geodex lookup: ";
    if (line != 0) message.append("line ").append(std::to_string(line)).append(": ");
    FIO.err(message.append(text).append("\n"));
    (noRange ? FOutcome.noRange : FOutcome.badAddress) = true;
  }

  // Held by reference, so all three must outlive this object.
  const Database& FDb;
  const TFormattedLookup& FHow;
  const TToolIO& FIO;
  std::string FOut;
  TLookupOutcome FOutcome;
};

}  // namespace

TLookupOutcome AnswerStreamFormatted(const Database& db, const TFormattedLookup& how,
                                     const TToolIO& io) {
  TAnswering answering(db, how, io);
  TLineChunker chunker(io.read, kLookupChunkBytes, kMaxLookupLine);
  std::string chunk;
  int64_t line = 0;
  while (chunker.Next(chunk)) {
    std::string_view rest = chunk;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      answering.Take(rest.substr(0, end), ++line);
      rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    }
    answering.Flush();
  }
  return answering.Outcome();
}

TLookupOutcome AnswerArgumentsFormatted(const Database& db, const TFormattedLookup& how,
                                        const std::vector<std::string>& addresses,
                                        const TToolIO& io) {
  TAnswering answering(db, how, io);
  for (const std::string& address : addresses) answering.Take(address, 0);
  answering.Flush();
  return answering.Outcome();
}

}  // namespace geodex::tools
