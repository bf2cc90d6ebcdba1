// geodex lookup: answers addresses from a database.
#include <memory>
#include <mutex>
#include <string>

#include "geodex/Geodex.h"
#include "platform/Exceptions.h"
#include "tools/BulkLookup.h"
#include "tools/Command.h"
#include "tools/Verifier.h"
#include "tools/WholeFile.h"
#include "tools/commands/CommandTable.h"

namespace geodex::tools {
namespace {

constexpr std::string_view kHelp = R"(usage: geodex lookup [--threads N] DATABASE [ADDRESS...]

Answers each dotted IPv4 ADDRESS, or without any, each line of standard input (one address a
line; blank lines are passed over), printing "address<TAB>code" on standard output with the
address as given, in input order. The database is checked and read whole first. The gap
code, "--" unless the database was built with another, is an answer like any other. An
address that cannot be parsed, a line longer than 4,096 bytes and an address below the
database's first range are reported on standard error with the line number and the reason,
in their place among the answers, and the rest are still answered.

options:
  --threads N   answer standard input with N threads (1 to 256, default 1); the output
                keeps the input's order
)";

constexpr std::string_view kStatus = R"(
exit status:
  0  every address was answered
  1  bad command line
  2  the database could not be opened or is invalid
  3  some address could not be parsed, or some line was too long
  4  some address lies below the database's first range (it has no answer)
)";

// TGeodex keeps its last range between lookups, so threads take turns on it.
class TGeodexAnswerer : public TAddressAnswerer {
 public:
  explicit TGeodexAnswerer(std::unique_ptr<TGeodex> db) : FDb(std::move(db)) {}
  bool Answer(uint32_t address, char code[2]) const override {
    const char key[4] = {static_cast<char>(address >> 24), static_cast<char>(address >> 16),
                         static_cast<char>(address >> 8), static_cast<char>(address)};
    // Held until the code has been copied out, so one thread's lookup is finished before another's
    // begins.
    const std::lock_guard<std::mutex> hold(FTurn);
    try {
      const ByteString found = FDb->LookupBin(std::string_view(key, 4));
      code[0] = found.View()[0];
      code[1] = found.View()[1];
      return true;
    } catch (const EOutOfMemory&) {
      // Running out of memory says nothing about the address, so it must not be passed off as a
      // missing range by the handler below.
      throw;
    } catch (const Exception&) {
      return false;  // below the first range
    }
  }

 private:
  std::unique_ptr<TGeodex> FDb;
  // Mutable because Answer is const but still has to lock it.
  mutable std::mutex FTurn;
};

}  // namespace

int RunLookup(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  line.AddValue("threads");
  line.AddFlag("help");
  std::string error;
  if (!line.Parse({args.begin() + 1, args.end()}, error)) return command.Usage(error);
  // Tested before DATABASE is required, so --help works alone, though a command line that does not
  // parse is reported first.
  if (line.Flag("help")) {
    io.out(std::string(kHelp) + std::string(kStatus) + std::string(kCommonStatusHelp));
    return kExitOk;
  }
  const std::vector<std::string>& positional = line.Positional();
  if (positional.empty()) return command.Usage("needs DATABASE");
  // Stays at 1 when the option is absent. The value is checked even when addresses are given as
  // arguments, though only AnswerStream uses it.
  int64_t threads = 1;
  if (const std::string* text = line.Value("threads");
      text != nullptr && !ParseCount(*text, 1, 256, threads)) {
    return command.Usage("threads '" + *text + "' is not a count from 1 to 256");
  }

  std::unique_ptr<TAddressAnswerer> answerer;
  try {
    // The file's bytes are a temporary that lives until the end of this statement; the result
    // keeps its own message and counts, so nothing in it points into them.
    const TVerifyResult result = VerifyDatabase(ReadWholeFile(positional[0]), nullptr);
    if (!result.ok) {
      command.Error(positional[0] + " is not a valid database: " + result.message);
      return kExitDatabaseError;
    }
    // Opened only after the check has passed, and preloaded inside the try, so a failure to open
    // or read ends as a database error before any address is answered.
    std::unique_ptr<TGeodex> db = TGeodex::Create(positional[0]);
    db->Preload();
    answerer = std::make_unique<TGeodexAnswerer>(std::move(db));
  } catch (const Exception& e) {
    // Has to come before the report: an exception it rethrows leaves the command instead of being
    // printed and turned into a database error.
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitDatabaseError;
  }

  // The first positional is the database, so only a second one means that addresses were given;
  // otherwise they come from standard input.
  const TLookupOutcome outcome =
      positional.size() > 1
          ? AnswerArguments(*answerer, {positional.begin() + 1, positional.end()}, io)
          : AnswerStream(*answerer, io, static_cast<int>(threads));
  // When both problems occurred, the bad address decides the exit status.
  if (outcome.badAddress) return kExitBadAddress;
  return outcome.noRange ? kExitNoRange : kExitOk;
}

}  // namespace geodex::tools
