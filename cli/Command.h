// What every geodex command shares: its name in messages, usage errors that point to its
// help, progress on a terminal, and the source table options of build, testdata and verify.
#pragma once

#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "builder/SourceTable.h"
#include "cli/CommandLine.h"
#include "cli/Commands.h"

namespace geodex {
class Database;
}

namespace geodex::tools {

// The help text of the source options, shared by the commands that read a source table.
extern const std::string_view kSourceHelp;

// The exit statuses every command shares, for its help text.
extern const std::string_view kCommonStatusHelp;

// Whether two names lead to one file (device and inode), under any links or "..": a source
// that is also the target. Names that lead nowhere are not the same file.
bool IsSameFile(TEnv& env, std::string_view first, std::string_view second);

// Called inside a command's handler for its own failures: passes on the errors that end any
// command with a status of their own (a failed standard stream, memory run out).
void RethrowIfCommandEnding();

class TCommand {
 public:
  TCommand(std::string_view name, const TToolIO& io) : FName(name), FIO(io) {}

  const TToolIO& IO() const { return FIO; }

  // Declares --help and parses the command's arguments (args[0] is the command's name). On a
  // bad command line, a usage message and usageStatus; on --help, the help (its parts, then
  // the exit statuses every command shares) and kExitOk; otherwise nothing, and the command
  // goes on.
  std::optional<int> Parse(TCommandLine& line, const std::vector<std::string>& args,
                           std::initializer_list<std::string_view> help,
                           int usageStatus = kExitUsage) const;
  // "geodex NAME: problem" and a pointer to the help; returns status.
  int Usage(std::string_view problem, int status = kExitUsage) const;
  // "geodex NAME: message", ending any progress line first. A file the command was given
  // appears in it as the user gave it, though the readers below name files by their
  // absolute path.
  void Error(std::string_view message) const;
  void Progress(std::string_view text) const;
  void EndProgress() const;

  // Declares --format, --gap-code and --skip-bad-rows.
  static void AddSourceOptions(TCommandLine& line);
  // The source options of a parsed command line; false (after a usage message with
  // usageStatus in status) when one is bad.
  bool SourceOptions(const TCommandLine& line, TSourceOptions& options, TCountryCode& gapCode,
                     int usageStatus, int& status) const;
  // SOURCE... TARGET from the positional arguments (at least two), every source checked not
  // to be the target under another name; false after a usage message naming targetName.
  bool SourcesAndTarget(const TCommandLine& line, std::string_view targetName,
                        std::vector<std::string>& sources, std::string& target) const;
  // The rows of the sources in order, or false after reporting why one could not be read.
  bool Load(const std::vector<std::string>& sources, const TSourceOptions& options,
            TSourceTable& table) const;
  // The shared reader over the database file, or null after reporting why it could not be
  // had (the command then exits with kExitDatabaseError).
  std::shared_ptr<const Database> OpenDatabase(const std::string& name) const;
  // One line per source: "<source>: 3 lines read, ...".
  void SourceSummary(const TSourceTable& table) const;

 private:
  std::string FName;
  const TToolIO& FIO;
  mutable std::vector<std::string> FArgs;  // as parsed, for Error
};

}  // namespace geodex::tools
