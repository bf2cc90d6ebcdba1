// geodex lookup: answers addresses from a database.
#include <memory>
#include <string>

#include "geodex/Geodex.h"
#include "platform/Exceptions.h"
#include "tools/Command.h"
#include "tools/Verifier.h"
#include "tools/WholeFile.h"
#include "tools/commands/CommandTable.h"

namespace geodex::tools {
namespace {

constexpr std::string_view kHelp = R"(usage: geodex lookup DATABASE [ADDRESS...]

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

}  // namespace

int RunLookup(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  line.AddFlag("help");
  std::string error;
  if (!line.Parse({args.begin() + 1, args.end()}, error)) return command.Usage(error);
  if (line.Flag("help")) {
    io.out(kHelp);
    return kExitOk;
  }
  const std::vector<std::string>& positional = line.Positional();
  if (positional.empty()) return command.Usage("needs DATABASE");

  std::unique_ptr<TGeodex> db;
  try {
    const TVerifyResult result = VerifyDatabase(ReadWholeFile(positional[0]), nullptr);
    if (!result.ok) {
      command.Error(positional[0] + " is not a valid database: " + result.message);
      return kExitDatabaseError;
    }
    db = TGeodex::Create(positional[0]);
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
  if (positional.size() > 1) {
    for (std::size_t i = 1; i < positional.size(); ++i) answer(positional[i], "");
  } else {
    std::string_view text;
    int64_t number = 0;
    while (io.readLine(text)) answer(text, "line " + std::to_string(++number) + ": ");
  }
  if (badAddress) return kExitBadAddress;
  return noRange ? kExitNoRange : kExitOk;
}

}  // namespace geodex::tools
