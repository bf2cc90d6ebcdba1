// geodex verify: a database against every rule of the format, and optionally a source.
#include <cstdint>
#include <memory>
#include <string>

#include "builder/RangeMap.h"
#include "builder/Verifier.h"
#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "geodex/DatabaseFile.h"
#include "geodex/Exceptions.h"
#include "geodex/FormatCheck.h"
#include "geodex/Quote.h"

namespace geodex::tools {
namespace {

// Checks a database's bytes against the format and, with --source, its answers against range maps
// built from a source table. RunVerify reads the file and the source first, treating failures
// there as trouble, and then judges the database. The split decides the exit status: 1 is kept for
// a database that was examined and found wrong, 2 for a check that could not be made.
// VerifyDatabase does the checking and returns the counts or the message that is printed.
constexpr std::string_view kHelp = R"(usage: geodex verify [options] DATABASE

Checks DATABASE against every rule of the format: header sizes that fit the file (1), an
index of whole 12-byte entries (2), entries ascending and matching their blocks (3), no
empty block (4), start addresses ascending through the data section (5), blocks back to back
and closed by one terminal record (6); in a file that also answers IPv6, an extension after
the IPv4 data (7) whose sizes add up to the file's end (8), metadata that fills its size and
counts the records (9), and the IPv6 index and data under rules 2 to 6 again, for 24-byte
entries and 18-byte records (10 to 14). Reports the first violation with its byte offset.
With --source, also checks that every address answers as the source table says.

options:
  --source SOURCE   the source table to compare with (with the source options below)
)";

constexpr std::string_view kStatus = R"(
exit status (as cmp and diff):
  0  the database keeps every rule (and answers as the source says)
  1  it breaks a rule or differs from the source
  2  it could not be checked: unreadable file, a file above 2 GiB (the format's largest
     database; refused by its size, unread), bad source, or bad command line
)";

}  // namespace

// Verdicts on the database go to io.out, as they are the command's result; failures to check it go
// through command.Error or command.Usage.
int RunVerify(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  TCommand::AddSourceOptions(line);
  line.AddValue("source");
  // kExitVerifyTrouble is passed to replace the usual usage status, which would otherwise read as
  // a failed verification. The calls below do the same.
  if (const std::optional<int> done =
          command.Parse(line, args, {kHelp, "\n", kSourceHelp, kStatus}, kExitVerifyTrouble)) {
    return *done;
  }
  if (line.Positional().size() != 1) return command.Usage("needs DATABASE", kExitVerifyTrouble);
  TSourceOptions options;
  TCountryCode gapCode;
  int status = kExitOk;
  if (!command.SourceOptions(line, options, gapCode, kExitVerifyTrouble, status)) return status;

  const std::string& database = line.Positional()[0];
  format::TDatabaseBytes file;
  // Both maps stay null without --source; a null map means that its family is not compared.
  std::unique_ptr<TRangeMap> map;
  std::unique_ptr<TRangeMap6> map6;
  try {
    file = format::ReadDatabaseFile(database, io.Env(), TShareMode::kUnlocked);
    // Larger than any database: not one to verify, refused by its size alone.
    if (file.refused && file.fileSize > format::kMaxFileSize) {
      throw Exception(database + ": " + file.refused->what);
    }
    if (const std::string* source = line.Value("source"); source != nullptr) {
      const TSourceTable table = LoadSource(*source, options);
      const TFamilyRows families = SplitFamilies(table.rows);
      // Each family the source has rows of is compared; a source of IPv6 rows alone says
      // nothing about IPv4 addresses.
      if (!families.ipv4.empty() || families.ipv6.empty()) {
        // Also built when the source has no rows at all: the map then holds nothing but the gap
        // code, and the database's IPv4 answers are compared with that.
        map = std::make_unique<TRangeMap>(families.ipv4, gapCode);
      }
      if (!families.ipv6.empty()) map6 = std::make_unique<TRangeMap6>(families.ipv6, gapCode);
    }
  } catch (const Exception& e) {
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitVerifyTrouble;
  }
  command.EndProgress();
  // Tested after the source is loaded, so a bad source gives status 2 even when the database is
  // refused as well.
  if (file.refused) {
    io.out(database + ": " + file.refused->Message() + "\n");
    return kExitVerifyFailed;
  }
  // The maps are lent as plain pointers; the unique_ptrs above keep them alive through the call.
  const TVerifyResult result = VerifyDatabase(file.bytes, map.get(), map6.get());
  if (!result.ok) {
    io.out(Shown(database) + ": " + Shown(result.message) + "\n");
    return kExitVerifyFailed;
  }
  // The IPv6 counts appear for format 2 alone, and the closing words on the source when at least
  // one family was compared.
  io.out(Shown(database) + ": ok, " + WithThousands(result.blocks) + " blocks, " +
         WithThousands(result.records) + " records" +
         (result.formatVersion == 2 ? ", IPv6 " + WithThousands(result.blocks6) + " blocks, " +
                                          WithThousands(result.records6) + " records"
                                    : std::string()) +
         (map || map6 ? ", answers as the source says" : "") + "\n");
  return kExitOk;
}

}  // namespace geodex::tools
