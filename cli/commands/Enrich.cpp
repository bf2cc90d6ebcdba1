// geodex enrich: appends the code of each log line's address.
#include <string>

#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "enrich/LogEnricher.h"
#include "geodex/Database.h"
#include "geodex/Exceptions.h"
#include "geodex/Quote.h"
#include "platform/Env.h"
#include "platform/InputFile.h"

namespace geodex::tools {
namespace {

// The help text and the usage message for --threads both spell out this limit, so they change with
// it.
constexpr int64_t kMaxEnrichThreads = 256;

constexpr std::string_view kHelp =
    R"(usage: geodex enrich [--field N] [--delimiter D] [--quoting Q] [--threads N] DATABASE [FILE...]

Reads each FILE in turn, or standard input without any (or for "-"), and writes every line
to standard output with the country code of its address appended: the delimiter (a space
by default), then the code. The address is field N of the line (--field), or without
--field the first IPv4 or IPv6 address found in it (an address followed by a port, as in
1.2.3.4:80, counts). A line without a usable address (none found, not an address, or one no
range holds) gets "--"; their number is given on standard error at the end. A carriage
return stays at the end of its line. Progress shows on standard error when it is a terminal.

options:
  --field N       take the address from field N (counted from 1); a field may be quoted
                  in double quotes or square brackets
  --delimiter D   fields are separated by the single byte D (default: runs of spaces and
                  tabs), and the code is appended after D; not a line end byte
  --quoting Q     how fields split at D are quoted: csv (RFC 4180: a field in double quotes
                  may hold D, and "" stands for a quote), plain (D splits wherever it
                  stands), or auto (the default: csv when D is a comma, plain otherwise)
  --threads N     enrich with N threads (1 to 256, default 1) while one reads and one
                  writes; the output is the same, in the same order

examples:
  geodex enrich data/geodex.dat /var/log/nginx/access.log
  geodex enrich --field 3 --delimiter , data/geodex.dat connections.csv
)";

constexpr std::string_view kStatus = R"(
exit status:
  0  every line was written (lines without a usable address among them)
  1  bad command line
  2  the database could not be opened or is invalid, or a FILE could not be read (the
     files before it were written out, the ones after it are not read)
)";

// Reads a file front to back; a read that stops before the file's end is a failure.
class TFileReader {
 public:
  explicit TFileReader(TReadableFile& file) : FFile(file) {}
  // Fills the buffer from the current position and returns the number of bytes got. Zero means
  // that reading is over, for the end of the file and for a failure alike; Failed tells which.
  std::size_t operator()(std::span<char> buffer) {
    // The request is capped at 1 GiB so that it fits in int32_t; a 3 GiB buffer would otherwise
    // turn into a negative count. The caller gets the rest on its next calls.
    const int32_t want = static_cast<int32_t>(std::min<std::size_t>(buffer.size(), 1 << 30));
    const int32_t got = FFile.ReadAt(FPosition, buffer.data(), want);
    if (got <= 0) {
      // In a file of 100,000 bytes, a read that yields nothing at position 60,000 is a failure,
      // while at 100,000 it is the plain end.
      if (FPosition < FFile.Size()) FFailed = true;
      return 0;
    }
    // Moves on by what was got, not by what was asked for, so a short read leaves no gap.
    FPosition += got;
    return static_cast<std::size_t>(got);
  }
  bool Failed() const { return FFailed; }

 private:
  TReadableFile& FFile;
  int64_t FPosition = 0;
  bool FFailed = false;
};

}  // namespace

// Checks all options before opening the database, and opens that before reading any input. One
// enricher then takes the files in turn, so its line counts run across all of them. A file that
// fails ends the loop but not the function: the closing count is still given before the status is
// returned.
int RunEnrich(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  line.AddValue("field");
  line.AddValue("delimiter");
  line.AddValue("quoting");
  line.AddValue("threads");
  if (const std::optional<int> done = command.Parse(line, args, {kHelp, kStatus})) return *done;
  TEnrichOptions options;
  if (const std::string* text = line.Value("field"); text != nullptr) {
    int64_t field = 0;
    if (!ParseCount(*text, 1, kMaxEnrichField, field)) {
      return command.Usage("field " + QuoteField(*text) + " is not a count from 1 to 1,000,000");
    }
    options.field = static_cast<int>(field);
  }
  if (const std::string* text = line.Value("delimiter"); text != nullptr) {
    // The size is in bytes, so a character that takes several bytes in UTF-8 is refused, as are an
    // empty text and a backslash followed by t.
    if (text->size() != 1) {
      return command.Usage("delimiter " + QuoteField(*text) + " is not a single byte");
    }
    options.delimiter = (*text)[0];
  }
  if (const std::string* text = line.Value("quoting");
      text != nullptr && !ParseFieldQuoting(*text, options.quoting)) {
    return command.Usage("quoting " + QuoteField(*text) + " is not auto, csv or plain");
  }
  // Comes after the field, delimiter and quoting are all set, since it judges the options
  // together.
  if (const std::string problem = EnrichOptionsProblem(options); !problem.empty()) {
    return command.Usage(problem);
  }
  int64_t threads = 1;
  if (const std::string* text = line.Value("threads");
      text != nullptr && !ParseCount(*text, 1, kMaxEnrichThreads, threads)) {
    return command.Usage("threads " + QuoteField(*text) + " is not a count from 1 to 256");
  }
  const std::vector<std::string>& positional = line.Positional();
  if (positional.empty()) return command.Usage("needs DATABASE");

  // Declared before the enricher, which works on *db, so the database is released only after the
  // enricher is gone.
  const std::shared_ptr<const Database> db = command.OpenDatabase(positional[0]);
  if (db == nullptr) return kExitDatabaseError;

  // The line count at the last progress message. If the output callback sees 60,000 lines and then
  // 130,000, it reports at 130,000 and next from 230,000 on.
  int64_t shown = 0;
  // The output callback refers to enricher itself, so it must not be called before the constructor
  // has finished.
  TLogEnricher enricher(
      *db, options,
      [&](std::string_view text) {
        io.out(text);
        if (io.showProgress && enricher.Lines() - shown >= 100000) {
          shown = enricher.Lines();
          command.Progress(std::to_string(shown) + " lines");
        }
      },
      static_cast<int>(threads));
  int status = kExitOk;
  std::vector<std::string> files(positional.begin() + 1, positional.end());
  if (files.empty()) files.emplace_back("-");
  for (const std::string& name : files) {
    if (name == "-") {
      // A failure of standard input is not caught here: it goes up to Guarded and ends the command
      // with the stream status, unlike a failed FILE.
      enricher.Run(io.read);
      continue;
    }
    std::unique_ptr<TReadableFile> file;
    std::unique_ptr<TInputFile> stream;  // a named pipe or a device: read to its end
    try {
      // Pipes and devices have no size to compare a position with, so TFileReader could not tell
      // their end from a failure. They are read as a stream instead.
      if (io.Env().Status(name, true).kind == TFileKind::kOther) {
        stream = TInputFile::Open(name);
      } else {
        file = io.Env().OpenForReading(name, TShareMode::kUnlocked);
      }
    } catch (const Exception& e) {
      RethrowIfCommandEnding();
      command.Error(e.Message());
      status = kExitDatabaseError;
      // Leaves the loop instead of returning, so that the progress line is ended and the lines
      // already handled are still summed up.
      break;
    }
    if (stream) {
      try {
        enricher.Run([&stream](std::span<char> buffer) {
          const auto want = static_cast<int32_t>(std::min<std::size_t>(buffer.size(), 1 << 30));
          return static_cast<std::size_t>(stream->Read(buffer.data(), want));
        });
      } catch (const EInOutError& e) {
        // Only EInOutError is taken as a failure of this FILE. Errors of other kinds thrown during
        // Run pass on to Guarded.
        command.Error(e.Message());
        status = kExitDatabaseError;
        break;
      }
      continue;
    }
    TFileReader reader(*file);
    // The lambda refers to reader instead of passing it by value, so the position and the failure
    // mark stay in this one object, where Failed is asked below.
    enricher.Run([&reader](std::span<char> buffer) { return reader(buffer); });
    if (reader.Failed()) {
      command.Error("reading " + QuoteField(name) + " failed before its end");
      status = kExitDatabaseError;
      break;
    }
  }
  command.EndProgress();
  // Goes to standard error to keep standard output to the enriched lines alone. Such lines do not
  // change the exit status.
  if (enricher.Unusable() > 0) {
    io.err("geodex enrich: " + std::to_string(enricher.Unusable()) + " of " +
           std::to_string(enricher.Lines()) + " lines without a usable address\n");
  }
  return status;
}

}  // namespace geodex::tools
