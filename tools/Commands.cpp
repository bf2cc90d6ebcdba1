/*
 * Dispatches a command line: the first argument is either a help or version word answered here, or
 * a name looked up in one constant table, whose function then gets the whole argument list. The
 * same table fills the main help, so a new row is runnable and listed at once. Text leaves through
 * io, and the return value is the exit status.
 */
#include "tools/Commands.h"

#include <array>
#include <string>

#include "tools/commands/CommandTable.h"

namespace geodex::tools {
namespace {

constexpr std::array kCommands = {
    TCommandEntry{"build", "write a database from a source table of IPv4 ranges", RunBuild},
    TCommandEntry{"testdata", "write a test data file (address, expected code) from a source table",
                  RunTestData},
    TCommandEntry{"verify",
                  "check a database against every rule of the format, and optionally a source",
                  RunVerify},
    TCommandEntry{"lookup", "answer addresses from a database", RunLookup},
};

constexpr std::string_view kMainHelpTop = R"(usage: geodex COMMAND [options] [arguments]
       geodex --version

Builds, checks and queries geodex databases: files that answer, for any IPv4 address, the
two-byte country code of the range that holds it.

commands:
)";

constexpr std::string_view kMainHelpBottom = R"(
"geodex COMMAND --help" describes a command, its options and its exit statuses.

examples:
  geodex build geo-whois-asn-country-ipv4.csv data/geodex.dat
  geodex testdata geo-whois-asn-country-ipv4.csv data/test.dat
  geodex verify --source geo-whois-asn-country-ipv4.csv data/geodex.dat
  echo 1.1.1.1 | geodex lookup data/geodex.dat
)";

std::string MainHelp() {
  std::string help(kMainHelpTop);
  for (const TCommandEntry& entry : kCommands) {
    help.append("  ").append(entry.name);
    // Summaries line up ten columns past the indent: "build" gets 5 spaces, "testdata" 2. A longer
    // name gets one space, where the unsigned subtraction would wrap.
    help.append(entry.name.size() < 10 ? 10 - entry.name.size() : 1, ' ');
    help.append(entry.summary).append("\n");
  }
  return help.append(kMainHelpBottom);
}

}  // namespace

// The array has static storage, so the span stays valid for the whole run.
std::span<const TCommandEntry> CommandTable() { return kCommands; }

std::string VersionText() {
  return std::string("geodex ") + GEODEX_VERSION + "\ndatabase format 1 (IPv4): reads and writes\n";
}

int RunTool(const std::vector<std::string>& args, const TToolIO& io) {
  if (args.empty()) {
    io.err(MainHelp());
    return kExitUsage;
  }
  const std::string& name = args[0];
  if (name == "--help" || name == "-h" || name == "help") {
    // "help build" runs as "build --help"; "help help" comes back here once and ends at the main
    // help.
    if (args.size() > 1 && name == "help") return RunTool({args[1], "--help"}, io);
    io.out(MainHelp());
    return kExitOk;
  }
  if (name == "--version") {
    io.out(VersionText());
    return kExitOk;
  }
  for (const TCommandEntry& entry : kCommands) {
    if (entry.name == name) return entry.run(args, io);
  }
  io.err("geodex: unknown command '" + name + "'\n\n" + MainHelp());
  return kExitUsage;
}

}  // namespace geodex::tools
