// geodex info: what a database holds, from its metadata.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "geodex/Database.h"
#include "geodex/DatabaseFile.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/FormatCheck.h"
#include "platform/Exceptions.h"

namespace geodex::tools {
namespace {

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

// "2026-12-18 15:30:00 UTC"
std::string UtcTime(int64_t seconds) {
  using namespace std::chrono;
  const sys_seconds time{std::chrono::seconds{seconds}};
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<std::chrono::seconds> clock{time - day};
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld UTC",
                static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                static_cast<unsigned>(date.day()), static_cast<long>(clock.hours().count()),
                static_cast<long>(clock.minutes().count()),
                static_cast<long>(clock.seconds().count()));
  return text;
}

// A source's name whole, as the build was given it, with control bytes and backslashes
// escaped (\xNN) so that it stays on its line.
std::string Printable(std::string_view name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f || c == '\\') {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\x%02x", byte);
      out += escape;
    } else {
      out += c;
    }
  }
  return out;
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
    if (file.refused) format::RaiseInvalidDatabase(name, *file.refused);
    bytes = static_cast<int64_t>(file.bytes.size());
    db = Database::FromBytes(std::move(file.bytes), name);
  } catch (const Exception& e) {
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitDatabaseError;
  }
  const format::TMetadata& metadata = db->Metadata();
  std::string out =
      name + ": format " + std::to_string(db->FormatVersion()) +
      (db->FormatVersion() == format::kFormatVersionIpv6 ? " (IPv4 and IPv6)"
                                                         : " (IPv4 alone, no metadata)") +
      ", " + WithThousands(bytes) + " bytes\n";
  if (db->FormatVersion() == format::kFormatVersionIpv6) {
    out += "built: " + UtcTime(metadata.buildTime) + "\n";
    out += "IPv4: " + WithThousands(db->RangeCount()) + " ranges, from " +
           WithThousands(metadata.rows4) + " source rows\n";
    out += "IPv6: " + WithThousands(db->RangeCount6()) + " ranges, from " +
           WithThousands(metadata.rows6) + " source rows\n";
    for (const format::TSourceFileInfo& source : metadata.sources) {
      out += "source: " + Printable(source.name) + ", " + WithThousands(source.size) + " bytes\n";
    }
  } else {
    out += "IPv4: " + WithThousands(db->RangeCount()) + " ranges\n";
  }
  io.out(out);
  return kExitOk;
}

}  // namespace geodex::tools
