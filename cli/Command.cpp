/*
 * Holds what the subcommands share: help text, argument parsing, messages, and loading of sources
 * and databases. A command declares its options, has Parse fill the command line, and turns that
 * into source options whose callbacks write through FIO before it loads anything. Ordinary
 * failures are reported here and come back as a status, false or null. Stream failures and lack of
 * memory pass on as exceptions, since they end the whole command.
 */
#include "cli/Command.h"

#include "builder/MmdbSource.h"
#include "builder/RangeMap.h"
#include "builder/SourceError.h"
#include "geodex/Database.h"
#include "geodex/Exceptions.h"
#include "geodex/Quote.h"
#include "platform/Env.h"
#include "stream/StreamError.h"

namespace geodex::tools {

const std::string_view kSourceHelp =
    R"(source tables (the format is told from the first row unless --format says):
  csv          start,end,CC per line, inclusive, or network/length,CC (a CIDR block);
               addresses dotted IPv4, IPv6 text or unsigned integers (ip-location-db
               country sets, DB-IP lite); a header line is ignored
  ip2location  "start","end","CC","Country" (IP2Location LITE DB1, IPv4 or IPv6 edition);
               "-" means no country
  delegated    registry|CC|ipv4|start|count|date|status and registry|CC|ipv6|start|
               prefix-length|date|status (RIR delegated statistics); AS number records,
               version, summary and unassigned lines are ignored
  geolite2     network/length,geoname_id,registered_country_geoname_id,... (a GeoLite2
               Blocks file, IPv4 or IPv6), told by its header; the code is the geoname_id's
               country_iso_code in the Locations file, else the registered country's
  MMDB         a MaxMind DB file (GeoLite2-Country, the ip-location-db editions), told by
               its content; every network of its tree, the code from --mmdb-path;
               ::ffff:0:0/96 and 2002::/16 aliases of the IPv4 tree are read once
  A source is a file, or - for standard input, and may be gzip-compressed. Rows are IPv4
  or IPv6 as their addresses are written; rows of ::ffff:a.b.c.d addresses answer with the
  IPv4 ones, as lookups of those addresses do. A code is two letters (stored upper case) or
  the gap code. Blank lines and "#" comments are ignored. Where rows
  overlap, the later row wins over the addresses they share, and rows of a later source
  over those of an earlier one; addresses no row covers answer the gap code.

source options:
  --format NAME      auto (default), csv, ip2location, delegated or geolite2
  --gap-code CC      the code of addresses no row covers (default --)
  --skip-bad-rows    pass over bad rows (each reported on standard error) instead of
                     stopping at the first; the summary counts them
  --locations FILE   a GeoLite2 Locations file for the Blocks sources (also found among
                     the sources by its header); repeatable
  --mmdb-path PATH   where an MMDB source's networks hold the code, as keys separated by
                     / or . (country/iso_code); repeated, the fallbacks in order (default
                     country.iso_code, then country_code); a network with none takes the
                     gap code
)";

// Parse appends this after the command's own help parts, so those should end with their list of
// exit statuses and leave out 5 to 8.
const std::string_view kCommonStatusHelp =
    R"(  5  reading standard input or writing standard output or error failed; the command
     stopped at once (what it wrote before stays written)
  6  standard output was closed by its reader (a closed pipe); stopped without a message
  7  out of memory
  8  internal error
)";

// Call this only from inside a catch block: the bare throw raises the exception being handled
// again, and with none active the program terminates. Exceptions that end the command leave from
// here; any other is swallowed, and the caller's handler carries on with it.
void RethrowIfCommandEnding() {
  try {
    throw;
  } catch (const EStreamError&) {
    throw;
  } catch (const EOutOfMemory&) {
    throw;
  } catch (...) {
    // The command's own failure: its handler reports it.
  }
}

// Compares device and inode rather than names, so two spellings of one path, or two hard links,
// count as the same file. A missing file matches nothing.
bool IsSameFile(TEnv& env, std::string_view first, std::string_view second) {
  try {
    const TFileStatus a = env.Status(first, true);
    if (a.kind == TFileKind::kMissing) return false;
    const TFileStatus b = env.Status(second, true);
    return b.kind != TFileKind::kMissing && a.device == b.device && a.inode == b.inode;
  } catch (const Exception&) {
    RethrowIfCommandEnding();
    return false;  // what cannot be inspected is reported by the read or the write that fails
  }
}

// An empty result tells the command to go on; a value is the exit status to return at once. args
// must hold at least one element, as the first is skipped.
std::optional<int> TCommand::Parse(TCommandLine& line, const std::vector<std::string>& args,
                                   std::initializer_list<std::string_view> help,
                                   int usageStatus) const {
  line.AddFlag("help");
  // Kept for Error, which looks for these arguments in its messages.
  FArgs.assign(args.begin() + 1, args.end());
  std::string error;
  // A parse error is answered before the help flag is looked at, so a bad option next to --help is
  // still a usage error.
  if (!line.Parse({args.begin() + 1, args.end()}, error)) return Usage(error, usageStatus);
  if (!line.Flag("help")) return std::nullopt;
  std::string text;
  for (const std::string_view part : help) text.append(part);
  FIO.out(text.append(kCommonStatusHelp));
  return kExitOk;
}

// Hands back the status it was given, so that a caller can report and return in one statement.
int TCommand::Usage(std::string_view problem, int status) const {
  FIO.err("geodex " + FName + ": " + Shown(problem) + "\n(geodex " + FName +
          " --help describes the command)\n");
  return status;
}

// Puts file names back as the user typed them. If a.csv expands to /data/a.csv, a message quoting
// "/data/a.csv" shows "a.csv" instead. The quotes are part of the search, so "/data/a.csv.gz" is
// left alone.
void TCommand::Error(std::string_view message) const {
  EndProgress();
  std::string text(message);
  for (const std::string& arg : FArgs) {
    // Options and the standard input mark are not file names.
    if (arg.empty() || arg == "-" || arg.front() == '-') continue;
    // Built by appending: GCC's -Wrestrict misreads a quote prepended to a temporary.
    std::string absolute(1, '"');
    absolute.append(ExpandFileName(arg)).push_back('"');
    std::string given(1, '"');
    given.append(arg).push_back('"');
    if (absolute == given) continue;
    // The search resumes behind the inserted name, so the replacement is never searched again and
    // the loop ends.
    for (std::size_t at = text.find(absolute); at != std::string::npos;
         at = text.find(absolute, at + given.size())) {
      text.replace(at, absolute.size(), given);
    }
  }
  FIO.err("geodex " + FName + ": " + Shown(text) + "\n");
}

void TCommand::Progress(std::string_view text) const {
  // The carriage return and the erase sequence clear the line, so each text replaces the one
  // before it.
  if (FIO.showProgress) FIO.err("\r\x1b[K" + std::string(text));
}

// Leaves the cursor at the start of an emptied line, so that a message does not run on from the
// progress text.
void TCommand::EndProgress() const {
  if (FIO.showProgress) FIO.err("\r\x1b[K");
}

// Must run before Parse. SourceOptions looks these names up again, so the two have to change
// together.
void TCommand::AddSourceOptions(TCommandLine& line) {
  line.AddValue("format");
  line.AddValue("gap-code");
  line.AddFlag("skip-bad-rows");
  line.AddList("mmdb-path");
  line.AddList("locations");
}

// On false the usage message is already written and status holds the exit code; on true status is
// left untouched.
bool TCommand::SourceOptions(const TCommandLine& line, TSourceOptions& options,
                             TCountryCode& gapCode, int usageStatus, int& status) const {
  if (const std::string* format = line.Value("format");
      format != nullptr && !ParseFormatName(*format, options.format)) {
    status = Usage("unknown source format " + QuoteField(*format), usageStatus);
    return false;
  }
  gapCode = kDefaultGapCode;
  if (const std::string* gap = line.Value("gap-code"); gap != nullptr) {
    // MakeCode reads exactly two bytes, so a shorter text must not reach it. The bytes need not be
    // letters: "--" passes.
    if (gap->size() != 2) {
      status = Usage("gap code " + QuoteField(*gap) + " is not two bytes", usageStatus);
      return false;
    }
    gapCode = MakeCode(*gap);
  }
  options.gapCode = gapCode;
  for (const std::string& path : line.Values("mmdb-path")) {
    std::vector<std::string> keys;
    std::string reason;
    if (!ParseMmdbPath(path, keys, reason)) {
      status = Usage(reason, usageStatus);
      return false;
    }
    // Command line order is kept, because the paths are tried in that order.
    options.mmdbPaths.push_back(std::move(keys));
  }
  options.locationFiles = line.Values("locations");
  options.env = &FIO.Env();
  options.skipBadRows = line.Flag("skip-bad-rows");
  // The callbacks capture this command, so the options must not be used after it is gone.
  options.onBadRow = [this](const std::string& message) {
    EndProgress();
    FIO.err("geodex " + FName + ": skipped " + Shown(message) + "\n");
  };
  options.onProgress = [this](double share) {
    // The cast cuts off the fraction: 0.999 shows as 99%.
    Progress("reading source " + std::to_string(static_cast<int>(share * 100)) + "%");
  };
  return true;
}

// The last positional argument is the target and those before it are sources, so the line must
// hold at least one. Usage's status is dropped here; on false the caller chooses the exit code.
bool TCommand::SourcesAndTarget(const TCommandLine& line, std::string_view targetName,
                                std::vector<std::string>& sources, std::string& target) const {
  const std::vector<std::string>& positional = line.Positional();
  sources.assign(positional.begin(), positional.end() - 1);
  target = positional.back();
  if (target == "-") {
    Usage(std::string(targetName) + " '-' would be standard output, which takes no file: name one");
    return false;
  }
  // Checked before any source is loaded, while a clash can still be refused with the source
  // intact.
  for (const std::string& source : sources) {
    if (IsSameFile(FIO.Env(), source, target)) {
      Usage("SOURCE and " + std::string(targetName) +
            " are the same file, which would be overwritten");
      return false;
    }
  }
  return true;
}

bool TCommand::Load(const std::vector<std::string>& sources, const TSourceOptions& options,
                    TSourceTable& table) const {
  try {
    table = LoadSources(sources, options);
    return true;
  } catch (const EStandardInputError& e) {
    // A failure of standard input ends the command, so it leaves as a stream error instead of a
    // plain false.
    throw EStreamError(e.Message(), false);
  } catch (const Exception& e) {
    // Must come before the report, or a stream failure or lack of memory would be treated as a bad
    // source.
    RethrowIfCommandEnding();
    Error(e.Message());
    return false;
  }
}

// Null means that the reason has already been reported.
std::shared_ptr<const Database> TCommand::OpenDatabase(const std::string& name) const {
  try {
    return Database::Map(name);
  } catch (const Exception& e) {
    RethrowIfCommandEnding();
    Error(e.Message());  // it says what else the file is: an MMDB file, a CSV source, ...
    return nullptr;
  }
}

void TCommand::SourceSummary(const TSourceTable& table) const {
  for (const TSourceFileCounts& file : table.files) {
    FIO.out(Shown(file.name) + ": " + DescribeCounts(file.counts) + "\n");
  }
}

}  // namespace geodex::tools
