// One answer for one string on every surface that reads address text: geodex lookup with 1
// and 4 threads and in each answer format, geodex enrich with a field and without one,
// Database::Lookup, and the Python module's lookup and lookup_many. inet_pton is the referee
// of which strings are addresses; the database's answer for the address it stands for is the
// answer every surface must give.
//
// Line surfaces take each string as a line: a string holding a line feed cannot be one and is
// left to the others, a string's carriage return at its end is its line end, and an empty
// line is passed over. enrich --field reads its field by the field rule of the grammar
// (padding and a pair of quotes or brackets around the field); without a field it must find
// every whole-line address.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "builder/DatabaseBuilder.h"
#include "geodex/AddressGrammar.h"
#include "geodex/Database.h"
#include "support/AddressReferee.h"
#include "support/AddressShapes.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"
#include "support/ToolRun.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using geodex::testing::RefereeParse;
using geodex::testing::Shown;

// The generated strings beside the shapes: enough to reach every branch of the line readers
// again and again, few enough for a handful of whole tool runs.
constexpr int kGeneratedStrings = 20000;

// A code for every /8 of each family, so that answers tell addresses apart.
std::string CodeOf(unsigned top, bool ipv6) {
  return {static_cast<char>((ipv6 ? 'N' : 'A') + top / 26 % 13), static_cast<char>('A' + top % 26)};
}

class AddressSurfaces : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::vector<TSourceRow> rows;
    std::vector<TRow6> rows6;
    for (unsigned top = 0; top < 256; ++top) {
      rows.push_back(testing::Row(top << 24, top << 24 | 0xffffffu, CodeOf(top, false).c_str()));
      const Uint128 first = Uint128{top} << 120;
      rows6.push_back(
          testing::Row6(first, first | ((Uint128{1} << 120) - 1), CodeOf(top, true).c_str()));
    }
    const TRangeMap map(rows, kDefaultGapCode);
    const TRangeMap6 map6(rows6, kDefaultGapCode);
    gDir = new geodex::testing::TempDir;
    gFile = new std::string(gDir->File("surfaces.dat"));
    geodex::testing::WriteFile(*gFile, BuildDatabase(TDatabaseContent{map, &map6, {}}, 64));

    gStrings = new std::vector<std::string>(geodex::testing::AddressShapes());
    geodex::testing::TAddressLikeStrings generated(7);
    for (int i = 0; i < kGeneratedStrings; ++i) gStrings->push_back(generated.Next());
    std::mt19937_64 random(3);
    for (int i = 0; i < 1000; ++i) {
      gStrings->push_back(FormatAddress(static_cast<uint32_t>(random())));
      gStrings->push_back(FormatIpv6(Uint128{random()} << 64 | random()));
    }
  }
  static void TearDownTestSuite() {
    delete gStrings;
    delete gFile;
    delete gDir;
  }

  // The database's answer for text, "" when the text is no address.
  static std::string Expected(std::string_view text) {
    const TParsedAddress parsed = RefereeParse(text);
    if (parsed.family == TAddressFamily::kNone) return "";
    static const auto db = Database::Open(*gFile);
    return std::string(parsed.family == TAddressFamily::kIpv4 ? db->Lookup(parsed.ipv4).View()
                                                              : db->Lookup6(parsed.ipv6).View());
  }

  // The strings that can stand as lines, as the line surfaces read them.
  struct TLines {
    std::string input;
    std::vector<std::string> texts;  // each line's address text
  };
  static TLines Lines() {
    TLines lines;
    for (const std::string& text : *gStrings) {
      if (text.find('\n') != std::string::npos) continue;
      std::string_view line = text;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      lines.input.append(text).append("\n");
      lines.texts.emplace_back(line);
    }
    return lines;
  }

  static geodex::testing::TempDir* gDir;
  static std::string* gFile;
  static std::vector<std::string>* gStrings;
};

geodex::testing::TempDir* AddressSurfaces::gDir = nullptr;
std::string* AddressSurfaces::gFile = nullptr;
std::vector<std::string>* AddressSurfaces::gStrings = nullptr;

// The code that ends each line of out, which holds an answer for the lines of texts the
// grammar accepts, in order; the reports in err name the others by line number. With
// errorLines (JSON Lines), out also holds an error object in the place of each of those.
void CheckAnswers(const std::vector<std::string>& texts, const std::string& out,
                  const std::string& err, std::size_t codeFromEnd, const std::string& surface,
                  const std::function<std::string(std::string_view)>& expected,
                  bool errorLines = false) {
  std::vector<bool> reported(texts.size() + 1, false);
  for (std::size_t at = err.find("line "); at != std::string::npos; at = err.find("\nline ", at)) {
    if (err[at] == '\n') ++at;
    reported[std::stoul(err.substr(at + 5))] = true;
    at += 5;
  }
  std::size_t outAt = 0;
  int64_t failures = 0;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string want = expected(texts[i]);
    const bool answered = !reported[i + 1];
    if (answered != !want.empty()) {
      if (++failures <= 10) {
        ADD_FAILURE() << surface << ": " << Shown(texts[i]) << (answered ? " answered" : " refused")
                      << ", inet_pton " << (want.empty() ? "refuses it" : "takes it");
      }
      if (answered || errorLines) outAt = out.find('\n', outAt) + 1;
      continue;
    }
    if (!answered) {
      if (!errorLines) continue;
      const std::size_t end = out.find('\n', outAt);
      ASSERT_NE(end, std::string::npos) << surface;
      EXPECT_NE(out.substr(outAt, end - outAt).find("\"error\":"), std::string::npos)
          << surface << ": " << out.substr(outAt, end - outAt);
      outAt = end + 1;
      continue;
    }
    const std::size_t end = out.find('\n', outAt);
    ASSERT_NE(end, std::string::npos) << surface;
    const std::string got = out.substr(end - codeFromEnd, 2);
    if (got != want && ++failures <= 10) {
      ADD_FAILURE() << surface << ": " << Shown(texts[i]) << " answered " << got << ", not "
                    << want;
    }
    outAt = end + 1;
  }
  EXPECT_EQ(outAt, out.size()) << surface;
  EXPECT_EQ(failures, 0) << surface;
}

TEST_F(AddressSurfaces, LookupInEveryThreadCountAndFormatAnswersWhatTheGrammarTakes) {
  const TLines lines = Lines();
  // "geodex lookup: line N: ..." with the tool's prefix cut, so that reports start "line ".
  auto reports = [](std::string err) {
    std::string cut;
    for (std::size_t at = 0; at < err.size();) {
      const std::size_t end = err.find('\n', at);
      std::string line = err.substr(at, end - at);
      if (line.rfind("geodex lookup: ", 0) == 0) line = line.substr(15);
      cut += line + "\n";
      at = end == std::string::npos ? err.size() : end + 1;
    }
    return cut;
  };
  const struct {
    std::vector<std::string> options;
    std::size_t codeFromEnd;  // where the code stands before each answer's line feed
  } runs[] = {
      {{}, 2},
      {{"--threads", "4"}, 2},
      {{"--format", "csv"}, 2},
      {{"--format", "json"}, 4},  // ...,"code":"AU"}
      {{"--format", "json", "--threads", "4"}, 4},
  };
  for (const auto& run : runs) {
    std::vector<std::string> args = {"lookup"};
    args.insert(args.end(), run.options.begin(), run.options.end());
    args.push_back(*gFile);
    const testing::TRun result = testing::RunGeodex(args, lines.input);
    std::string surface = "lookup";
    for (const std::string& option : run.options) surface += " " + option;
    EXPECT_NE(result.status, kExitOk) << surface;  // some strings are no addresses
    const bool json = run.options.size() > 1 && run.options[1] == "json";
    CheckAnswers(lines.texts, result.out, reports(result.err), run.codeFromEnd, surface, Expected,
                 json);
  }
}

TEST_F(AddressSurfaces, EnrichWithAFieldAndWithoutAnswersWhatTheGrammarTakes) {
  const TLines lines = Lines();
  // enrich answers every line, "--" where it finds no address; the database answers every
  // address with a code of letters.
  auto codes = [](const std::string& out) {
    std::vector<std::string> found;
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = out.find('\n', at);
      const std::size_t last = out[end - 1] == '\r' ? end - 1 : end;
      found.push_back(out.substr(last - 2, 2));
      at = end + 1;
    }
    return found;
  };
  const testing::TRun field =
      testing::RunGeodex({"enrich", "--field", "1", "--delimiter", "|", *gFile}, lines.input);
  const testing::TRun scan = testing::RunGeodex({"enrich", *gFile}, lines.input);
  ASSERT_EQ(field.status, kExitOk) << field.err;
  ASSERT_EQ(scan.status, kExitOk) << scan.err;
  const std::vector<std::string> fieldCodes = codes(field.out);
  const std::vector<std::string> scanCodes = codes(scan.out);
  ASSERT_EQ(fieldCodes.size(), lines.texts.size());
  ASSERT_EQ(scanCodes.size(), lines.texts.size());
  int64_t failures = 0;
  for (std::size_t i = 0; i < lines.texts.size(); ++i) {
    const std::string& text = lines.texts[i];
    const std::string fieldWant = Expected(FieldAddressText(text));
    const std::string got = fieldCodes[i];
    if (got != (fieldWant.empty() ? "--" : fieldWant) && ++failures <= 10) {
      ADD_FAILURE() << "enrich --field: " << Shown(text) << " gave " << got << ", not "
                    << (fieldWant.empty() ? "--" : fieldWant);
    }
    // A whole-line address is the first one in its line.
    const std::string want = Expected(text);
    if (!want.empty() && scanCodes[i] != want && ++failures <= 10) {
      ADD_FAILURE() << "enrich: " << Shown(text) << " gave " << scanCodes[i] << ", not " << want;
    }
  }
  EXPECT_EQ(failures, 0);
}

TEST_F(AddressSurfaces, DatabaseLookupAnswersWhatTheGrammarTakes) {
  const auto db = Database::Open(*gFile);
  int64_t failures = 0;
  for (const std::string& text : *gStrings) {
    const std::string want = Expected(text);
    std::string got;
    try {
      got = std::string(db->Lookup(std::string_view(text)).View());
    } catch (const EAddressError&) {
    }
    if (got != want && ++failures <= 10) {
      ADD_FAILURE() << Shown(text) << ": Database::Lookup " << (got.empty() ? "refuses" : got)
                    << ", expected " << (want.empty() ? "a refusal" : want);
    }
  }
  EXPECT_EQ(failures, 0);
}

// The Python module in the build tree, on every string: lookup one at a time (a refusal is a
// ValueError) and lookup_many over all (errors="coerce": None for a refusal).
TEST_F(AddressSurfaces, PythonLookupAndLookupManyAnswerWhatTheGrammarTakes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the Python module is tested under the sanitizers by its own tests";
#else
  const std::string pythonPath = GEODEX_PYTHON_PATH;
  if (pythonPath.empty()) GTEST_SKIP() << "the Python module is not built (no Python headers)";
  const std::string stringsFile = gDir->File("strings.hex");
  const std::string answersFile = gDir->File("answers.txt");
  const std::string scriptFile = gDir->File("surfaces.py");
  {
    std::ofstream out(stringsFile);
    static constexpr char kHex[] = "0123456789abcdef";
    for (const std::string& text : *gStrings) {
      std::string hex;
      for (const char c : text) {
        hex += kHex[static_cast<unsigned char>(c) >> 4];
        hex += kHex[static_cast<unsigned char>(c) & 15];
      }
      out << hex << "\n";
    }
    std::ofstream script(scriptFile);
    // Bytes above 127 become the characters of the same number; their UTF-8 is no address,
    // as the bytes are none.
    script << R"(import sys
import geodex
db = geodex.Database(sys.argv[1])
texts = [bytes.fromhex(line.strip()).decode("latin-1") for line in open(sys.argv[2])]
one = []
for text in texts:
    try:
        one.append(db.lookup(text))
    except ValueError:
        one.append("")
many = db.lookup_many(texts, errors="coerce")
with open(sys.argv[3], "w") as out:
    for a, b in zip(one, many):
        out.write(a + "\t" + ("" if b is None else b) + "\n")
)";
  }
  // The interpreter the module is built for (python/CMakeLists.txt), when it is there.
  const std::string python =
      std::filesystem::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  const std::string command = "PYTHONPATH='" + pythonPath + "' " + python + " '" + scriptFile +
                              "' '" + *gFile + "' '" + stringsFile + "' '" + answersFile + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::ifstream in(answersFile);
  std::string line;
  std::size_t i = 0;
  int64_t failures = 0;
  for (; std::getline(in, line) && i < gStrings->size(); ++i) {
    const std::string want = Expected((*gStrings)[i]);
    const std::size_t tab = line.find('\t');
    const std::string one = line.substr(0, tab);
    const std::string many = line.substr(tab + 1);
    if ((one != want || many != want) && ++failures <= 10) {
      ADD_FAILURE() << Shown((*gStrings)[i]) << ": lookup '" << one << "', lookup_many '" << many
                    << "', expected '" << want << "'";
    }
  }
  EXPECT_EQ(i, gStrings->size());
  EXPECT_EQ(failures, 0);
#endif
}

}  // namespace
}  // namespace geodex::tools
