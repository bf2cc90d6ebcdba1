// The enricher on its own: the address each line gives (the first found, or a field split
// as plain text or as CSV), what each line becomes, and the same bytes whether the lines are
// enriched in memory (EnrichLines) or read from a stream in pieces of any size.
#include "enrich/LogEnricher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "builder/DatabaseBuilder.h"
#include "builder/RangeMap.h"
#include "support/ToolsTestSupport.h"

namespace geodex::tools {
namespace {

using testing::Ip;
using testing::Row;

// Below 1.0.0.0 no range; AU, JP, AU, then US at 8.8.8.0/24; IPv6: an AU block and a JP one.
std::shared_ptr<const Database> TestDatabase() {
  const TRangeMap map(
      {Row(Ip(1, 0, 0, 0), Ip(1, 0, 0, 255), "AU"), Row(Ip(1, 0, 1, 0), Ip(1, 0, 1, 255), "JP"),
       Row(Ip(1, 0, 2, 0), Ip(1, 0, 4, 255), "AU"), Row(Ip(8, 8, 8, 0), Ip(8, 8, 8, 255), "US")},
      kDefaultGapCode);
  const Uint128 doc = Uint128{0x20010db8} << 96;
  const TRangeMap6 map6(
      {testing::Row6(doc, doc | 0xffff, "AU"), testing::Row6(doc | 0x10000, doc | 0x1ffff, "JP")},
      kDefaultGapCode);
  return Database::FromBytes(BuildDatabase(TDatabaseContent{map, &map6, {}}, 4), "test.dat");
}

// The stream's output for in, read in pieces of at most piece bytes, with threads.
std::string Streamed(const Database& db, const TEnrichOptions& options, std::string_view in,
                     std::size_t piece, int threads, TEnrichCounts& counts) {
  std::string out;
  TLogEnricher enricher(
      db, options, [&out](std::string_view text) { out.append(text); }, threads);
  enricher.Run([&in, piece](std::span<char> buffer) {
    const std::size_t got = std::min({buffer.size(), in.size(), piece});
    in.copy(buffer.data(), got);
    in.remove_prefix(got);
    return got;
  });
  counts = {enricher.Lines(), enricher.Unusable()};
  return out;
}

class LogEnricherTest : public ::testing::Test {
 protected:
  // Checks that in gives out, with unusable lines given "--", in memory and as a stream.
  void Expect(const TEnrichOptions& options, const std::string& in, const std::string& out,
              int64_t unusable) {
    ASSERT_EQ(EnrichOptionsProblem(options), "");
    std::string enriched = "kept:";
    const TEnrichCounts counts = EnrichLines(*FDb, options, in, enriched);
    EXPECT_EQ(enriched, "kept:" + out) << in;
    const int64_t lines = std::count(out.begin(), out.end(), '\n');
    EXPECT_EQ(counts.lines, lines) << in;
    EXPECT_EQ(counts.unusable, unusable) << in;
    for (const std::size_t piece : {kEnrichBufferBytes, std::size_t{7}, std::size_t{1}}) {
      if (piece == 1 && in.size() > 1000) continue;
      for (const int threads : {1, 3}) {
        TEnrichCounts streamed;
        EXPECT_TRUE(Streamed(*FDb, options, in, piece, threads, streamed) == out)
            << in.substr(0, 80) << ", pieces of " << piece << ", " << threads << " threads";
        EXPECT_EQ(streamed.lines, lines);
        EXPECT_EQ(streamed.unusable, unusable);
      }
    }
  }
  std::shared_ptr<const Database> FDb = TestDatabase();
};

struct TCase {
  std::string in;
  std::string out;
  int64_t unusable;
};

TEST_F(LogEnricherTest, FindsTheFirstAddressOfALine) {
  const TCase cases[] = {
      {"1.0.0.9 - - [10/Oct/2000:13:55:36 -0700] \"GET /\"\n",
       "1.0.0.9 - - [10/Oct/2000:13:55:36 -0700] \"GET /\" AU\n", 0},
      // Right after a colon: a host's, a scheme's, or of hex text that is no IPv6 address.
      {"host:8.8.8.8\n", "host:8.8.8.8 US\n", 0},
      {"a:b:1.0.1.1 x\n", "a:b:1.0.1.1 x JP\n", 0},
      {"dead:beef:1.0.0.1:443\n", "dead:beef:1.0.0.1:443 AU\n", 0},
      {"from=http://1.0.1.1:80/x\n", "from=http://1.0.1.1:80/x JP\n", 0},
      {"::ffff:8.8.8.8 mapped\n", "::ffff:8.8.8.8 mapped US\n", 0},
      // A part above 255 makes no address (the scan goes on to the next); 255 does.
      {"1.0.0.256 then 8.8.8.8\n", "1.0.0.256 then 8.8.8.8 US\n", 0},
      {"256.0.1.1 1.0.0.1000 1.0.1.255\n", "256.0.1.1 1.0.0.1000 1.0.1.255 JP\n", 0},
      {"255.1.2.3\n", "255.1.2.3 --\n", 0},  // the gap above the last range
      // The first address answers, even with the gap's code.
      {"0.1.2.3 via 1.0.1.1\n", "0.1.2.3 via 1.0.1.1 --\n", 0},
      {"2001:db9::1 via 8.8.8.8\n", "2001:db9::1 via 8.8.8.8 --\n", 0},
      {"1.2.3.4.5 1::2::3 1.0.0.1f\n", "1.2.3.4.5 1::2::3 1.0.0.1f --\n", 1},
      // Line ends: a carriage return stays last, a missing last line feed is added.
      {"a 1.0.0.1\r\n\r\n\nb 8.8.8.8", "a 1.0.0.1 AU\r\n --\r\n --\nb 8.8.8.8 US\n", 2},
      {"", "", 0},
      // A column that looks like a code is the user's: the code is added after it.
      {"1.0.0.1 US\n", "1.0.0.1 US AU\n", 0},
  };
  for (const TCase& c : cases) Expect({}, c.in, c.out, c.unusable);
}

TEST_F(LogEnricherTest, TakesAFieldSplitAsPlainTextOrAsCsv) {
  struct TFieldCase {
    TEnrichOptions options;
    TCase c;
  };
  const TEnrichOptions comma{2, ',', TFieldQuoting::kAuto};
  const TEnrichOptions plainComma{2, ',', TFieldQuoting::kPlain};
  const TFieldCase cases[] = {
      {{3, 0, TFieldQuoting::kAuto},
       {"  a b   1.0.0.1 8.8.8.8\nx y\n", "  a b   1.0.0.1 8.8.8.8 AU\nx y --\n", 1}},
      // A comma splits CSV: quotes hold delimiters, "" stands for a quote.
      {comma, {"\"Mozilla, 5.0\",1.0.0.1\n", "\"Mozilla, 5.0\",1.0.0.1,AU\n", 0}},
      {{3, ',', TFieldQuoting::kAuto},
       {"a,\"x,\"\"y,\"\",z\",8.8.8.8\n", "a,\"x,\"\"y,\"\",z\",8.8.8.8,US\n", 0}},
      {comma, {"a,\"1.0.1.1\",b\n", "a,\"1.0.1.1\",b,JP\n", 0}},
      {comma, {"\"\",1.0.1.1\n", "\"\",1.0.1.1,JP\n", 0}},
      {comma, {"\"a,1.0.0.1\n", "\"a,1.0.0.1,--\n", 1}},    // an open quote holds the rest
      {comma, {"x\"y,1.0.0.1\n", "x\"y,1.0.0.1,AU\n", 0}},  // a quote inside a field is text
      {comma, {"1.0.0.1,US\n", "1.0.0.1,US,--\n", 1}},
      {{1, ',', TFieldQuoting::kAuto}, {"1.0.0.1,US\n", "1.0.0.1,US,AU\n", 0}},
      // Plain: the delimiter splits wherever it stands.
      {plainComma, {"\"Mozilla, 5.0\",1.0.0.1\n", "\"Mozilla, 5.0\",1.0.0.1,--\n", 1}},
      {plainComma, {"a,\"1.0.1.1\",b\n", "a,\"1.0.1.1\",b,JP\n", 0}},
      // CSV at another delimiter when asked; auto is plain there.
      {{2, ';', TFieldQuoting::kCsv}, {"\"a;b\";1.0.0.1\n", "\"a;b\";1.0.0.1;AU\n", 0}},
      {{2, ';', TFieldQuoting::kAuto}, {"\"a;b\";1.0.0.1\n", "\"a;b\";1.0.0.1;--\n", 1}},
      {{2, '\t', TFieldQuoting::kAuto},
       {"x\t[2001:db8::1:2]\r\n", "x\t[2001:db8::1:2]\tJP\r\n", 0}},
      {{4, ',', TFieldQuoting::kAuto}, {"a,b,c\n", "a,b,c,--\n", 1}},
  };
  for (const TFieldCase& c : cases) Expect(c.options, c.c.in, c.c.out, c.c.unusable);
}

// The longest line enriched and the shortest passed through with "--", with and without a
// carriage return, which stays before the line feed however the reads fall.
TEST_F(LogEnricherTest, PassesALineLongerThanTheBufferThroughWithItsLineEnd) {
  const std::string head = "1.0.0.1 ";
  for (const char* end : {"\n", "\r\n"}) {
    const std::string fits(kMaxEnrichLine - head.size() - (end[1] != 0 ? 1 : 0), 'x');
    Expect({}, head + fits + end + "8.8.8.8\n", head + fits + " AU" + end + "8.8.8.8 US\n", 0);
    for (const std::size_t extra : {std::size_t{1}, kEnrichBufferBytes + 3}) {
      const std::string longer(fits.size() + extra, 'x');
      Expect({}, head + longer + end + "8.8.8.8" + end,
             head + longer + " --" + end + "8.8.8.8 US" + end, 1);
      Expect({}, head + longer + end, head + longer + " --" + end, 1);  // the last line
    }
  }
}

// A line that starts with its address takes a quick reading: in the middle of the input the
// word-wise one (DottedLine.h), at its start or near its end the plain one; the same line
// behind a blank takes the full scan. All must give every line the same code: random lines of
// the bytes addresses are made of, and of those around them, held to it.
TEST_F(LogEnricherTest, TheQuickReadingOfALeadingAddressAgreesWithTheScan) {
  std::mt19937 random(20261218);
  const std::string bytes = "0123456789.....:af x-\t\r";
  const char* const starts[] = {"1.0.0.1",         "8.8.8.8", "1.0.1.255", "01.0.0.1", "1.0.0.256",
                                "255.255.255.255", "0.0.0.0", "1.0.0.1.",  "1.0.0",    ""};
  std::string lines;
  for (int i = 0; i < 20000; ++i) {
    std::string line = starts[random() % std::size(starts)];
    for (std::size_t n = random() % 24; n > 0; --n) line += bytes[random() % bytes.size()];
    if (line.find('\r') != std::string::npos) line.erase(line.find('\r'));
    lines += line + (random() % 4 == 0 ? "\r\n" : "\n");
  }
  std::string_view rest = lines;
  int taken = 0;
  while (!rest.empty()) {
    const std::string_view line = rest.substr(0, rest.find('\n') + 1);
    rest.remove_prefix(line.size());
    std::string quick, scanned, amid;
    EnrichLines(*FDb, {}, line, quick);
    EnrichLines(*FDb, {}, " " + std::string(line), scanned);
    ASSERT_EQ(" " + quick, scanned) << line;
    const std::string filler = "----------------\n";  // no address, and the reading's reach
    EnrichLines(*FDb, {}, "-\n" + std::string(line) + filler, amid);
    ASSERT_EQ(amid, "- --\n" + quick + "---------------- --\n") << line;
    taken += quick.find(" --") == std::string::npos ? 1 : 0;
  }
  EXPECT_GT(taken, 2000);  // lines with an address among them, not only misses
}

// The first field of a line that starts with a dotted address takes a quick reading in the
// middle of the input and the plain split at its start: random lines held to the same codes
// with blanks, a comma (CSV) and a full stop (which splits the address) as the delimiter.
TEST_F(LogEnricherTest, TheQuickReadingOfAFirstFieldAgreesWithTheSplit) {
  std::mt19937 random(20261219);
  const std::string bytes = "0123456789..:af x-,\t\r\"[]";
  const char* const starts[] = {"1.0.0.1", "8.8.8.8", "1.0.1.255", "01.0.0.1", "1.0.0.256", ""};
  for (const TEnrichOptions& options :
       {TEnrichOptions{1, 0, TFieldQuoting::kAuto}, TEnrichOptions{1, ',', TFieldQuoting::kAuto},
        TEnrichOptions{1, '.', TFieldQuoting::kPlain},
        TEnrichOptions{1, ' ', TFieldQuoting::kPlain}}) {
    int taken = 0;
    for (int i = 0; i < 5000; ++i) {
      std::string line = starts[random() % std::size(starts)];
      for (std::size_t n = random() % 12; n > 0; --n) line += bytes[random() % bytes.size()];
      line += random() % 4 == 0 ? "\r\n" : "\n";
      std::string plain, amid;
      EnrichLines(*FDb, options, line, plain);
      const std::string filler = "----------------\n";
      EnrichLines(*FDb, options, "-\n" + line + filler, amid);
      const std::string tail(1, options.delimiter == 0 ? ' ' : options.delimiter);
      ASSERT_EQ(amid, "-" + tail + "--\n" + plain + "----------------" + tail + "--\n")
          << line << " split at '" << options.delimiter << "'";
      taken += plain.find(tail + "--") == std::string::npos ? 1 : 0;
    }
    // Lines with an address among them, not only misses (a full stop leaves none).
    if (options.delimiter != '.') {
      EXPECT_GT(taken, 300) << options.delimiter;
    }
  }
}

// Many pieces through several threads come out whole and in order, long lines among them.
TEST_F(LogEnricherTest, ThreadsKeepTheOrderOfManyPieces) {
  std::string in, out;
  const char* const addresses[] = {"1.0.0.1", "8.8.8.8", "1.0.1.1", "2001:db8::1:2", "none"};
  const char* const codes[] = {"AU", "US", "JP", "JP", "--"};
  int64_t unusable = 0;
  for (int i = 0; i < 200000; ++i) {
    const std::string line = "line " + std::to_string(i) + " from " + addresses[i % 5];
    const std::string tail = i % 10000 == 9999 ? std::string(kEnrichBufferBytes + 10, 'x') : "";
    in += line + tail + "\n";
    const bool cut = !tail.empty();
    out += line + tail + " " + (cut ? "--" : codes[i % 5]) + "\n";
    unusable += cut || i % 5 == 4 ? 1 : 0;
  }
  for (const int threads : {2, 8}) {
    TEnrichCounts counts;
    EXPECT_TRUE(Streamed(*FDb, {}, in, kEnrichBufferBytes, threads, counts) == out) << threads;
    EXPECT_EQ(counts.lines, 200000);
    EXPECT_EQ(counts.unusable, unusable);
  }
}

// The stream read in reads of random sizes, with 1 to 8 threads, writes the bytes that
// EnrichLines gives for the whole input at once: lines of every kind, CR LF ends, and lines of
// the longest length enriched and one byte more among them, so that line ends, piece borders
// and read ends fall everywhere.
TEST_F(LogEnricherTest, EveryThreadCountAndReadSizeWritesTheBytesOfOneCall) {
  std::mt19937 random(20261220);
  const char* const shapes[] = {"1.0.0.1 - GET /", "8.8.8.8:443 x", "2001:db8::1 - y",
                                "at 1.0.1.9.",     "no address",    "",
                                "01.0.0.1 z"};
  std::string in;
  for (int i = 0; i < 30000; ++i) {
    if (i % 7000 == 3500) {
      in += "1.0.0.1 " +
            std::string(kMaxEnrichLine - 8 + static_cast<std::size_t>(i / 7000 % 2), 'x');
    } else {
      in += shapes[random() % std::size(shapes)];
    }
    in += random() % 5 == 0 ? "\r\n" : "\n";
  }
  in += "8.8.8.8 last, no line feed";
  std::string whole;
  const TEnrichCounts expected = EnrichLines(*FDb, {}, in, whole);
  for (int threads = 1; threads <= 8; ++threads) {
    std::string out;
    TLogEnricher enricher(
        *FDb, {}, [&out](std::string_view text) { out.append(text); }, threads);
    std::string_view rest = in;
    enricher.Run([&](std::span<char> buffer) {
      const std::size_t got = std::min(
          {buffer.size(), rest.size(), std::size_t{1} + random() % (3 * kEnrichChunkBytes)});
      rest.copy(buffer.data(), got);
      rest.remove_prefix(got);
      return got;
    });
    EXPECT_TRUE(out == whole) << threads << " threads";  // megabytes: no diff printed
    EXPECT_EQ(enricher.Lines(), expected.lines) << threads;
    EXPECT_EQ(enricher.Unusable(), expected.unusable) << threads;
  }
}

TEST_F(LogEnricherTest, RefusesOptionsThatWouldBreakLinesOrQuotes) {
  const std::pair<TEnrichOptions, const char*> refused[] = {
      {{1, '\n', TFieldQuoting::kAuto}, "would end lines"},
      {{1, '\r', TFieldQuoting::kPlain}, "would end lines"},
      {{0, '\n', TFieldQuoting::kAuto}, "would end lines"},
      {{1, '"', TFieldQuoting::kCsv}, "is the quote of CSV fields"},
      {{-1, ',', TFieldQuoting::kAuto}, "is not a count"},
      {{kMaxEnrichField + 1, ',', TFieldQuoting::kAuto}, "is not a count"},
  };
  for (const auto& [options, problem] : refused) {
    EXPECT_NE(EnrichOptionsProblem(options).find(problem), std::string::npos)
        << EnrichOptionsProblem(options);
  }
  for (const TEnrichOptions& fine :
       {TEnrichOptions{}, TEnrichOptions{kMaxEnrichField, ',', TFieldQuoting::kCsv},
        TEnrichOptions{1, '"', TFieldQuoting::kAuto}}) {
    EXPECT_EQ(EnrichOptionsProblem(fine), "");
  }
  TFieldQuoting quoting = TFieldQuoting::kAuto;
  EXPECT_TRUE(ParseFieldQuoting("csv", quoting) && quoting == TFieldQuoting::kCsv);
  EXPECT_TRUE(ParseFieldQuoting("plain", quoting) && quoting == TFieldQuoting::kPlain);
  EXPECT_TRUE(ParseFieldQuoting("auto", quoting) && quoting == TFieldQuoting::kAuto);
  EXPECT_FALSE(ParseFieldQuoting("CSV", quoting));
}

}  // namespace
}  // namespace geodex::tools
