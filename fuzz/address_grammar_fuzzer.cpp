// Any bytes as address text, through every reader of it: the grammar takes exactly what
// inet_pton takes, with the same address; the fast IPv6 and dotted IPv4 readings the grammar
// uses answer as the plain ones do, with the same address; Database::Lookup answers exactly the
// texts it takes; the bulk lookup and the quick line reading answer the line as the grammar reads
// it (one thread: the threads' agreement is tested apart, and starting them costs every input);
// enrich with a field reads the field by the field rule and without one finds the line's address
// when the whole line is one. The database answers each /8 of either family with its own code, so
// that a wrong address shows as a wrong code.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "builder/DatabaseBuilder.h"
#include "enrich/LogEnricher.h"
#include "fuzz/FuzzCheck.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Database.h"
#include "geodex/StrictAddress.h"
#include "stream/BulkLookup.h"
#include "stream/DottedLine.h"
#include "stream/DottedLineVector.h"
#include "support/AddressReferee.h"
#include "support/AddressShapes.h"

namespace {

using geodex::Database;
using geodex::TAddressFamily;
using geodex::TParsedAddress;
using geodex::Uint128;
using geodex::fuzzing::Check;
using geodex::fuzzing::Fail;
namespace tools = geodex::tools;

const Database& TheDatabase() {
  static const std::shared_ptr<const Database> db = [] {
    std::vector<tools::TSourceRow> rows;
    std::vector<tools::TRow6> rows6;
    for (uint32_t top = 0; top < 256; ++top) {
      const char code[3] = {static_cast<char>('A' + top / 26 % 13),
                            static_cast<char>('A' + top % 26), 0};
      const char code6[3] = {static_cast<char>('N' + top / 26 % 13),
                             static_cast<char>('A' + top % 26), 0};
      rows.push_back({top << 24, top << 24 | 0xffffffu, tools::MakeCode(code), false});
      const Uint128 first = Uint128{top} << 120;
      rows6.push_back({first, first | ((Uint128{1} << 120) - 1), tools::MakeCode(code6), false});
    }
    const tools::TRangeMap map(rows, tools::kDefaultGapCode);
    const tools::TRangeMap6 map6(rows6, tools::kDefaultGapCode);
    return Database::FromBytes(tools::BuildDatabase(tools::TDatabaseContent{map, &map6, {}}, 64),
                               "fuzz");
  }();
  return *db;
}

// The database's code for what text stands for, "" for no address.
std::string CodeOf(const TParsedAddress& parsed) {
  if (parsed.family == TAddressFamily::kNone) return "";
  const Database& db = TheDatabase();
  return std::string(parsed.family == TAddressFamily::kIpv4 ? db.Lookup(parsed.ipv4).View()
                                                            : db.Lookup6(parsed.ipv6).View());
}

class TDatabaseAnswerer : public tools::TAddressAnswerer {
 public:
  bool Answer(uint32_t address, char code[2]) const override {
    geodex::Match match;
    if (!TheDatabase().Find(address, match)) return false;
    std::memcpy(code, match.code.bytes, 2);
    return true;
  }
  bool Answer6(Uint128 address, char code[2]) const override {
    geodex::Match6 match;
    if (!TheDatabase().Find(address, match)) return false;
    std::memcpy(code, match.code.bytes, 2);
    return true;
  }
};

void CheckLine(std::string_view text, const std::string& want) {
  // The quick reading, with room around the line as in a chunk.
  std::string chunk(tools::kDottedLineReachBack, '7');
  chunk.append(text).append("\n");
  chunk.resize(std::max(chunk.size(), tools::kDottedLineReachBack + tools::kDottedLineReach), '7');
  uint32_t address = 0;
  std::size_t length = 0;
  std::size_t next = 0;
  const char* const line = chunk.data() + tools::kDottedLineReachBack;
  const bool taken = tools::ParseDottedLine(line, address, length, next);
  if (taken) {
    const TParsedAddress parsed = geodex::ParseAddressText(text);
    Check(parsed.family == TAddressFamily::kIpv4 && parsed.ipv4 == address &&
              length == text.size() && next == text.size() + 1,
          "the quick line reading takes what the grammar does not");
  }
#if GEODEX_DOTTED_VECTOR
  // The vector reading: the same lines, the same answers.
  if (tools::DottedVectorSupported()) {
    uint32_t vectorAddress = 0;
    std::size_t vectorLength = 0;
    std::size_t vectorNext = 0;
    const bool vectorTaken =
        tools::ParseDottedLineVector(line, vectorAddress, vectorLength, vectorNext);
    Check(vectorTaken == taken && (!taken || (vectorAddress == address && vectorLength == length &&
                                              vectorNext == next)),
          "the vector line reading differs from the word-wise one");
  }
#endif
  // The bulk lookup: one answer with the code, or one report.
  const TDatabaseAnswerer answerer;
  const std::string input = std::string(text) + "\n";
  {
    std::string_view unread = input;
    std::string out;
    std::string err;
    tools::TToolIO io;
    io.read = [&](std::span<char> buffer) {
      const std::size_t got = std::min(buffer.size(), unread.size());
      unread.copy(buffer.data(), got);
      unread.remove_prefix(got);
      return got;
    };
    io.out = [&](std::string_view bytes) { out.append(bytes); };
    io.err = [&](std::string_view bytes) { err.append(bytes); };
    tools::AnswerStream(answerer, io, 1);
    if (want.empty()) {
      Check(out.empty() && !err.empty(), "the bulk lookup answers a text the grammar refuses");
    } else {
      Check(err.empty() && out.size() == text.size() + 4 && out.substr(text.size() + 1, 2) == want,
            "the bulk lookup refuses or misreads a text the grammar takes");
    }
  }
  // enrich: "line|CC" or "line|--".
  tools::TEnrichOptions field;
  field.field = 1;
  field.delimiter = '|';
  std::string out;
  tools::EnrichLines(TheDatabase(), field, input, out);
  if (text.find('|') == std::string_view::npos) {
    const std::string fieldWant = CodeOf(geodex::ParseAddressText(geodex::FieldAddressText(text)));
    Check(
        out.size() >= 3 && out.substr(out.size() - 3, 2) == (fieldWant.empty() ? "--" : fieldWant),
        "enrich --field reads the field otherwise than the grammar");
  }
  if (!want.empty()) {
    out.clear();
    tools::EnrichLines(TheDatabase(), tools::TEnrichOptions{}, input, out);
    Check(out.size() >= 3 && out.substr(out.size() - 3, 2) == want,
          "enrich misses or misreads a line that is an address");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  Uint128 plain = 7;
  Uint128 fast = 7;
  if (geodex::ParseIpv6(text, plain) != geodex::ParseIpv6Fast(text, fast) || plain != fast) {
    Fail("the fast and the plain IPv6 reading differ on " + geodex::testing::Shown(text));
  }
  uint32_t plain4 = 7;
  uint32_t fast4 = 7;
  if (geodex::ParseStrictAddress(text, plain4) != geodex::ParseStrictAddressFast(text, fast4) ||
      plain4 != fast4) {
    Fail("the fast and the plain dotted IPv4 reading differ on " + geodex::testing::Shown(text));
  }
  const TParsedAddress ours = geodex::ParseAddressText(text);
  if (!geodex::testing::SameAddress(ours, geodex::testing::RefereeParse(text))) {
    Fail("the grammar and inet_pton differ on " + geodex::testing::Shown(text));
  }
  const std::string want = CodeOf(ours);
  std::string got;
  try {
    got = std::string(TheDatabase().Lookup(text).View());
  } catch (const geodex::EAddressError&) {
  }
  Check(got == want, "Database::Lookup answers otherwise than the grammar reads");
  // As a line: no line feed inside, and not empty (an empty line is passed over); a carriage
  // return at the end is the line's end and is left out here.
  if (size > 0 && size <= 200 && text.find('\n') == std::string_view::npos && text.back() != '\r') {
    CheckLine(text, want);
  }
  return 0;
}
