// geodex export: one country's ranges as CIDR blocks.
#include <string>

#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "enrich/CountryExport.h"
#include "geodex/Database.h"
#include "geodex/Quote.h"

namespace geodex::tools {
namespace {

constexpr std::string_view kHelp = R"(usage: geodex export --country CC DATABASE

Writes the ranges of country CC as CIDR blocks, one a line, on standard output: the IPv4
blocks first, then the IPv6 ones when the database holds IPv6 (a format 2 file). Adjacent
ranges of the country are joined and each is split into the fewest blocks, as a firewall's
address list takes them. CC is the two-byte code as the database stores it (letters are
taken in upper case; "--" gives the addresses no country holds). A country the database
does not hold gives no lines. Progress shows on standard error when it is a terminal.

options:
  --country CC  the country whose blocks are written (required)

examples:
  geodex export --country AU data/geodex.dat > au.txt
)";

constexpr std::string_view kStatus = R"(
exit status:
  0  the blocks were written (none when the database does not hold CC)
  1  bad command line
  2  the database could not be opened or is invalid
)";

}  // namespace

int RunExport(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  line.AddValue("country");
  if (const std::optional<int> done = command.Parse(line, args, {kHelp, kStatus})) return *done;
  const std::string* countryText = line.Value("country");
  if (countryText == nullptr) return command.Usage("needs --country CC");
  if (countryText->size() != 2) {
    return command.Usage("country " + QuoteField(*countryText) + " is not a two-byte code");
  }
  const std::vector<std::string>& positional = line.Positional();
  if (positional.size() != 1) return command.Usage("needs DATABASE, and nothing more");
  CountryCode country;
  for (std::size_t i = 0; i < 2; ++i) {
    const char c = (*countryText)[i];
    country.bytes[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }

  const std::shared_ptr<const Database> db = command.OpenDatabase(positional[0]);
  if (db == nullptr) return kExitDatabaseError;
  ExportCountry(*db, country, io.out, [&](double share) {
    command.Progress("exporting " + std::to_string(static_cast<int>(share * 100)) + "%");
  });
  command.EndProgress();
  return kExitOk;
}

}  // namespace geodex::tools
