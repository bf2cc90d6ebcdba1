// geodex build: a database from a source table.
#include <memory>
#include <string>
#include <utility>

#include "builder/DatabaseBuilder.h"
#include "builder/RangeMap.h"
#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "geodex/Exceptions.h"
#include "geodex/Quote.h"
#include "platform/Clock.h"
#include "platform/WallClock.h"

namespace geodex::tools {
namespace {

// The default block size is spelled out in this text, while the code takes
// kDefaultRecordsPerBlock, so the two have to be changed together.
constexpr std::string_view kHelp = R"(usage: geodex build [options] SOURCE... DATABASE

Writes DATABASE from the source tables SOURCE, read in order. Neighbouring ranges with the
same code are merged. IPv4 and IPv6 rows are mapped each on their own; rows of IPv4-mapped addresses
(::ffff:a.b.c.d) count as IPv4 rows in their place, since lookups answer those addresses as
IPv4. Sources with IPv6 rows give a format 2 file (IPv4 and IPv6, with metadata: the build
time, SOURCE_DATE_EPOCH when set, the row counts and each source's name and size); sources
without give format 1, the IPv4 sections alone. The same sources and options give a
byte-identical file (for format 2, with SOURCE_DATE_EPOCH set). The file is written to a
temporary file beside DATABASE, read back and verified, synced, and only then renamed over
DATABASE, so a failed build leaves an earlier DATABASE as it was, and a program that has it
open keeps reading the old one. Progress shows on standard error when it is a terminal.

options:
  --records-per-block N   records in each block of the data section (default 4096)
)";

// The numbers are written by hand and have to agree with the kExit constants that RunBuild
// returns.
constexpr std::string_view kStatus = R"(
exit status:
  0  the database was written
  1  bad command line, SOURCE and DATABASE are one file (under any names) or DATABASE is
     "-", or SOURCE_DATE_EPOCH is set but not a count of seconds
  2  the source could not be read or holds a bad row (file, line and reason on stderr)
  3  the database could not be written; an earlier file stays as it was, unless the
     message says it was replaced and only the folder sync failed
)";

}  // namespace

// Goes from cheap checks to costly work: options, build time and file names first, then reading
// the sources, resolving them into maps and writing. The status tells which stage failed, and
// nothing is written to the target before all rows have been read and resolved.
int RunBuild(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  TCommand::AddSourceOptions(line);
  line.AddValue("records-per-block");
  if (const std::optional<int> done =
          command.Parse(line, args, {kHelp, "\n", kSourceHelp, kStatus}))
    return *done;
  // SourcesAndTarget below expects at least two positional arguments, so the count is checked
  // before it is called.
  if (line.Positional().size() < 2) return command.Usage("needs SOURCE and DATABASE");
  int64_t recordsPerBlock = kDefaultRecordsPerBlock;
  // The upper limit of 100,000,000 fits in 32 bits, which keeps the cast to int32_t in the
  // WriteDatabase call from losing anything.
  if (const std::string* perBlock = line.Value("records-per-block");
      perBlock != nullptr && !ParseCount(*perBlock, 1, 100000000, recordsPerBlock)) {
    return command.Usage("records per block " + QuoteField(*perBlock) +
                         " is not a count of 1 or more");
  }
  TSourceOptions options;
  TCountryCode gapCode;
  int status = kExitOk;
  if (!command.SourceOptions(line, options, gapCode, kExitUsage, status)) return status;

  // Read before any work, so that a malformed value stops the build at once.
  int64_t buildTime = 0;
  try {
    buildTime = BuildTimestamp();
  } catch (const EConvertError& e) {
    return command.Usage(e.Message());
  }
  // The time reported at the end counts from here, so it covers reading and resolving as well as
  // writing.
  const uint32_t started = GetTickCount();
  std::vector<std::string> sources;
  std::string target;
  if (!command.SourcesAndTarget(line, "DATABASE", sources, target)) return kExitUsage;
  // The rows go straight into the store, split by family, and each family's map frees them.
  TSourceTable table;
  TRowStore rows;
  // The callback holds rows by reference, so rows has to stay alive and in place until Load
  // returns. Its contents are moved into the maps only after that.
  options.onRow = [&rows](const TSourceRow& row) { rows.Add(row); };
  if (!command.Load(sources, options, table)) return kExitSourceError;
  command.Progress("resolving " + WithThousands(table.counts.used) + " rows");
  // rows.ipv4 is given away here and must not be used afterwards; the row counts below come from
  // table.counts instead.
  const TRangeMap map(std::move(rows.ipv4), gapCode);
  // IPv6 rows make a format 2 file, with the build's metadata; without any the file is
  // format 1, byte for byte what an IPv4 build always gave.
  std::unique_ptr<TRangeMap6> map6;
  // Either kind of IPv6 row is enough to need the second map, so both lists are tested.
  if (!rows.ipv6.empty() || !rows.ipv6Nets.empty()) {
    map6 = std::make_unique<TRangeMap6>(std::move(rows.ipv6), std::move(rows.ipv6Nets), gapCode);
  }
  // The content gets a plain pointer to the IPv6 map, null when there is none. map6 keeps
  // ownership and has to outlive the WriteDatabase call.
  TDatabaseContent content{map, map6.get(), {}};
  if (map6) {
    content.metadata.buildTime = buildTime;
    // The used count covers both families, so the IPv4 share is what remains: 1,000 used rows with
    // 300 of them IPv6 give 700 here and 300 below.
    content.metadata.rows4 = table.counts.used - table.counts.usedIpv6;
    content.metadata.rows6 = table.counts.usedIpv6;
    // Each source's bytes as read: a pipe's and standard input's too.
    for (const TSourceFileCounts& file : table.files) {
      content.metadata.sources.push_back({file.name, file.size});
    }
  }
  command.Progress("writing " + target);
  TBuildReport report;
  try {
    report = WriteDatabase(target, content, static_cast<int32_t>(recordsPerBlock), io.Env());
  } catch (const Exception& e) {
    // Has to come first in the handler: running out of memory or a failed standard stream then
    // reaches Guarded and keeps its own status, rather than being reported as a write error.
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitWriteError;
  }
  command.EndProgress();
  const uint32_t elapsed = TicksBetween(started, GetTickCount());
  command.SourceSummary(table);
  const std::string ipv6 = map6 ? " and " + WithThousands(report.ranges6) + " IPv6 ranges in " +
                                      WithThousands(report.blocks6) + " blocks"
                                : std::string();
  // The database is already in place at this point. If standard output fails now, the exception
  // changes the exit status through Guarded but not the file.
  io.out(Shown(target) + ": " + WithThousands(report.ranges) + " ranges in " +
         WithThousands(report.blocks) + " blocks" + ipv6 + " of up to " +
         std::to_string(recordsPerBlock) + " records, " + WithThousands(report.bytes) +
         " bytes, verified, " + WithThousands(elapsed) + " ms\n");
  return kExitOk;
}

}  // namespace geodex::tools
