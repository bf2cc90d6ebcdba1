// geodex info: what a database holds, from its metadata.
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "geodex/Database.h"
#include "geodex/DatabaseFile.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"
#include "geodex/FormatCheck.h"
#include "geodex/Quote.h"

namespace geodex::tools {
namespace {

// Reads a database file whole, has it checked while a Database is made from its bytes, and prints
// a short report from that object and its metadata. A refused file, a read error and a broken rule
// all arrive at one handler as exceptions and give one exit status. The report is gathered in a
// string and written in a single call, so a failed check leaves no partial output. UtcTime turns
// the stored build time into a calendar date by integer arithmetic alone, without the C library's
// time functions.
constexpr std::string_view kHelp = R"(usage: geodex info DATABASE

Checks DATABASE against every rule of the format, then shows what it holds: its format
(1: IPv4 alone; 2: IPv4 and IPv6, with metadata), its size, and the ranges of each family;
for format 2 also the build time (UTC), the source rows used per family, and each source
file's name and size as given to the build.

exit status:
  0  shown
  1  bad command line
  2  the database could not be read or is invalid
)";

// "2026-12-18 15:30:00 UTC", for any count of seconds a file may hold: the civil date by
// whole 400-year eras, in 64-bit arithmetic that no value overflows (a year far from ours is
// written with as many digits as it takes, a year before 1 BC with its sign).
std::string UtcTime(int64_t seconds) {
  constexpr int64_t kDay = 86400;
  int64_t days = seconds / kDay;
  int64_t second = seconds % kDay;
  // Division rounds toward zero, so times before 1970 leave a negative remainder. For -1 the
  // quotient is 0 and the remainder -1; the correction gives day -1 and second 86399, which is
  // 1969-12-31 23:59:59.
  if (second < 0) {
    second += kDay;
    --days;
  }
  // Days since 0000-03-01, split into eras of 146,097 days (a floor division).
  const int64_t shifted = days + 719468;
  // For shifted = -1 this gives era -1 and day 146096 of it; plain division would give era 0 and a
  // negative day, which the steps below cannot take.
  const int64_t era = (shifted >= 0 ? shifted : shifted - 146096) / 146097;
  const int64_t dayOfEra = shifted - era * 146097;
  // Takes out the leap days before dividing by 365. The era's last day, 146096, becomes 146096 -
  // 100 + 4 - 1 = 145999 and so year 399; undivided by these corrections it would come out as year
  // 400.
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Years are counted from March, which puts the leap day last and lets one formula give the
  // month. For 1970-01-01 dayOfYear is 306, so this is 1532 / 153 = 10, the day is 306 - 306 + 1 =
  // 1 and the month 10 - 9 = 1.
  const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
  const int64_t day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
  const int64_t month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
  // January and February belong to the March-based year before, hence the added one: 369 + 4 * 400
  // + 1 = 1970.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  char text[64];
  // The largest 64-bit count gives a year of 12 digits, so the text fits in 64 bytes even with a
  // sign.
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld %02lld:%02lld:%02lld UTC",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(second / 3600),
                static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
  return text;
}

}  // namespace

int RunInfo(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  if (const std::optional<int> done = command.Parse(line, args, {kHelp})) return *done;
  if (line.Positional().size() != 1) return command.Usage("needs DATABASE");
  const std::string& name = line.Positional()[0];
  std::shared_ptr<const Database> db;
  int64_t bytes = 0;
  try {
    format::TDatabaseBytes file =
        format::ReadDatabaseFile(name, TEnv::Default(), TShareMode::kShared);
    // Raised as an exception so that a refusal takes the same way out as a read error.
    if (file.refused) format::RaiseInvalidDatabase(name, *file.refused);
    // Must be taken before the next line moves the bytes away.
    bytes = static_cast<int64_t>(file.bytes.size());
    db = Database::FromBytes(std::move(file.bytes), name);
  } catch (const Exception& e) {
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitDatabaseError;
  }
  const format::TMetadata& metadata = db->Metadata();
  std::string out =
      Shown(name) + ": format " + std::to_string(db->FormatVersion()) +
      (db->FormatVersion() == format::kFormatVersionIpv6 ? " (IPv4 and IPv6)"
                                                         : " (IPv4 alone, no metadata)") +
      ", " + WithThousands(bytes) + " bytes\n";
  // The build time, row counts and sources are printed for format 2 alone, since format 1 carries
  // no metadata.
  if (db->FormatVersion() == format::kFormatVersionIpv6) {
    out += "built: " + UtcTime(metadata.buildTime) + "\n";
    out += "IPv4: " + WithThousands(db->RangeCount()) + " ranges, from " +
           WithThousands(metadata.rows4) + " source rows\n";
    out += "IPv6: " + WithThousands(db->RangeCount6()) + " ranges, from " +
           WithThousands(metadata.rows6) + " source rows\n";
    for (const format::TSourceFileInfo& source : metadata.sources) {
      out += "source: " + Shown(source.name) + ", " + WithThousands(source.size) + " bytes\n";
    }
  } else {
    out += "IPv4: " + WithThousands(db->RangeCount()) + " ranges\n";
  }
  io.out(out);
  return kExitOk;
}

}  // namespace geodex::tools
