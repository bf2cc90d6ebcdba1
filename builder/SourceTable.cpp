/*
 * Turns the text of address range tables into rows of first address, last address and country
 * code, and counts what became of each line. AppendSource reads files line by line and ParseSource
 * text already in memory; both feed a TParser, while binary sources go to AppendMmdbSource.
 * TParser::Line settles the format on the first line with content, has CommaRow or DelegatedRow
 * judge each such line, and then keeps, counts, skips or raises by the result. A parser carries
 * state from line to line (format, header check, the family of integers), so each source gets its
 * own and its lines must come in order.
 */
#include "builder/SourceTable.h"

#include <optional>

#include "builder/GeoLite2Locations.h"
#include "builder/MmdbSource.h"
#include "builder/SourceLines.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Quote.h"
#include "geodex/StrictAddress.h"
#include "platform/Lines.h"

namespace geodex::tools {
namespace {

constexpr int64_t kProgressEvery = 65536;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A field or a row without the blanks around it, the line end's carriage return among them:
// the source tables' own rule (their fields are split by CSV rules, not the address grammar).
std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDigits(std::string_view text) {
  // Empty text is refused here, so that a missing field is not read as the number 0.
  if (text.empty()) return false;
  for (char c : text) {
    if (!IsDigit(c)) return false;
  }
  return true;
}

bool HasDigit(std::string_view text) {
  for (char c : text) {
    if (IsDigit(c)) return true;
  }
  return false;
}

bool IsAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// Splits at commas, except inside quotes, where commas and blanks belong to the field and a
// doubled quote stands for one: "a ""b"", c",x gives the fields a "b", c and x. At least one field
// comes out, even of an empty line, so a caller may read fields[0]; a comma at the end adds an
// empty last field. Fields are appended and numbered in messages from the vector's size, so it
// must come in empty.
bool SplitQuoted(std::string_view line, std::vector<std::string>& fields, std::string& reason) {
  std::size_t i = 0;
  for (;;) {
    std::string field;
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i < line.size() && line[i] == '"') {
      // Where the quote opened is kept, so that a message can show the field as written, quotes
      // included.
      const std::size_t open = i++;
      bool closed = false;
      while (i < line.size()) {
        if (line[i] == '"') {
          if (i + 1 < line.size() && line[i + 1] == '"') {
            field.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          closed = true;
          break;
        }
        field.push_back(line[i++]);
      }
      if (!closed) {
        reason = "field " + std::to_string(fields.size() + 1) + " " +
                 QuoteField(line.substr(open)) + " has no closing quote";
        return false;
      }
      while (i < line.size() && IsBlank(line[i])) ++i;
      if (i < line.size() && line[i] != ',') {
        const std::size_t end = std::min(line.find(',', i), line.size());
        reason = "field " + std::to_string(fields.size() + 1) + " " +
                 QuoteField(line.substr(open, end - open)) + " has text after its closing quote";
        return false;
      }
    } else {
      // The last field has no comma after it: find then gives npos, which min brings back to the
      // line's end.
      const std::size_t end = std::min(line.find(',', i), line.size());
      field = std::string(Trim(line.substr(i, end - i)));
      i = end;
    }
    fields.push_back(std::move(field));
    if (i >= line.size()) return true;
    ++i;  // the comma
  }
}

namespace {

// The fields are views into the line and last only as long as its text. Quotes have no meaning
// here, and a line without bars comes back as one field.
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

// Decimal digits up to 2^128 - 1.
bool ParseUnsigned(std::string_view text, TAddress& value) {
  if (!IsDigits(text)) return false;
  value = 0;
  for (char c : text) {
    const auto digit = static_cast<unsigned>(c - '0');
    // Tests for overflow before multiplying, since the product itself would wrap. With a top of
    // 255, say, a value of 25 may take the digit 5, as (255 - 5) / 10 is 25, but not 6, as (255 -
    // 6) / 10 is 24.
    if (value > (kTopIpv6 - digit) / 10) return false;
    value = value * 10 + digit;
  }
  return true;
}

std::string_view FamilyName(TFamily family) { return family == TFamily::kIpv4 ? "IPv4" : "IPv6"; }

TAddress TopOf(TFamily family) { return family == TFamily::kIpv4 ? kTopIpv4 : kTopIpv6; }

// One end of a range as written: with a family, or an integer that takes one from elsewhere.
struct TEnd {
  TAddress value = 0;
  std::optional<TFamily> family;
};

bool ParseEnd(std::string_view text, TEnd& end, std::string& reason) {
  if (text.find_first_of(":.") != std::string_view::npos) {
    const TParsedAddress parsed = ParseAddressText(text);
    if (parsed.family == TAddressFamily::kNone) {
      reason = QuoteField(text).append(AddressFaultText(AddressFaultOf(text)));
      return false;
    }
    end = parsed.family == TAddressFamily::kIpv6 ? TEnd{parsed.ipv6, TFamily::kIpv6}
                                                 : TEnd{parsed.ipv4, TFamily::kIpv4};
    return true;
  }
  if (!IsDigits(text)) {
    reason = QuoteField(text) + " is not an address";
    return false;
  }
  if (!ParseUnsigned(text, end.value)) {
    reason = "address " + QuoteField(text) + " is above the top IPv6 address";
    return false;
  }
  end.family.reset();
  return true;
}

enum class TLineKind { kRow, kIgnored, kBad };

// Starts as kBad, so a row method can fill in the reason and return at once; just a finished row
// is set to kRow. versionLine goes with ignored lines and mixedFamilies with bad ones, so Line
// counts them as parts of those totals.
struct TLineResult {
  TLineKind kind = TLineKind::kBad;
  TSourceRow row{};
  std::string reason;
  bool versionLine = false;
  bool mixedFamilies = false;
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

// The last address of the block of prefix length `length` at `network`, or a reason when the
// length is out of range or the network has bits set past it.
bool BlockEnd(TFamily family, TAddress network, std::string_view networkText,
              std::string_view lengthText, TAddress& last, std::string& reason) {
  const unsigned bits = family == TFamily::kIpv4 ? 32 : 128;
  TAddress length = 0;
  // One spelling for each length: "0" and "24" pass, "024" does not. The limit of three characters
  // also keeps long digit strings from being parsed.
  if (lengthText.size() > 3 || (lengthText.size() > 1 && lengthText[0] == '0') ||
      !ParseUnsigned(lengthText, length) || length > bits) {
    reason = "prefix length " + QuoteField(lengthText) + " is not a number from 0 to " +
             std::to_string(bits);
    return false;
  }
  const auto hostBits = bits - static_cast<unsigned>(length);
  const TAddress hostMask = hostBits == 128 ? kTopIpv6 : (TAddress{1} << hostBits) - 1;
  if ((network & hostMask) != 0) {
    reason = QuoteField(std::string(networkText) + "/" + std::string(lengthText)) +
             " has address bits set past its prefix length";
    return false;
  }
  last = network | hostMask;
  return true;
}

// Reads one source's lines. It keeps references to the options and the row vector, so both must
// outlive it.
class TParser {
 public:
  TParser(std::string_view fileName, const TSourceOptions& options, std::vector<TSourceRow>& rows)
      : FFileName(fileName), FOptions(options), FFormat(options.format), FRows(rows) {}

  void Line(std::string_view text, bool tooLong);
  // The counts; raises ESourceError when the source held no row.
  const TSourceCounts& Finish() const;
  int64_t LineNumber() const noexcept { return FLineNumber; }

 private:
  TLineResult CommaRow(std::string_view line);
  TLineResult DelegatedRow(std::string_view line);
  // The family of a range's two ends, or false with reason (and result's flag for a mix).
  bool Family(const TEnd& first, const TEnd& last, std::string_view firstText,
              std::string_view lastText, TLineResult& result);
  bool Code(std::string_view text, TSourceRow& row, std::string& reason) const;
  // A Blocks row's code: its geoname_id's, else its registered_country_geoname_id's.
  bool GeonameCode(const std::vector<std::string>& fields, TSourceRow& row,
                   std::string& reason) const;

  std::string FFileName;
  const TSourceOptions& FOptions;
  // A copy of the option, because kAuto is replaced here by the format found.
  TSourceFormat FFormat;
  std::vector<TSourceRow>& FRows;
  TSourceCounts FCounts;
  // Counts blank, ignored and bad lines too, so that a message's number is the line's place in the
  // source.
  int64_t FLineNumber = 0;
  // True until a line that is neither blank, a comment nor over-long has been handled; just that
  // line may be a header.
  bool FFirstRow = true;
  // The family of rows whose ends are both integers, fixed by the first such row.
  std::optional<TFamily> FIntegerFamily;
};

bool TParser::Code(std::string_view text, TSourceRow& row, std::string& reason) const {
  return ParseCountryCode(text, FOptions.gapCode, row, reason);
}

bool TParser::GeonameCode(const std::vector<std::string>& fields, TSourceRow& row,
                          std::string& reason) const {
  if (!FOptions.locations) {
    // Raised at once instead of returned as a bad row, so skipBadRows does not pass over it:
    // without locations no row of this table could get a code.
    throw ESourceError(FFileName + ": a GeoLite2 Blocks file needs its Locations file (" +
                       "--locations FILE, or the file among the sources)");
  }
  return FOptions.locations->CodeOf(fields, FOptions.gapCode, row, reason);
}

bool TParser::Family(const TEnd& first, const TEnd& last, std::string_view firstText,
                     std::string_view lastText, TLineResult& result) {
  TFamily family = TFamily::kIpv4;
  if (first.family && last.family && *first.family != *last.family) {
    result.mixedFamilies = true;
    result.reason = "start " + QuoteField(firstText) + " is " +
                    std::string(FamilyName(*first.family)) + " but end " + QuoteField(lastText) +
                    " is " + std::string(FamilyName(*last.family));
    return false;
  }
  if (first.family || last.family) {
    family = first.family ? *first.family : *last.family;
  } else {
    // Size decides once for the whole source, and one wide end is enough for IPv6. If the first
    // such row is 16777216 to 16777471, integers are IPv4 from then on, and a later 4294967296
    // makes a bad row instead of an IPv6 one.
    if (!FIntegerFamily) {
      const bool wide = first.value > kTopIpv4 || last.value > kTopIpv4;
      FIntegerFamily = wide ? TFamily::kIpv6 : TFamily::kIpv4;
    }
    family = *FIntegerFamily;
  }
  // Only an IPv4 range can fail this, since no parsed value exceeds the top IPv6 address; hence
  // the fixed address in the message.
  for (const auto& [end, text] : {std::pair{&first, firstText}, std::pair{&last, lastText}}) {
    if (end->value > TopOf(family)) {
      result.reason = "address " + QuoteField(text) + " is above 255.255.255.255";
      return false;
    }
  }
  result.row.family = family;
  result.row.first = first.value;
  result.row.last = last.value;
  return true;
}

// Start, end and code of a comma-separated row, or a CIDR block and code.
TLineResult TParser::CommaRow(std::string_view line) {
  const bool ip2location = FFormat == TSourceFormat::kIp2Location;
  std::vector<std::string> fields;
  std::string reason;
  if (!SplitQuoted(line, fields, reason)) return Bad(reason);
  // A header names its fields; an address holds a digit or, as "::" does, a colon.
  if (FFirstRow && !HasDigit(fields[0]) && fields[0].find(':') == std::string::npos) {
    return Ignored();
  }
  TLineResult result;
  const std::size_t slash = fields[0].find('/');
  // The code is the third field after start and end, but the second after a CIDR block. A Blocks
  // row does not use this: GeonameCode is given all its fields.
  std::size_t codeField = 2;
  if (slash != std::string::npos && !ip2location) {
    if (fields.size() < 2) {
      return Bad("missing fields: 2 expected (network/length,code), " +
                 std::to_string(fields.size()) + " found");
    }
    codeField = 1;
    const std::string_view network = std::string_view(fields[0]).substr(0, slash);
    const std::string_view length = std::string_view(fields[0]).substr(slash + 1);
    TEnd start;
    if (!ParseEnd(network, start, result.reason)) return result;
    // An integer such as 167772160/8 is refused, because without a family the prefix length has no
    // width to count from.
    if (!start.family) return Bad(QuoteField(network) + " is not a dotted or IPv6 network");
    result.row.family = *start.family;
    result.row.first = start.value;
    if (!BlockEnd(*start.family, start.value, network, length, result.row.last, result.reason)) {
      return result;
    }
  } else {
    if (fields.size() < 3) {
      return Bad("missing fields: 3 expected (start,end,code), " + std::to_string(fields.size()) +
                 " found");
    }
    TEnd first;
    TEnd last;
    if (!ParseEnd(fields[0], first, result.reason)) return result;
    if (!ParseEnd(fields[1], last, result.reason)) return result;
    if (!Family(first, last, fields[0], fields[1], result)) return result;
    // Equal ends are fine and make a range of one address. An inverted range has to stop here, as
    // later code takes first to be at most last.
    if (result.row.first > result.row.last) {
      return Bad("start " + ShowField(fields[0]) + " is above end " + ShowField(fields[1]));
    }
  }
  if (FFormat == TSourceFormat::kGeoLite2) {
    if (!GeonameCode(fields, result.row, result.reason)) return result;
  } else if (ip2location && fields[codeField] == "-") {
    // A lone "-" means no country in this format only; in a plain CSV table it goes to Code like
    // other text.
    result.row.noCountry = true;
    result.row.code = FOptions.gapCode;
  } else if (!Code(fields[codeField], result.row, result.reason)) {
    return result;
  }
  result.kind = TLineKind::kRow;
  return result;
}

// "2|apnic|20110815|19|19830613|20110812|+1000" or "2.3|arin|...": format version, registry,
// serial, record count, dates, UTC offset.
bool IsVersionLine(const std::vector<std::string_view>& fields) {
  if (fields.size() < 7 || !IsDigits(fields[2]) || !IsDigits(fields[3])) return false;
  for (char c : fields[0]) {
    if (!IsDigit(c) && c != '.') return false;
  }
  return true;
}

TLineResult TParser::DelegatedRow(std::string_view line) {
  const std::vector<std::string_view> fields = SplitBars(line);
  // Registry names start with letters; a line that starts with a digit is a version line.
  if (!fields[0].empty() && IsDigit(fields[0][0])) {
    if (!IsVersionLine(fields)) {
      return Bad("registry " + QuoteField(fields[0]) +
                 " starts with a digit, and the line is no version line");
    }
    TLineResult result = Ignored();
    result.versionLine = true;
    return result;
  }
  // Summary lines have one field fewer than records, as in apnic|*|ipv4|*|1000|summary, so they
  // must be recognised before the count of seven is demanded.
  if (fields.size() >= 6 && (fields[1] == "*" || fields[5] == "summary")) return Ignored();
  if (fields.size() < 7) {
    return Bad("missing fields: 7 expected (registry|cc|type|start|value|date|status), " +
               std::to_string(fields.size()) + " found");
  }
  const std::string_view type = fields[2];
  // Records for AS numbers hold no addresses, so they are passed over without being counted as
  // bad.
  if (type == "asn") return Ignored();
  if (type != "ipv4" && type != "ipv6") {
    return Bad("record type " + QuoteField(type) + " is none of ipv4, ipv6 and asn");
  }
  // Space without a country or not handed out makes no row, so its addresses stay uncovered unless
  // another row takes them in.
  if (fields[1].empty() || fields[6] == "available" || fields[6] == "reserved") return Ignored();
  TLineResult result;
  if (type == "ipv4") {
    uint32_t first = 0;
    if (!ParseDottedAddress(fields[3], first, result.reason)) return result;
    TAddress count = 0;
    // Zero is refused before the subtraction below, where count - 1 would wrap to the largest
    // value.
    if (!ParseUnsigned(fields[4], count) || count == 0) {
      return Bad("count " + QuoteField(fields[4]) + " is not a positive integer");
    }
    if (count - 1 > kTopIpv4 - first) {
      return Bad("range of " + ShowField(fields[4]) + " addresses from " + ShowField(fields[3]) +
                 " ends above 255.255.255.255");
    }
    result.row = {first, first + count - 1, {}, false, TFamily::kIpv4};
  } else {
    // In an IPv6 record the value field is a prefix length, not a count of addresses as in an IPv4
    // one.
    result.row.family = TFamily::kIpv6;
    if (!ParseIpv6(fields[3], result.row.first)) {
      return Bad(QuoteField(fields[3]) + " is not an IPv6 address");
    }
    if (!BlockEnd(TFamily::kIpv6, result.row.first, fields[3], fields[4], result.row.last,
                  result.reason)) {
      return result;
    }
  }
  if (!Code(fields[1], result.row, result.reason)) return result;
  result.kind = TLineKind::kRow;
  return result;
}

// Takes one line through to its end: finds its kind, then updates the counts. Each line adds one
// to read and, unless it raises, one to just one of used, ignored and skipped, so those three add
// up to read.
void TParser::Line(std::string_view text, bool tooLong) {
  ++FLineNumber;
  ++FCounts.read;
  // Left in place, the mark would become part of the first field, and an address there would not
  // parse.
  if (FLineNumber == 1 && text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  const std::string_view line = Trim(text);
  TLineResult result;
  // TSourceLines reports an over-long line by the flag and passes empty text; ParseSource passes
  // the text whole, so there the size test catches it. This comes before the test for a blank
  // line, which would otherwise ignore the emptied one.
  if (tooLong || text.size() > kMaxSourceLine) {
    result =
        Bad("line longer than " + WithThousands(static_cast<int64_t>(kMaxSourceLine)) + " bytes");
  } else if (line.empty() || line[0] == '#') {
    result = Ignored();
  } else {
    // Happens on the first line with content, header or not, and holds for the rest of the source.
    if (FFormat == TSourceFormat::kAuto) FFormat = DetectFormat(line);
    result = FFormat == TSourceFormat::kDelegated ? DelegatedRow(line) : CommaRow(line);
    FFirstRow = false;
  }
  switch (result.kind) {
    case TLineKind::kRow:
      // With a callback set, rows go to it instead of the table, whose row vector this parser then
      // leaves untouched; the counts are kept either way.
      if (FOptions.onRow) {
        FOptions.onRow(result.row);
      } else {
        FRows.push_back(result.row);
      }
      ++FCounts.used;
      if (result.row.family == TFamily::kIpv6) ++FCounts.usedIpv6;
      break;
    case TLineKind::kIgnored:
      ++FCounts.ignored;
      if (result.versionLine) ++FCounts.versionLines;
      break;
    case TLineKind::kBad: {
      std::string message = FFileName + ":" + std::to_string(FLineNumber) + ": " + result.reason;
      // Without skipBadRows the first bad line ends the whole load; rows already passed to onRow
      // are not taken back.
      if (!FOptions.skipBadRows) throw ESourceError(message);
      ++FCounts.skipped;
      if (result.mixedFamilies) ++FCounts.mixedFamilies;
      if (FOptions.onBadRow) FOptions.onBadRow(message);
      break;
    }
  }
}

const TSourceCounts& TParser::Finish() const {
  // Tests the count rather than the row vector, which stays empty when rows go to onRow. A source
  // whose lines were all ignored or skipped therefore raises too.
  if (FCounts.used == 0) throw ESourceError(FFileName + ": no address range found");
  return FCounts;
}

}  // namespace

// A count left out here would be missing from the totals over several files, which AppendSource
// builds up by this operator.
TSourceCounts& TSourceCounts::operator+=(const TSourceCounts& other) {
  read += other.read;
  used += other.used;
  usedIpv6 += other.usedIpv6;
  ignored += other.ignored;
  versionLines += other.versionLines;
  skipped += other.skipped;
  mixedFamilies += other.mixedFamilies;
  networks += other.networks;
  uncoded += other.uncoded;
  aliases += other.aliases;
  return *this;
}

bool ParseCountryCode(std::string_view text, TCountryCode gapCode, TSourceRow& row,
                      std::string& reason) {
  // Comes before the test for letters, which a gap code such as "--" would fail. noCountry is set
  // here but not cleared below, so the row must arrive with it false.
  if (text == CodeView(gapCode)) {
    row.noCountry = true;
    row.code = gapCode;
    return true;
  }
  if (text.size() != 2 || !IsAsciiLetter(text[0]) || !IsAsciiLetter(text[1])) {
    reason = "country code " + QuoteField(text) + " is not two letters";
    return false;
  }
  // Changes a to z only and does not depend on the locale, so "us" and "US" give the same code.
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  row.code = {upper(text[0]), upper(text[1])};
  return true;
}

bool ParseDottedAddress(std::string_view text, uint32_t& address, std::string& reason) {
  if (ParseStrictAddress(text, address)) return true;
  reason = QuoteField(text).append(AddressFaultText(AddressFaultOf(text)));
  return false;
}

std::string WithThousands(int64_t value) {
  const std::string digits = std::to_string(value < 0 ? -value : value);
  std::string text = value < 0 ? "-" : "";
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // in 1234567 that is at 6 and 3 left, giving 1,234,567. The first digit is exempt, or 123456
    // would begin with a comma.
    if (i != 0 && (digits.size() - i) % 3 == 0) text.push_back(',');
    text.push_back(digits[i]);
  }
  return text;
}

std::string DescribeCounts(const TSourceCounts& counts) {
  // Counts with networks but no lines get their own wording; once a line has been read, the text
  // below is used.
  if (counts.networks != 0 && counts.read == 0) return DescribeMmdbCounts(counts);
  std::string text = WithThousands(counts.read) + " lines read, " + WithThousands(counts.used) +
                     " rows used (" + WithThousands(counts.used - counts.usedIpv6) + " IPv4, " +
                     WithThousands(counts.usedIpv6) + " IPv6), " + WithThousands(counts.ignored) +
                     " ignored";
  if (counts.versionLines != 0) {
    text += " (" + WithThousands(counts.versionLines) + " delegated version lines)";
  }
  text += ", " + WithThousands(counts.skipped) + " bad rows skipped";
  if (counts.mixedFamilies != 0) {
    text += " (" + WithThousands(counts.mixedFamilies) + " mixing address families)";
  }
  return text;
}

// An unknown name returns false and leaves format as it was.
bool ParseFormatName(std::string_view name, TSourceFormat& format) {
  if (name == "auto")
    format = TSourceFormat::kAuto;
  else if (name == "csv")
    format = TSourceFormat::kCsv;
  else if (name == "ip2location")
    format = TSourceFormat::kIp2Location;
  else if (name == "delegated")
    format = TSourceFormat::kDelegated;
  else if (name == "geolite2")
    format = TSourceFormat::kGeoLite2;
  else
    return false;
  return true;
}

// Judges by the first line that is neither blank nor a comment, so it serves both for a whole text
// and for the single line TParser passes. Text without such a line counts as CSV.
TSourceFormat DetectFormat(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  for (std::size_t start = 0; start < text.size();) {
    const std::string_view line = Trim(NextLine(text, start));
    if (line.empty() || line[0] == '#') continue;
    // The order matters: a bar decides even in a line that starts with a quote, and a Blocks
    // header is looked for before the quote test and the CSV default. A line such as
    // "16777216","16777471","US" is thus taken for IP2Location.
    if (line.find('|') != std::string_view::npos) return TSourceFormat::kDelegated;
    if (IsBlocksHeader(line)) return TSourceFormat::kGeoLite2;
    if (line[0] == '"') return TSourceFormat::kIp2Location;
    return TSourceFormat::kCsv;
  }
  return TSourceFormat::kCsv;
}

TSourceTable ParseSource(std::string_view fileName, std::string_view text,
                         const TSourceOptions& options) {
  TSourceTable table;
  TParser parser(fileName, options, table.rows);
  for (std::size_t start = 0; start < text.size();) {
    parser.Line(NextLine(text, start), false);
    if (options.onProgress && parser.LineNumber() % kProgressEvery == 0) {
      // min keeps the share from passing 1 should start lie beyond the text's end.
      options.onProgress(static_cast<double>(std::min(start, text.size())) /
                         static_cast<double>(text.size()));
    }
  }
  table.counts = parser.Finish();
  table.files.push_back({std::string(fileName), table.counts, static_cast<int64_t>(text.size())});
  return table;
}

namespace {

void AppendSource(TSourceTable& table, std::string_view fileName, const TSourceOptions& options) {
  TSourceLines lines(fileName, options.env != nullptr ? *options.env : TEnv::Default());
  // Head leaves the peeked bytes to be read again, so whichever reader is chosen sees the input
  // from its first byte, even from a pipe that cannot be rewound.
  if (IsBinarySource(lines.Head(kBinaryProbe))) {
    AppendMmdbSource(table, fileName, lines, options);
    return;
  }
  TParser parser(lines.Name(), options, table.rows);
  std::string_view line;
  bool tooLong = false;
  while (lines.Next(line, tooLong)) {
    parser.Line(line, tooLong);
    // A negative share means the input's size is unknown, as a pipe's may be; no progress is told
    // then.
    if (options.onProgress && parser.LineNumber() % kProgressEvery == 0 && lines.Share() >= 0) {
      options.onProgress(lines.Share());
    }
  }
  const TSourceCounts& counts = parser.Finish();
  table.counts += counts;
  // The size recorded is that of the input as stored, so for a gzip file it is the compressed
  // size.
  table.files.push_back({lines.Name(), counts, lines.Consumed()});
}

}  // namespace

TSourceTable LoadSource(std::string_view fileName, const TSourceOptions& options) {
  TSourceTable table;
  AppendSource(table, fileName, options);
  return table;
}

TSourceTable LoadSources(const std::vector<std::string>& fileNames, const TSourceOptions& options) {
  // Standard input can be read just once, so a second "-" would find nothing left. This is checked
  // before any source is opened.
  int standardInputs = 0;
  for (const std::string& name : fileNames) standardInputs += name == "-" ? 1 : 0;
  if (standardInputs > 1) throw ESourceError("standard input (\"-\") is named more than once");
  TSourceOptions tableOptions = options;
  // Runs before any table is read, since Blocks rows need their locations while being parsed,
  // wherever that file stands among the names. It works on a copy of the options, so the caller's
  // stay as they were.
  const std::vector<std::string> tables = SplitOffLocations(fileNames, tableOptions);
  TSourceTable table;
  // Rows are added in the order the files are named, and a range map lets the later row win, so a
  // later file overrides an earlier one where they overlap.
  for (const std::string& name : tables) AppendSource(table, name, tableOptions);
  return table;
}

}  // namespace geodex::tools
