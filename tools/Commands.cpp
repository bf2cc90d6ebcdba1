#include "tools/Commands.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>

#include "geodex/Geodex.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "tools/AtomicFile.h"
#include "tools/DatabaseBuilder.h"
#include "tools/RangeMap.h"
#include "tools/SourceTable.h"
#include "tools/TestDataWriter.h"
#include "tools/Verifier.h"
#include "tools/WholeFile.h"

namespace geodex::tools {
namespace {

constexpr std::string_view kMainHelp = R"(usage: geodex COMMAND [options] [arguments]

Builds, checks and queries geodex databases: files that answer, for any IPv4 address, the
two-byte country code of the range that holds it.

commands:
  build     write a database from a source table of IPv4 ranges
  testdata  write a test data file (address, expected code) from a source table
  verify    check a database against every rule of the format, and optionally a source
  lookup    answer addresses from a database

"geodex COMMAND --help" describes a command, its options and its exit statuses.

examples:
  geodex build geo-whois-asn-country-ipv4.csv data/geodex.dat
  geodex testdata geo-whois-asn-country-ipv4.csv data/test.dat
  geodex verify --source geo-whois-asn-country-ipv4.csv data/geodex.dat
  echo 1.1.1.1 | geodex lookup data/geodex.dat
)";

constexpr std::string_view kSourceHelp =
    R"(source tables (the format is told from the first row unless --format says):
  csv          start,end,CC per line, inclusive; addresses dotted or unsigned integers
               (ip-location-db country sets, DB-IP lite); a header line is ignored
  ip2location  "start","end","CC","Country" (IP2Location LITE DB1); "-" means no country
  delegated    registry|CC|ipv4|start|count|date|status (RIR delegated statistics); other
               record types, version, summary and unassigned lines are ignored
  Blank lines, "#" comments and IPv6 rows are ignored. Where rows overlap, the later row
  wins over the addresses they share; addresses no row covers answer the gap code.

source options:
  --format NAME      auto (default), csv, ip2location or delegated
  --gap-code CC      the code of addresses no row covers (default --)
  --skip-bad-rows    pass over bad rows (each reported on standard error) instead of
                     stopping at the first; the summary counts them
)";

constexpr std::string_view kBuildHelp = R"(usage: geodex build [options] SOURCE DATABASE

Writes DATABASE from the source table SOURCE. Neighbouring ranges with the same code are
merged. The same source and options give a byte-identical file. The file is written to a
temporary file beside DATABASE, read back and verified, synced, and only then renamed over
DATABASE, so a failed build leaves an earlier DATABASE as it was, and a program that has it
open keeps reading the old one. Progress shows on standard error when it is a terminal.

options:
  --records-per-block N   records in each block of the data section (default 4096)
)";

constexpr std::string_view kBuildStatus = R"(
exit status:
  0  the database was written
  1  bad command line
  2  the source could not be read or holds a bad row (file, line and reason on stderr)
  3  the database could not be written; an earlier file stays as it was, unless the
     message says it was replaced and only the folder sync failed
)";

constexpr std::string_view kTestDataHelp = R"(usage: geodex testdata [options] SOURCE TESTDATA

Writes TESTDATA, 6-byte records of a binary address and its expected code, from the source
table itself: every row's first address and the address before it, 0.0.0.0 and
255.255.255.255, then random addresses from a seed. Written atomically, as build does.

options:
  --random N     random addresses (default 100000)
  --seed N       seed of the random addresses (default 1)
)";

constexpr std::string_view kVerifyHelp = R"(usage: geodex verify [options] DATABASE

Checks DATABASE against every rule of the format: header sizes that fit the file (1), an
index of whole 12-byte entries (2), entries ascending and matching their blocks (3), no
empty block (4), start addresses ascending through the data section (5), blocks back to back
and closed by one terminal record (6). Reports the first violation with its byte offset.
With --source, also checks that every address answers as the source table says.

options:
  --source SOURCE   the source table to compare with (with the source options below)
)";

constexpr std::string_view kVerifyStatus = R"(
exit status (as cmp and diff):
  0  the database keeps every rule (and answers as the source says)
  1  it breaks a rule or differs from the source
  2  it could not be checked: unreadable file, bad source, or bad command line
)";

constexpr std::string_view kLookupHelp = R"(usage: geodex lookup DATABASE [ADDRESS...]

Answers each dotted IPv4 ADDRESS, or without any, each line of standard input (one address a
line; blank lines are passed over), printing "address<TAB>code" on standard output with the
address as given. The database is checked and read whole first (preload mode). The gap code,
"--" unless the database was built with another, is an answer like any other. An address
that cannot be parsed is reported on standard error with the reason, and the rest are still
answered.

exit status:
  0  every address was answered
  1  bad command line
  2  the database could not be opened or is invalid
  3  some address could not be parsed
  4  some address lies below the database's first range (it has no answer)
)";

struct TCommandLine {
  std::vector<std::string> positional;
  std::map<std::string, std::string> values;
  std::set<std::string> flags;
};

// Options as "--name value" or "--name=value"; "--" ends the options.
bool ParseCommandLine(const std::vector<std::string>& args, const std::set<std::string>& valued,
                      const std::set<std::string>& flags, TCommandLine& line, std::string& error) {
  bool optionsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (optionsEnded || arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      line.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const std::size_t equals = arg.find('=');
    const std::string name = arg.substr(2, equals == std::string::npos ? equals : equals - 2);
    if (flags.count(name) != 0 && equals == std::string::npos) {
      line.flags.insert(name);
    } else if (valued.count(name) != 0) {
      if (equals != std::string::npos) {
        line.values[name] = arg.substr(equals + 1);
      } else if (i + 1 < args.size()) {
        line.values[name] = args[++i];
      } else {
        error = "option --" + name + " needs a value";
        return false;
      }
    } else {
      error = "unknown option " + arg;
      return false;
    }
  }
  return true;
}

bool ParseCount(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return value >= low && value <= high;
}

class TCommand {
 public:
  TCommand(const std::vector<std::string>& args, const TToolIO& io) : FArgs(args), FIO(io) {}

  int Usage(const std::string& problem, int status = kExitUsage) {
    FIO.err("geodex " + FArgs[0] + ": " + problem + "\n(geodex " + FArgs[0] +
            " --help describes the command)\n");
    return status;
  }
  void Error(const std::string& message) { FIO.err("geodex " + FArgs[0] + ": " + message + "\n"); }
  void Progress(const std::string& text) {
    if (FIO.showProgress) FIO.err("\r\x1b[K" + text);
  }
  void EndProgress() {
    if (FIO.showProgress) FIO.err("\r\x1b[K");
  }

  // The source table, or false after reporting why it could not be read.
  bool Load(const std::string& source, const TSourceOptions& options, TSourceTable& table) {
    try {
      table = LoadSource(source, options);
      return true;
    } catch (const Exception& e) {
      EndProgress();
      Error(e.Message());
      return false;
    }
  }

  // The source options of a parsed command line; false (after a usage message) if one is bad.
  bool SourceOptions(const TCommandLine& line, TSourceOptions& options, TCountryCode& gapCode,
                     int usageStatus, int& status) {
    auto format = line.values.find("format");
    if (format != line.values.end() && !ParseFormatName(format->second, options.format)) {
      status = Usage("unknown source format '" + format->second + "'", usageStatus);
      return false;
    }
    gapCode = kDefaultGapCode;
    auto gap = line.values.find("gap-code");
    if (gap != line.values.end()) {
      if (gap->second.size() != 2) {
        status = Usage("gap code '" + gap->second + "' is not two bytes", usageStatus);
        return false;
      }
      gapCode = MakeCode(gap->second);
    }
    options.skipBadRows = line.flags.count("skip-bad-rows") != 0;
    options.onBadRow = [this](const std::string& message) {
      EndProgress();
      FIO.err("geodex " + FArgs[0] + ": skipped " + message + "\n");
    };
    options.onProgress = [this](double share) {
      Progress("reading source " + std::to_string(static_cast<int>(share * 100)) + "%");
    };
    return true;
  }

  void SourceSummary(const std::string& fileName, const TSourceCounts& counts) {
    FIO.out(fileName + ": " + WithThousands(counts.read) + " lines read, " +
            WithThousands(counts.used) + " rows used, " + WithThousands(counts.ignored) +
            " ignored (no IPv4 row), " + WithThousands(counts.skipped) + " bad rows skipped\n");
  }

 protected:
  const std::vector<std::string>& FArgs;
  const TToolIO& FIO;
};

const std::set<std::string> kSourceValued = {"format", "gap-code"};
const std::set<std::string> kSourceFlags = {"skip-bad-rows", "help"};

std::set<std::string> With(std::set<std::string> set, std::initializer_list<std::string> more) {
  set.insert(more);
  return set;
}

int RunBuild(const std::vector<std::string>& args, const TToolIO& io) {
  TCommand command(args, io);
  TCommandLine line;
  std::string error;
  if (!ParseCommandLine(args, With(kSourceValued, {"records-per-block"}), kSourceFlags, line,
                        error)) {
    return command.Usage(error);
  }
  if (line.flags.count("help") != 0) {
    io.out(std::string(kBuildHelp) + "\n" + std::string(kSourceHelp) + std::string(kBuildStatus));
    return kExitOk;
  }
  if (line.positional.size() != 2) return command.Usage("needs SOURCE and DATABASE");
  int64_t recordsPerBlock = kDefaultRecordsPerBlock;
  auto perBlock = line.values.find("records-per-block");
  if (perBlock != line.values.end() &&
      !ParseCount(perBlock->second, 1, 100000000, recordsPerBlock)) {
    return command.Usage("records per block '" + perBlock->second +
                         "' is not a count of 1 or more");
  }
  TSourceOptions options;
  TCountryCode gapCode;
  int status = kExitOk;
  if (!command.SourceOptions(line, options, gapCode, kExitUsage, status)) return status;

  const uint32_t started = GetTickCount();
  const std::string& source = line.positional[0];
  const std::string& target = line.positional[1];
  TSourceTable table;
  if (!command.Load(source, options, table)) return kExitSourceError;
  command.Progress("resolving " + WithThousands(static_cast<int64_t>(table.rows.size())) + " rows");
  const TRangeMap map(table.rows, gapCode);
  command.Progress("writing " + target);
  TBuildReport report;
  try {
    report = WriteDatabase(target, map, static_cast<int32_t>(recordsPerBlock), io.Env());
  } catch (const Exception& e) {
    command.EndProgress();
    command.Error(e.Message());
    return kExitWriteError;
  }
  command.EndProgress();
  const uint32_t elapsed = TicksBetween(started, GetTickCount());
  command.SourceSummary(source, table.counts);
  io.out(target + ": " + WithThousands(report.ranges) + " ranges in " +
         WithThousands(report.blocks) + " blocks of up to " + std::to_string(recordsPerBlock) +
         " records, " + WithThousands(report.bytes) + " bytes, verified, " +
         WithThousands(elapsed) + " ms\n");
  return kExitOk;
}

int RunTestData(const std::vector<std::string>& args, const TToolIO& io) {
  TCommand command(args, io);
  TCommandLine line;
  std::string error;
  if (!ParseCommandLine(args, With(kSourceValued, {"random", "seed"}), kSourceFlags, line, error)) {
    return command.Usage(error);
  }
  if (line.flags.count("help") != 0) {
    io.out(std::string(kTestDataHelp) + "\n" + std::string(kSourceHelp) +
           std::string(kBuildStatus));
    return kExitOk;
  }
  if (line.positional.size() != 2) return command.Usage("needs SOURCE and TESTDATA");
  int64_t randomCount = kDefaultRandomAddresses;
  auto random = line.values.find("random");
  if (random != line.values.end() && !ParseCount(random->second, 0, 100000000, randomCount)) {
    return command.Usage("random count '" + random->second + "' is not a count up to 100000000");
  }
  int64_t seed = static_cast<int64_t>(kDefaultSeed);
  auto seedValue = line.values.find("seed");
  if (seedValue != line.values.end() &&
      !ParseCount(seedValue->second, 0, 999999999999999999, seed)) {
    return command.Usage("seed '" + seedValue->second + "' is not an unsigned integer");
  }
  TSourceOptions options;
  TCountryCode gapCode;
  int status = kExitOk;
  if (!command.SourceOptions(line, options, gapCode, kExitUsage, status)) return status;

  const std::string& source = line.positional[0];
  const std::string& target = line.positional[1];
  TSourceTable table;
  if (!command.Load(source, options, table)) return kExitSourceError;
  command.Progress("writing " + target);
  const TRangeMap map(table.rows, gapCode);
  const std::string bytes =
      BuildTestData(table.rows, map, randomCount, static_cast<uint64_t>(seed));
  try {
    ReplaceFile(target, bytes, {}, io.Env());
  } catch (const Exception& e) {
    command.EndProgress();
    command.Error(e.Message());
    return kExitWriteError;
  }
  command.EndProgress();
  command.SourceSummary(source, table.counts);
  io.out(target + ": " + WithThousands(static_cast<int64_t>(bytes.size() / 6)) + " records, " +
         WithThousands(randomCount) + " of them random (seed " + std::to_string(seed) + ")\n");
  return kExitOk;
}

int RunVerify(const std::vector<std::string>& args, const TToolIO& io) {
  TCommand command(args, io);
  TCommandLine line;
  std::string error;
  if (!ParseCommandLine(args, With(kSourceValued, {"source"}), kSourceFlags, line, error)) {
    return command.Usage(error, kExitVerifyTrouble);
  }
  if (line.flags.count("help") != 0) {
    io.out(std::string(kVerifyHelp) + "\n" + std::string(kSourceHelp) + std::string(kVerifyStatus));
    return kExitOk;
  }
  if (line.positional.size() != 1) return command.Usage("needs DATABASE", kExitVerifyTrouble);
  TSourceOptions options;
  TCountryCode gapCode;
  int status = kExitOk;
  if (!command.SourceOptions(line, options, gapCode, kExitVerifyTrouble, status)) return status;

  const std::string& database = line.positional[0];
  std::string bytes;
  std::unique_ptr<TRangeMap> map;
  try {
    bytes = ReadWholeFile(database);
    auto source = line.values.find("source");
    if (source != line.values.end()) {
      const TSourceTable table = LoadSource(source->second, options);
      map = std::make_unique<TRangeMap>(table.rows, gapCode);
    }
  } catch (const Exception& e) {
    command.EndProgress();
    command.Error(e.Message());
    return kExitVerifyTrouble;
  }
  command.EndProgress();
  const TVerifyResult result = VerifyDatabase(bytes, map.get());
  if (!result.ok) {
    io.out(database + ": " + result.message + "\n");
    return kExitVerifyFailed;
  }
  io.out(database + ": ok, " + WithThousands(result.blocks) + " blocks, " +
         WithThousands(result.records) + " records" + (map ? ", answers as the source says" : "") +
         "\n");
  return kExitOk;
}

int RunLookup(const std::vector<std::string>& args, const TToolIO& io) {
  TCommand command(args, io);
  TCommandLine line;
  std::string error;
  if (!ParseCommandLine(args, {}, {"help"}, line, error)) return command.Usage(error);
  if (line.flags.count("help") != 0) {
    io.out(kLookupHelp);
    return kExitOk;
  }
  if (line.positional.empty()) return command.Usage("needs DATABASE");

  std::unique_ptr<TGeodex> db;
  try {
    const TVerifyResult result = VerifyDatabase(ReadWholeFile(line.positional[0]), nullptr);
    if (!result.ok) {
      command.Error(line.positional[0] + " is not a valid database: " + result.message);
      return kExitDatabaseError;
    }
    db = TGeodex::Create(line.positional[0]);
    db->Preload();
  } catch (const Exception& e) {
    command.Error(e.Message());
    return kExitDatabaseError;
  }

  bool badAddress = false;
  bool noRange = false;
  std::string out;
  auto answer = [&](std::string_view text, const std::string& where) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    if (text.empty() && !where.empty()) return;
    uint32_t address = 0;
    std::string reason;
    if (!ParseDottedAddress(text, address, reason)) {
      command.Error(where + reason);
      badAddress = true;
      return;
    }
    char binary[4];
    binary[0] = static_cast<char>(address >> 24);
    binary[1] = static_cast<char>(address >> 16);
    binary[2] = static_cast<char>(address >> 8);
    binary[3] = static_cast<char>(address);
    try {
      const ByteString code = db->LookupBin(std::string_view(binary, 4));
      out.assign(text).append("\t").append(code.View()).append("\n");
      io.out(out);
    } catch (const Exception& e) {
      command.Error(where + "'" + std::string(text) + "': " + e.Message());
      noRange = true;
    }
  };
  if (line.positional.size() > 1) {
    for (std::size_t i = 1; i < line.positional.size(); ++i) answer(line.positional[i], "");
  } else {
    std::string_view text;
    int64_t number = 0;
    while (io.readLine(text)) answer(text, "line " + std::to_string(++number) + ": ");
  }
  if (badAddress) return kExitBadAddress;
  return noRange ? kExitNoRange : kExitOk;
}

}  // namespace

int RunTool(const std::vector<std::string>& args, const TToolIO& io) {
  if (args.empty()) {
    io.err(kMainHelp);
    return kExitUsage;
  }
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    if (args.size() > 1 && name == "help") {
      return RunTool({args[1], "--help"}, io);
    }
    io.out(kMainHelp);
    return kExitOk;
  }
  if (name == "build") return RunBuild(args, io);
  if (name == "testdata") return RunTestData(args, io);
  if (name == "verify") return RunVerify(args, io);
  if (name == "lookup") return RunLookup(args, io);
  io.err("geodex: unknown command '" + name + "'\n\n" + std::string(kMainHelp));
  return kExitUsage;
}

}  // namespace geodex::tools
