#include "stream/FormattedLookup.h"

#include <string_view>

#include "geodex/AddressBlocks.h"
#include "geodex/Quote.h"
#include "stream/LineChunker.h"

namespace geodex::tools {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

class TAnswering {
 public:
  TAnswering(const Database& db, const TFormattedLookup& how, const TToolIO& io)
      : FDb(db), FHow(how), FIO(io) {}

  // line: 0 for an argument, which is taken even when blank (and then reported).
  void Take(std::string_view text, int64_t line) {
    text = Trimmed(text);
    if (text.empty() && line != 0) return;
    TAnswer answer;
    answer.address = text;
    answer.withRange = FHow.withRange;
    if (text.size() > kMaxLookupLine) {
      Report(line, "longer than 4,096 bytes, starting " + QuoteField(text.substr(0, 32)), false);
    } else if (text.find(':') != std::string_view::npos) {
      Uint128 address = 0;
      Match6 match;
      if (!ParseIpv6(text, address)) {
        Report(line, QuoteField(text) + " is not an IPv6 address", false);
      } else if (!FDb.Find(address, match)) {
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
      uint32_t address = 0;
      Match match;
      const TAddressParse parse = ParseAddress(text, address);
      if (parse == TAddressParse::kPartAbove255) {
        Report(line, QuoteField(text) + " has a part above 255", false);
      } else if (parse != TAddressParse::kOk) {
        Report(line, QuoteField(text) + " is not a dotted IPv4 address", false);
      } else if (!FDb.Find(address, match)) {
        Report(line, QuoteField(text) + " lies below the database's first range", true);
      } else {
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
