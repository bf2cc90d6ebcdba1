/*
 * Turns the text of a source table into rows, one trimmed line at a time. ParseSource settles the
 * layout once, then gives each line that is not blank or a comment to the comma or the bar parser,
 * which answers with a row, "ignored" or a reason why the line is bad. The line parsers neither
 * count nor throw for a bad line: ParseSource alone keeps the counts and decides between throwing
 * and skipping. The field parsers pass their reasons up through a string that ends in the message.
 */
#include "tools/SourceTable.h"

#include <memory>

#include "tools/WholeFile.h"

namespace geodex::tools {
namespace {

// Kept in 64 bits so that sums running past the last IPv4 address can be compared with it before
// they are narrowed.
constexpr uint64_t kTopAddress = 0xffffffffu;
constexpr int64_t kProgressEvery = 65536;

// A carriage return is dropped only at the end, which makes lines ending in CR LF read like those
// ending in LF.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

bool IsDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Tells a header from data: a first field such as "start" has no digit, while an IPv4 address
// always has one.
bool HasDigit(std::string_view text) {
  for (char c : text) {
    if (c >= '0' && c <= '9') return true;
  }
  return false;
}

// Comma-separated fields; a field in double quotes may hold commas and "" for a quote.
std::vector<std::string> SplitQuoted(std::string_view line) {
  // There is always at least one field, even for an empty line, so callers may read fields[0]
  // unchecked. A trailing comma adds an empty field: "a,b," gives three. The quoted text "a""b"
  // gives a"b, anything between a closing quote and the next comma is dropped, and a quote left
  // open runs to the end of the line.
  std::vector<std::string> fields;
  std::size_t i = 0;
  for (;;) {
    std::string field;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i < line.size() && line[i] == '"') {
      ++i;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        field.push_back(line[i++]);
      }
      while (i < line.size() && line[i] != ',') ++i;
    } else {
      // Without a further comma, find gives npos, which min turns into the end of the line.
      const std::size_t end = std::min(line.find(',', i), line.size());
      field = std::string(Trim(line.substr(i, end - i)));
      i = end;
    }
    fields.push_back(std::move(field));
    if (i >= line.size()) break;
    ++i;  // the comma
  }
  return fields;
}

// The fields are views into line and must not outlive it. As in SplitQuoted, at least one field
// comes back.
std::vector<std::string_view> SplitBars(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find('|', start);
    fields.push_back(Trim(line.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return fields;
}

// The limit of 19 digits rules out overflow without a check at each step: nineteen nines are still
// below 2^64, about 1.8e19. Leading zeros count towards the limit.
bool ParseUnsigned(std::string_view text, uint64_t& value) {
  if (!IsDigits(text) || text.size() > 19) return false;
  value = 0;
  for (char c : text) value = value * 10 + static_cast<uint64_t>(c - '0');
  return true;
}

// A dotted address or an unsigned integer.
// 'text' followed by what is wrong with it.
std::string Quoted(std::string_view text, std::string_view problem) {
  std::string message;
  message.reserve(text.size() + problem.size() + 2);
  message.append("'").append(text).append("'").append(problem);
  return message;
}

bool ParseAnyAddress(std::string_view text, uint32_t& address, std::string& reason) {
  if (text.find('.') != std::string_view::npos) return ParseDottedAddress(text, address, reason);
  uint64_t value = 0;
  if (!ParseUnsigned(text, value)) {
    reason = Quoted(text, " is not an IPv4 address");
    return false;
  }
  if (value > kTopAddress) {
    reason = "address " + std::string(text) + " is above 255.255.255.255";
    return false;
  }
  address = static_cast<uint32_t>(value);
  return true;
}

// Only the length is checked, as MakeCode reads exactly two bytes; letters and case are taken as
// they come.
bool ParseCode(std::string_view text, TCountryCode& code, std::string& reason) {
  if (text.size() != 2) {
    reason = "country code '" + std::string(text) + "' is not two bytes";
    return false;
  }
  code = MakeCode(text);
  return true;
}

enum class TLineKind { kRow, kIgnored, kBad };

// A result starts out bad, so a parser can fill in the reason and return at once. The kind becomes
// kRow only as the last step, after every field has passed.
struct TLineResult {
  TLineKind kind = TLineKind::kBad;
  TSourceRow row{};
  std::string reason;
};

TLineResult Bad(std::string reason) {
  TLineResult result;
  result.reason = std::move(reason);
  return result;
}

TLineResult Ignored() {
  TLineResult result;
  result.kind = TLineKind::kIgnored;
  return result;
}

// Start, end and code of a comma-separated row, as the two comma layouts share them.
TLineResult ParseCommaRow(std::string_view line, bool firstRow, bool ip2location) {
  const std::vector<std::string> fields = SplitQuoted(line);
  // Only the first line parsed may be a header; a later one without digits goes on to be judged as
  // a row.
  if (firstRow && !HasDigit(fields[0])) return Ignored();  // a header
  if (fields.size() < 3) {
    return Bad("missing fields: 3 expected (start,end,code), " + std::to_string(fields.size()) +
               " found");
  }
  // Tested before the addresses are parsed, or IPv6 rows would count as bad instead of ignored.
  if (fields[0].find(':') != std::string::npos || fields[1].find(':') != std::string::npos) {
    return Ignored();  // IPv6
  }
  TLineResult result;
  if (!ParseAnyAddress(fields[0], result.row.first, result.reason)) return result;
  if (!ParseAnyAddress(fields[1], result.row.last, result.reason)) return result;
  if (result.row.first > result.row.last) {
    return Bad("start " + fields[0] + " is above end " + fields[1]);
  }
  // Only this layout gives "-" a meaning; in plain CSV it fails in ParseCode for being one byte
  // long.
  if (ip2location && fields[2] == "-") {
    result.row.noCountry = true;
    result.row.code = {'-', '-'};
  } else if (!ParseCode(fields[2], result.row.code, result.reason)) {
    return result;
  }
  result.kind = TLineKind::kRow;
  return result;
}

TLineResult ParseDelegatedRow(std::string_view line) {
  const std::vector<std::string_view> fields = SplitBars(line);
  // The version line starts with the format version; registry names start with letters.
  if (!fields[0].empty() && fields[0][0] >= '0' && fields[0][0] <= '9') return Ignored();
  // A summary line such as "registry|*|ipv4|*|1234|summary" has six fields, so it must be
  // recognised before the test for seven below.
  if (fields.size() >= 6 && (fields[1] == "*" || fields[5] == "summary")) return Ignored();
  if (fields.size() < 7) {
    return Bad("missing fields: 7 expected (registry|cc|type|start|count|date|status), " +
               std::to_string(fields.size()) + " found");
  }
  if (fields[2] != "ipv4") return Ignored();
  // Unassigned ranges leave here, before their count and code are parsed, so an empty code is not
  // reported as bad.
  if (fields[1].empty() || fields[6] == "available" || fields[6] == "reserved") return Ignored();
  TLineResult result;
  if (!ParseDottedAddress(fields[3], result.row.first, result.reason)) return result;
  uint64_t count = 0;
  // A count of 0 would put the end one address before the start.
  if (!ParseUnsigned(fields[4], count) || count == 0) {
    return Bad("count '" + std::string(fields[4]) + "' is not a positive integer");
  }
  if (result.row.first + count - 1 > kTopAddress) {
    return Bad("range of " + std::string(fields[4]) + " addresses from " + std::string(fields[3]) +
               " ends above 255.255.255.255");
  }
  result.row.last = static_cast<uint32_t>(result.row.first + count - 1);
  if (!ParseCode(fields[1], result.row.code, result.reason)) return result;
  result.kind = TLineKind::kRow;
  return result;
}

}  // namespace

bool ParseDottedAddress(std::string_view text, uint32_t& address, std::string& reason) {
  uint32_t value = 0;
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t digits = 0;
    uint32_t part = 0;
    // Reading up to four digits is enough to notice a part that is too long, and keeps part at
    // 9999 or less, so it cannot overflow.
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      part = part * 10 + static_cast<uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || (i < text.size() && text[i] >= '0' && text[i] <= '9')) {
      reason = Quoted(text, " is not a dotted IPv4 address");
      return false;
    }
    if (part > 255) {
      reason = Quoted(text, " has a part above 255");
      return false;
    }
    value = value << 8 | part;
    ++parts;
    if (parts == 4) break;
    if (i >= text.size() || text[i] != '.') {
      reason = Quoted(text, " is not a dotted IPv4 address");
      return false;
    }
    ++i;
  }
  if (i != text.size()) {
    reason = Quoted(text, " is not a dotted IPv4 address");
    return false;
  }
  address = value;
  return true;
}

std::string FormatAddress(uint32_t address) {
  return std::to_string(address >> 24) + "." + std::to_string(address >> 16 & 0xffu) + "." +
         std::to_string(address >> 8 & 0xffu) + "." + std::to_string(address & 0xffu);
}

std::string WithThousands(int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string text = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three: in 1234567 before
    // the 2 (six left) and the 5 (three left). Testing i keeps 123456 from starting with one.
    if (i != 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

// An unknown name leaves format unchanged.
bool ParseFormatName(std::string_view name, TSourceFormat& format) {
  if (name == "auto")
    format = TSourceFormat::kAuto;
  else if (name == "csv")
    format = TSourceFormat::kCsv;
  else if (name == "ip2location")
    format = TSourceFormat::kIp2Location;
  else if (name == "delegated")
    format = TSourceFormat::kDelegated;
  else
    return false;
  return true;
}

namespace {

// The trimmed line that begins at start; start moves past its line feed.
std::string_view NextLine(std::string_view text, std::size_t& start) {
  // For a last line without a line feed, start ends up one past the size of the text, which ends
  // the callers' loops.
  std::size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  const std::string_view line = Trim(text.substr(start, end - start));
  start = end + 1;
  return line;
}

}  // namespace

// The first line that is neither blank nor a comment decides alone. A bar is looked for before a
// leading quote, so a line with both counts as delegated.
TSourceFormat DetectFormat(std::string_view text) {
  for (std::size_t start = 0; start < text.size();) {
    const std::string_view line = NextLine(text, start);
    if (line.empty() || line[0] == '#') continue;
    if (line.find('|') != std::string_view::npos) return TSourceFormat::kDelegated;
    if (line[0] == '"') return TSourceFormat::kIp2Location;
    return TSourceFormat::kCsv;
  }
  return TSourceFormat::kCsv;
}

TSourceTable ParseSource(std::string_view fileName, std::string_view text,
                         const TSourceOptions& options) {
  const TSourceFormat format =
      options.format == TSourceFormat::kAuto ? DetectFormat(text) : options.format;
  TSourceTable table;
  bool firstRow = true;
  int64_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::string_view line = NextLine(text, start);
    ++lineNumber;
    ++table.counts.read;
    if (options.onProgress && lineNumber % kProgressEvery == 0) {
      options.onProgress(static_cast<double>(start) / static_cast<double>(text.size()));
    }
    if (line.empty() || line[0] == '#') {
      ++table.counts.ignored;
      continue;
    }
    TLineResult result = format == TSourceFormat::kDelegated
                             ? ParseDelegatedRow(line)
                             : ParseCommaRow(line, firstRow, format == TSourceFormat::kIp2Location);
    // Blank and comment lines never get here, so a header may still follow them.
    firstRow = false;
    switch (result.kind) {
      case TLineKind::kRow:
        table.rows.push_back(result.row);
        ++table.counts.used;
        break;
      case TLineKind::kIgnored:
        ++table.counts.ignored;
        break;
      case TLineKind::kBad: {
        std::string message =
            std::string(fileName) + ":" + std::to_string(lineNumber) + ": " + result.reason;
        // Without skipBadRows the first bad row ends the parse, and the rows gathered so far are
        // lost with it.
        if (!options.skipBadRows) throw ESourceError(message);
        ++table.counts.skipped;
        if (options.onBadRow) options.onBadRow(message);
        break;
      }
    }
  }
  // Applies with skipBadRows too: a source whose lines were all ignored or skipped is an error,
  // not an empty table.
  if (table.rows.empty()) throw ESourceError(std::string(fileName) + ": no IPv4 row found");
  return table;
}

TSourceTable LoadSource(std::string_view fileName, const TSourceOptions& options) {
  return ParseSource(fileName, ReadWholeFile(fileName), options);
}

}  // namespace geodex::tools
