#include "serve/AddressAnswer.h"

#include <vector>

#include "geodex/StrictAddress.h"
#include "stream/AnswerFormat.h"

namespace geodex::serve {
namespace {

// A byte JSON writes as itself inside a string.
bool IsPlainJsonByte(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\';
}

// The line up to its range's blocks: closed when !withRange, left open for them otherwise.
void AppendOpenLine(std::string_view text, const CountryCode& code, bool withRange,
                    std::string_view first, std::string_view last, std::string& out) {
  // The address passed the grammar and the range ends are written by the component: neither
  // holds a byte JSON escapes. Only the code, as stored, may.
  if (!IsPlainJsonByte(code.bytes[0]) || !IsPlainJsonByte(code.bytes[1])) {
    tools::TAnswer answer;
    answer.address = text;
    answer.code = code.View();
    std::string line;
    tools::AppendAnswer({tools::TAnswerFormat::kJson, false}, answer, line);
    line.pop_back();  // its line feed
    if (withRange) {
      line.pop_back();  // its closing brace, the range follows
      line.append(",\"first\":\"").append(first).append("\",\"last\":\"").append(last);
      line += '"';
    }
    out += line;
    return;
  }
  out.append("{\"address\":\"").append(text).append("\",\"code\":\"");
  out.append(code.View()).append(1, '"');
  if (withRange) {
    out.append(",\"first\":\"").append(first).append("\",\"last\":\"").append(last);
    out += '"';
  } else {
    out += '}';
  }
}

void AppendBlocks(const std::vector<std::string>& blocks, std::string& out) {
  out += ",\"cidr\":[";
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i != 0) out += ',';
    out.append(1, '"').append(blocks[i]).append(1, '"');
  }
  out += ']';
}

void AppendWithBlocks(std::string_view text, const CountryCode& code, std::string_view first,
                      std::string_view last, const std::vector<std::string>& blocks,
                      std::string& out) {
  AppendOpenLine(text, code, true, first, last, out);
  AppendBlocks(blocks, out);
  out += '}';
}

}  // namespace

void AppendAnswerLine(std::string_view text, const Match& match, bool withRange, std::string& out) {
  if (!withRange) return AppendOpenLine(text, match.code, false, {}, {}, out);
  AppendWithBlocks(text, match.code, FormatAddress(match.first), FormatAddress(match.last),
                   CidrBlocks(match.first, match.last), out);
}

void AppendAnswerLine(std::string_view text, const Match6& match, bool withRange,
                      std::string& out) {
  if (!withRange) return AppendOpenLine(text, match.code, false, {}, {}, out);
  AppendWithBlocks(text, match.code, FormatIpv6(match.first), FormatIpv6(match.last),
                   CidrBlocks(match.first, match.last), out);
}

std::string AddressMessage(std::string_view text, TAddressOutcome outcome) {
  const bool ipv6 = text.find(':') != std::string_view::npos;
  if (outcome == TAddressOutcome::kNoIpv6Range) {
    return QuoteField(text).append(kNoIpv6RangeText);
  }
  if (outcome == TAddressOutcome::kNoRange) {
    return QuoteField(text) +
           (ipv6 ? " has no range in the database" : " lies below the database's first range");
  }
  return QuoteField(text).append(AddressFaultText(AddressFaultOf(text)));
}

}  // namespace geodex::serve
