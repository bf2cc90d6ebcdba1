/*
 * Finds the function for a command line, runs it, and turns the errors that escape it into exit
 * statuses. RunTool looks up args[0] in one constant table and hands the whole argument list, name
 * included, to the entry found. Everything else goes to Dispatch, which answers requests for help
 * and the version or refuses the name, with a suggestion if one is near. Both ways run inside
 * Guarded, so a command reports only the failures it knows how to explain. The help listing and
 * the suggestions read the same table, so an added entry appears in both.
 */
#include "cli/Commands.h"

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands/CommandTable.h"
#include "geodex/Exceptions.h"
#include "geodex/Quote.h"
#include "stream/StreamError.h"

namespace geodex::tools {
namespace {

constexpr std::array kCommands = {
    TCommandEntry{"build", "write a database from source tables of IPv4 and IPv6 ranges", RunBuild},
    TCommandEntry{"testdata", "write a test data file (address, expected code) from a source table",
                  RunTestData},
    TCommandEntry{"verify",
                  "check a database against every rule of the format, and optionally a source",
                  RunVerify},
    TCommandEntry{"lookup", "answer addresses from a database", RunLookup},
    TCommandEntry{"info", "show a database's format, ranges and build metadata", RunInfo},
    TCommandEntry{"export", "write one country's ranges as CIDR blocks", RunExport},
    TCommandEntry{"enrich", "append the code of each log line's address", RunEnrich},
    TCommandEntry{"serve", "answer lookups over HTTP, reloading on SIGHUP", RunServe},
};

constexpr std::string_view kMainHelpTop = R"(usage: geodex COMMAND [options] [arguments]
       geodex --version

Builds, checks and queries geodex databases: files that answer, for any IPv4 or IPv6
address, the two-byte country code of the range that holds it.

commands:
)";

constexpr std::string_view kMainHelpBottom = R"(
"geodex COMMAND --help" describes a command, its options and its exit statuses.

examples:
  geodex build geo-whois-asn-country-ipv4.csv data/geodex.dat
  geodex testdata geo-whois-asn-country-ipv4.csv data/test.dat
  geodex verify --source geo-whois-asn-country-ipv4.csv data/geodex.dat
  echo 1.1.1.1 | geodex lookup data/geodex.dat
  geodex export --country AU data/geodex.dat
  geodex enrich data/geodex.dat access.log
)";

std::string MainHelp() {
  std::string help(kMainHelpTop);
  for (const TCommandEntry& entry : kCommands) {
    help.append("  ").append(entry.name);
    // Pads names to ten columns: "build" has five bytes and gets five spaces. The size is compared
    // first because the subtraction is unsigned and would wrap for a name longer than ten.
    help.append(entry.name.size() < 10 ? 10 - entry.name.size() : 1, ' ');
    help.append(entry.summary).append("\n");
  }
  return help.append(kMainHelpBottom);
}

// A last message on standard error, unless that is what failed or memory is short.
void TryToSay(const TToolIO& io, std::string_view who, std::string_view message) noexcept {
  // Building the text can throw as well as io.err, and an exception leaving a noexcept function
  // would end the program before Guarded returns its status.
  try {
    io.err(std::string(who) + ": " + Shown(message) + "\n");
  } catch (...) {
    // Nothing is left to tell it with; the exit status still does.
  }
}

// Runs body and turns the errors that end any command into their exit statuses; who names
// the command in the message.
int Guarded(const std::string& who, const TToolIO& io, const std::function<int()>& body) {
  try {
    return body();
  } catch (const EStreamError& e) {
    // The reader of the output has gone, as when a pipe's other end stops early, so the command
    // ends without a message.
    if (e.Closed()) return kExitOutputClosed;
    TryToSay(io, who, e.Message());
    return kExitStreamError;
  } catch (const EOutOfMemory& e) {
    TryToSay(io, who, e.Message());
    return kExitOutOfMemory;
  } catch (const std::bad_alloc&) {
    // This handler has to stand before the one for std::exception, its base class, or running out
    // of memory would be reported as an internal error.
    TryToSay(io, who, "Out of memory");
    return kExitOutOfMemory;
  } catch (const Exception& e) {
    TryToSay(io, who, "internal error: " + std::string(e.ClassName()) + ": " + e.Message());
    return kExitInternalError;
  } catch (const std::exception& e) {
    TryToSay(io, who, std::string("internal error: ") + e.what());
    return kExitInternalError;
  }
}

// The edits (a byte added, dropped, changed, or two neighbours swapped) between two names.
std::size_t Distance(std::string_view a, std::string_view b) {
  // d[i][j] is the distance between the first i bytes of a and the first j bytes of b. Row 0 and
  // column 0 compare with an empty text, which costs one edit a byte.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Counts a swap of neighbours as one edit: "biuld" is 1 away from "build", where two changed
      // bytes would make it 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

// The command a mistyped name most likely meant: the nearest within two edits; empty when none
// is near enough.
std::string_view NearestCommand(std::string_view name) {
  std::string_view nearest;
  // One more than the two edits allowed, as the test below is strict. For the same reason the
  // earlier table entry wins a tie.
  std::size_t best = 3;
  for (const TCommandEntry& entry : kCommands) {
    const std::size_t distance = Distance(name, entry.name);
    if (distance < best && distance < entry.name.size()) {
      best = distance;
      nearest = entry.name;
    }
  }
  return nearest;
}

int Dispatch(const std::vector<std::string>& args, const TToolIO& io) {
  if (args.empty()) {
    io.err(MainHelp());
    return kExitUsage;
  }
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    // "help build" becomes "build --help". "help help" comes back here as "--help" and ends in the
    // main help, so the recursion stops.
    if (args.size() > 1 && name == "help") return RunTool({args[1], "--help"}, io);
    io.out(MainHelp());
    return kExitOk;
  }
  if (name == "--version") {
    io.out(VersionText());
    return kExitOk;
  }
  std::string message = "geodex: unknown command " + QuoteField(name);
  if (const std::string_view nearest = NearestCommand(name); !nearest.empty()) {
    message.append("; did you mean '").append(nearest).append("'?");
  }
  io.err(message + "\n(geodex --help lists the commands)\n");
  return kExitUsage;
}

}  // namespace

std::span<const TCommandEntry> CommandTable() { return kCommands; }

std::string VersionText() {
  return std::string("geodex ") + GEODEX_VERSION +
         "\ndatabase format 1 (IPv4): reads and writes\n"
         "database format 2 (IPv4 and IPv6): reads and writes\n";
}

int RunTool(const std::vector<std::string>& args, const TToolIO& io) {
  for (const TCommandEntry& entry : kCommands) {
    // The empty check comes before args[0] is read; an empty command line falls through to
    // Dispatch, which prints the help on standard error.
    if (!args.empty() && entry.name == args[0]) {
      return Guarded("geodex " + args[0], io, [&] { return entry.run(args, io); });
    }
  }
  return Guarded("geodex", io, [&] { return Dispatch(args, io); });
}

}  // namespace geodex::tools
