// geodex testdata: the test program's data file from a source table.
#include <string>

#include "builder/AtomicFile.h"
#include "builder/RangeMap.h"
#include "builder/TestDataWriter.h"
#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "geodex/Exceptions.h"
#include "geodex/Quote.h"

namespace geodex::tools {
namespace {

// Turns source tables into binary test records whose expected codes come from range maps built of
// the same rows, with no database opened on the way. RunTestData checks the options and file
// names, loads the sources, splits the rows by family, builds the IPv4 records and then replaces
// the output files. With --ipv6 a second file is made from the IPv6 rows, using the same random
// count and seed. Usage, source and write failures each have their own exit status.
constexpr std::string_view kHelp = R"(usage: geodex testdata [options] SOURCE... TESTDATA

Writes TESTDATA, 6-byte records of a binary IPv4 address and its expected code, from the
source tables themselves: every IPv4 row's first address and the address before it, 0.0.0.0
and 255.255.255.255, then random addresses from a seed. Written atomically, as build does.

options:
  --random N     random addresses (default 100000)
  --seed N       seed of the random addresses (default 1)
  --ipv6 FILE    also write FILE, IPv6 test data: 18-byte records of a 16-byte address and
                 its expected code, for every IPv6 row's first address and the address
                 before it, :: and the top address, and as many random addresses; TESTDATA,
                 the test program's file, stays IPv4
)";

constexpr std::string_view kStatus = R"(
exit status:
  0  the test data file was written
  1  bad command line, or SOURCE and TESTDATA are one file (under any names)
  2  the source could not be read or holds a bad row (file, line and reason on stderr)
  3  the test data file could not be written; an earlier file stays as it was, unless the
     message says it was replaced and only the folder sync failed
)";

}  // namespace

// The order matters for failures: everything that can be refused from the command line is refused
// before a source is loaded, and the IPv4 records are complete before a file is replaced.
int RunTestData(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  TCommand::AddSourceOptions(line);
  line.AddValue("random");
  line.AddValue("seed");
  line.AddValue("ipv6");
  if (const std::optional<int> done =
          command.Parse(line, args, {kHelp, "\n", kSourceHelp, kStatus}))
    return *done;
  if (line.Positional().size() < 2) return command.Usage("needs SOURCE and TESTDATA");
  // Holds the default unless --random is given. The upper limit keeps the random records to
  // 600,000,000 bytes, at 6 bytes each, which are built in memory.
  int64_t randomCount = kDefaultRandomAddresses;
  if (const std::string* random = line.Value("random");
      random != nullptr && !ParseCount(*random, 0, 100000000, randomCount)) {
    return command.Usage("random count " + QuoteField(*random) + " is not a count up to 100000000");
  }
  // Parsed as a signed value from 0 to INT64_MAX, so the later cast to uint64_t leaves a given
  // seed unchanged.
  int64_t seed = static_cast<int64_t>(kDefaultSeed);
  if (const std::string* seedText = line.Value("seed");
      seedText != nullptr && !ParseCount(*seedText, 0, INT64_MAX, seed)) {
    return command.Usage("seed " + QuoteField(*seedText) + " is not an unsigned integer");
  }
  TSourceOptions options;
  TCountryCode gapCode;
  int status = kExitOk;
  // kExitUsage is handed in as the status for bad source options; on false, status holds what to
  // return.
  if (!command.SourceOptions(line, options, gapCode, kExitUsage, status)) return status;

  std::vector<std::string> sources;
  std::string target;
  if (!command.SourcesAndTarget(line, "TESTDATA", sources, target)) return kExitUsage;
  // SourcesAndTarget is given TESTDATA as its target, so the --ipv6 file is compared with each
  // source here, before loading, as it too is going to be replaced.
  for (const std::string& source : sources) {
    if (const std::string* ipv6 = line.Value("ipv6");
        ipv6 != nullptr && IsSameFile(io.Env(), source, *ipv6)) {
      return command.Usage("SOURCE and the IPv6 test data are the same file");
    }
  }
  TSourceTable table;
  if (!command.Load(sources, options, table)) return kExitSourceError;
  command.Progress("writing " + target);
  // Rows of IPv4-mapped addresses count as IPv4 rows, as the builder puts them.
  const TFamilyRows families = SplitFamilies(table.rows);
  // Gives the expected code of each tested address; gapCode stands for addresses that no row
  // covers.
  const TRangeMap map(families.ipv4, gapCode);
  const std::string bytes =
      BuildTestData(families.ipv4, map, randomCount, static_cast<uint64_t>(seed));
  const std::string* ipv6Target = line.Value("ipv6");
  try {
    // The IPv6 file goes first, so a failure in building or writing it leaves TESTDATA untouched.
    // Its builder takes the IPv4 map as well as its own.
    if (ipv6Target != nullptr) {
      const TRangeMap6 map6(families.ipv6, gapCode);
      ReplaceFile(
          *ipv6Target,
          BuildTestData6(families.ipv6, map6, map, randomCount, static_cast<uint64_t>(seed)), {},
          io.Env());
    }
    ReplaceFile(target, bytes, {}, io.Env());
  } catch (const Exception& e) {
    // Lets an exception that is ending the command go on before the rest is reported as a write
    // error.
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitWriteError;
  }
  command.EndProgress();
  command.SourceSummary(table);
  // A record is 4 address bytes and 2 code bytes, so 600,012 bytes count as 100,002 records. The
  // figures describe TESTDATA, not the --ipv6 file.
  io.out(Shown(target) + ": " + WithThousands(static_cast<int64_t>(bytes.size() / 6)) +
         " records, " + WithThousands(randomCount) + " of them random (seed " +
         std::to_string(seed) + ")\n");
  return kExitOk;
}

}  // namespace geodex::tools
