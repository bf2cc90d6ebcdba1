// geodex export: one country's ranges as CIDR blocks, or the whole database as an MMDB file.
#include <string>

#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "enrich/CountryExport.h"
#include "enrich/MmdbExport.h"
#include "geodex/Database.h"
#include "geodex/Exceptions.h"
#include "geodex/Quote.h"
#include "platform/Clock.h"
#include "platform/WallClock.h"

namespace geodex::tools {
namespace {

// Parses the export command line and takes one of two paths. RunExport itself handles the CIDR
// form, passing io.out to ExportCountry so that the blocks go straight to standard output; with
// --format mmdb it hands the parsed line to RunMmdbExport, which builds the tree's content from
// the open database and then writes the file. On both paths the options and operands are checked
// before the database is opened, and options that belong to the other form are refused. Every
// outcome is returned as an exit status, with progress and errors going through TCommand.
constexpr std::string_view kHelp = R"(usage: geodex export --country CC DATABASE
       geodex export --format mmdb [--schema NAME] [--gap-code CC] DATABASE OUT.mmdb

Writes the ranges of country CC as CIDR blocks, one a line, on standard output: the IPv4
blocks first, then the IPv6 ones when the database holds IPv6 (a format 2 file). Adjacent
ranges of the country are joined and each is split into the fewest blocks, as a firewall's
address list takes them. CC is the two-byte code as the database stores it (letters are
taken in upper case; "--" gives the addresses no country holds). A country the database
does not hold gives no lines. Progress shows on standard error when it is a terminal.

With --format mmdb, writes the whole database as a MaxMind DB file OUT.mmdb, for the
readers that take one (libmaxminddb and mmdblookup, nginx's and syslog-ng's geoip2
modules, the language bindings): one IPv6 tree holding both families, IPv4 under ::/96
and answered as well for ::ffff:a.b.c.d and 6to4 (2002::/16) addresses. Each network's
data is {"country": {"iso_code": "AU"}, "country_code": "AU"}, which both common
schemas find; addresses with the gap code get no entry ("not found"). Neighbouring
ranges with one code are merged and each code's data is stored once. The metadata holds
the database's build time (SOURCE_DATE_EPOCH or now for a format 1 file, which records
none). OUT.mmdb is written as build writes a database: to a temporary file, read back,
synced and renamed over OUT.mmdb, so a failed export leaves an earlier file as it was.

options:
  --country CC     the country whose blocks are written (the CIDR form; required there)
  --format NAME    blocks (default) or mmdb
  --schema NAME    with mmdb, the data of each network: both (default), country.iso_code
                   or country_code
  --gap-code CC    with mmdb, the code that gets no entry (default --)

examples:
  geodex export --country AU data/geodex.dat > au.txt
  geodex export --format mmdb data/geodex.dat data/geodex.mmdb
  mmdblookup --file data/geodex.mmdb --ip 1.1.1.1 country iso_code
)";

// Starts with a line break, so that a blank line parts it from the examples when it is shown after
// kHelp.
constexpr std::string_view kStatus = R"(
exit status:
  0  the blocks were written (none when the database does not hold CC)
  1  bad command line
  2  the database could not be opened or is invalid
  3  OUT.mmdb could not be written; an earlier file stays as it was
)";

// Runs the mmdb form on a line RunExport has already parsed. The steps run from cheap to costly:
// options, operands, opening, collecting the content, writing.
int RunMmdbExport(const TCommand& command, const TCommandLine& line) {
  const TToolIO& io = command.IO();
  if (line.Value("country") != nullptr) return command.Usage("--country is not for --format mmdb");
  TMmdbExportOptions options;
  // An absent --schema leaves the default that TMmdbExportOptions starts with; a known name is
  // parsed straight into options.schema.
  if (const std::string* schema = line.Value("schema");
      schema != nullptr && !ParseMmdbSchema(*schema, options.schema)) {
    return command.Usage("unknown schema '" + *schema + "' (both, country.iso_code, country_code)");
  }
  if (const std::string* gap = line.Value("gap-code"); gap != nullptr) {
    // The length is checked first, so MakeCode gets exactly two bytes.
    if (gap->size() != 2) return command.Usage("gap code '" + *gap + "' is not two bytes");
    options.gapCode = MakeCode(*gap);
  }
  const std::vector<std::string>& positional = line.Positional();
  if (positional.size() != 2) return command.Usage("needs DATABASE and OUT.mmdb, and nothing more");
  // Has to follow the count check, since it reads both operands, and come before the export, which
  // replaces OUT.mmdb.
  if (IsSameFile(io.Env(), positional[0], positional[1])) {
    return command.Usage("DATABASE and OUT.mmdb are the same file, which would be overwritten");
  }
  // A null pointer means the open failed; no message is added here, just the status.
  const std::shared_ptr<const Database> db = command.OpenDatabase(positional[0]);
  if (db == nullptr) return kExitDatabaseError;
  try {
    // Set whatever the format of the database, though the help gives it a use just for format 1
    // files, which record no build time. A timestamp that cannot be converted ends as a usage
    // error before OUT.mmdb is touched.
    options.buildEpoch = BuildTimestamp();
  } catch (const EConvertError& e) {
    return command.Usage(e.Message());
  }
  // The share runs from 0 to 1 and the cast drops the fraction, so 0.507 shows as 50%.
  options.progress = [&](double share) {
    command.Progress("reading ranges " + std::to_string(static_cast<int>(share * 100)) + "%");
  };
  // Started after the database is open, so the time reported covers collecting and writing but not
  // loading.
  const uint32_t started = GetTickCount();
  // Stands outside the try block below: an exception from here goes on to the caller instead of
  // being reported as a write error.
  const TMmdbContent content = MmdbContentOf(*db, options);
  command.Progress("writing " + positional[1]);
  TMmdbReport report;
  try {
    report = WriteMmdb(positional[1], content, io.Env());
  } catch (const Exception& e) {
    // Comes first in the handler, so that an exception that is ending the command can pass on
    // before the failure is reported as an unwritable file.
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitWriteError;
  }
  command.EndProgress();
  const uint32_t elapsed = TicksBetween(started, GetTickCount());
  std::string unwritable;
  // Stays empty when no IPv6 range was left out, and the summary then has no such clause.
  if (report.unwritableRanges6 != 0) {
    unwritable = ", " + WithThousands(report.unwritableRanges6) +
                 " IPv6 ranges not written inside ::/96, ::ffff:0:0/96 or 2002::/16 (they "
                 "answer as IPv4 there)";
  }
  // In this form standard output carries just this summary, as the data goes to the file; the CIDR
  // form prints no summary, because its standard output is the data.
  io.out(positional[1] + ": " + WithThousands(report.networks) + " networks, " +
         WithThousands(report.nodes) + " nodes of " + std::to_string(report.recordBits) +
         "-bit records, " + WithThousands(report.maps) + " data maps" + unwritable + ", " +
         WithThousands(report.bytes) + " bytes, " + WithThousands(elapsed) + " ms\n");
  return kExitOk;
}

}  // namespace

// args[0] is the command's own name, so args must not be empty.
int RunExport(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  line.AddValue("country");
  line.AddValue("format");
  line.AddValue("schema");
  line.AddValue("gap-code");
  // A value here means that parsing has settled the run and is its exit status; without one the
  // command goes on.
  if (const std::optional<int> done = command.Parse(line, args, {kHelp, kStatus})) return *done;
  const std::string* format = line.Value("format");
  // Branches off before the checks below, because the mmdb form takes two operands and no country.
  // "blocks" and a missing --format both fall through to the CIDR form.
  if (format != nullptr && *format == "mmdb") return RunMmdbExport(command, line);
  if (format != nullptr && *format != "blocks") {
    return command.Usage("unknown export format '" + *format + "' (blocks, mmdb)");
  }
  if (line.Value("schema") != nullptr || line.Value("gap-code") != nullptr) {
    return command.Usage("--schema and --gap-code are for --format mmdb");
  }
  const std::string* countryText = line.Value("country");
  if (countryText == nullptr) return command.Usage("needs --country CC");
  if (countryText->size() != 2) {
    return command.Usage("country " + QuoteField(*countryText) + " is not a two-byte code");
  }
  const std::vector<std::string>& positional = line.Positional();
  if (positional.size() != 1) return command.Usage("needs DATABASE, and nothing more");
  CountryCode country;
  // Raises ASCII letters by arithmetic, without the locale, and keeps other bytes: "au" becomes
  // "AU" and "--" stays "--". The size check above guarantees both indexes.
  for (std::size_t i = 0; i < 2; ++i) {
    const char c = (*countryText)[i];
    country.bytes[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }

  const std::shared_ptr<const Database> db = command.OpenDatabase(positional[0]);
  if (db == nullptr) return kExitDatabaseError;
  // The returned counts are not used: a country without ranges writes nothing and still ends with
  // status 0.
  ExportCountry(*db, country, io.out, [&](double share) {
    command.Progress("exporting " + std::to_string(static_cast<int>(share * 100)) + "%");
  });
  command.EndProgress();
  return kExitOk;
}

}  // namespace geodex::tools
