// geodex lookup: answers addresses from a database.
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "geodex/Database.h"
#include "geodex/Quote.h"
#include "stream/BulkLookup.h"

namespace geodex::tools {
namespace {

// Answers addresses given as arguments or, when there are none, lines of standard input, both from
// one checked database. RunLookup parses the options, opens the database and wraps it in
// TDatabaseAnswerer, the interface through which the bulk lookup code asks its questions. For
// standard input it also passes the streams of TReadProgress, which count what is read and clear
// the progress display before a message goes out. The outcome of the run is then turned into the
// exit status.
constexpr std::size_t kProgressStep = std::size_t{4} << 20;

// Standard input's progress on a terminal: the megabytes read so far, refreshed every
// kProgressStep bytes, cleared before any other message and by End. Elsewhere the streams
// pass through untouched. Standard input may be read on one thread while messages go out on
// another: the refresh and the message each go out whole.
class TReadProgress {
 public:
  // The lambdas keep this and a reference to io, so the object must stay where it was built and io
  // must outlive it; that is why copying is deleted. Without showProgress, FTracked remains a
  // plain copy of io.
  TReadProgress(const TCommand& command, const TToolIO& io) : FCommand(command), FTracked(io) {
    if (!io.showProgress) return;
    FTracked.read = [this, &io](std::span<char> buffer) {
      // Read before the lock is taken, so that a read waiting for input does not hold up messages
      // from another thread.
      const std::size_t got = io.read(buffer);
      const std::lock_guard lock(FMutex);
      FBytes += got;
      if (FBytes >= FNextShown) {
        // FCommand works on the original io, not on FTracked, so this call does not come back
        // through the err wrapper, which would lock FMutex a second time.
        FCommand.Progress("read " + WithThousands(static_cast<int64_t>(FBytes >> 20)) + " MB");
        FShowing = true;
        // Counted from the bytes read so far, not from the old threshold: a first read of 10 MB
        // shows once and puts the next refresh at 14 MB.
        FNextShown = FBytes + kProgressStep;
      }
      return got;
    };
    FTracked.err = [this, &io](std::string_view text) {
      const std::lock_guard lock(FMutex);
      EndShown();
      io.err(text);
    };
  }
  TReadProgress(const TReadProgress&) = delete;
  TReadProgress& operator=(const TReadProgress&) = delete;

  const TToolIO& IO() const noexcept { return FTracked; }
  void End() {
    const std::lock_guard lock(FMutex);
    EndShown();
  }

 private:
  // The caller must hold FMutex. The mutex is not recursive, so taking it here as well would hang
  // both End and the err wrapper. With nothing on show this does nothing, which lets End be called
  // whether or not progress ever appeared.
  void EndShown() {
    if (!FShowing) return;
    FShowing = false;
    FCommand.EndProgress();
  }

  std::mutex FMutex;
  const TCommand& FCommand;
  TToolIO FTracked;
  std::size_t FBytes = 0;
  std::size_t FNextShown = kProgressStep;
  bool FShowing = false;
};

constexpr std::string_view kHelp =
    R"(usage: geodex lookup [--threads N] [--format tsv|csv|json] [--range] DATABASE [ADDRESS...]

Answers each IPv4 ADDRESS (dotted) or IPv6 ADDRESS, or without any, each line of standard
input (one address a line, nothing around it; empty lines are passed over), printing
"address<TAB>code" on standard output with the address as given, in input order. Addresses
are read as inet_pton reads them: no leading zeros, no blanks (docs/address-grammar.md).
The database is read once, shared with other readers (a build that replaces it meanwhile
changes nothing here), and checked against every rule of the format before the first
answer; a file above 2 GiB is refused unread. The gap code, "--" unless the database was
built with another, is an answer like any other: no source row covers the address. An
address that cannot be parsed, a line longer than 4,096 bytes and an address below the
database's first range are reported on standard error with the line number and the reason,
in their place among the answers, and the rest are still answered; JSON Lines also writes
{"address":...,"error":"<the reason>"} in their place, so that its output holds a line for
each address. When standard error is a terminal it shows how much of standard input has
been read.

options:
  --threads N   answer standard input with N threads (1 to 256, default 1), in any
                format; the output keeps the input's order
  --format F    tsv (default): "address<TAB>code"; csv: "address,code"; json: one object
                a line (JSON Lines), {"address":"1.1.1.1","code":"AU"}
  --range       add the matched range: its first and last address and the fewest CIDR
                blocks that make it up (tsv, csv: three more fields, the blocks separated
                by spaces; json: "first", "last" and "cidr", a list)

examples:
  geodex lookup --format json --range data/geodex.dat 1.1.1.1
  {"address":"1.1.1.1","code":"AU","first":"1.1.1.0","last":"1.1.1.255","cidr":["1.1.1.0/24"]}
)";

constexpr std::string_view kStatus = R"(
exit status:
  0  every address was answered
  1  bad command line
  2  the database could not be opened or is invalid
  3  some address could not be parsed, or some line was too long
  4  some address lies below the database's first range, or is an IPv6 address the
     database has no range for (it has no answer)
)";

// The shared reader: its lookups are const and safe from any number of threads.
class TDatabaseAnswerer : public TAddressAnswerer {
 public:
  // Shares ownership, so the database lives at least as long as the answerer.
  explicit TDatabaseAnswerer(std::shared_ptr<const Database> db) : FDb(std::move(db)) {}
  bool Answer(uint32_t address, char code[2]) const override {
    uint32_t first = 0;
    uint32_t last = 0;
    // The same search as AnswerRange; the bounds are found and dropped.
    return Found<Match>(address, code, first, last);
  }
  bool Answer6(Uint128 address, char code[2]) const override {
    Uint128 first = 0;
    Uint128 last = 0;
    return Found<Match6>(address, code, first, last);
  }
  bool HoldsIpv6() const override { return FDb->RangeCount6() > 0; }
  bool AnswerRange(uint32_t address, char code[2], uint32_t& first, uint32_t& last) const override {
    return Found<Match>(address, code, first, last);
  }
  bool AnswerRange6(Uint128 address, char code[2], Uint128& first, Uint128& last) const override {
    return Found<Match6>(address, code, first, last);
  }
  // Answers a batch of IPv4 addresses, with the result for addresses[i] at index i of both
  // outputs, so each must have room for count entries. Unlike Found, it writes codes[i] on a miss
  // too; found[i] tells whether that code is an answer.
  void AnswerMany(const uint32_t* addresses, std::size_t count, char (*codes)[2],
                  bool* found) const override {
    const Database& db = *FDb;
    for (std::size_t i = 0; i < count; ++i) {
      Match match;
      found[i] = db.Find(addresses[i], match);
      codes[i][0] = match.code.bytes[0];
      codes[i][1] = match.code.bytes[1];
    }
  }

 private:
  // The search of either family, its answer copied out.
  template <typename TMatch, typename TAddress>
  bool Found(TAddress address, char code[2], TAddress& first, TAddress& last) const {
    // TMatch must be the match type of the address's family, since the two together pick the Find
    // overload. A miss returns before any output is written, so the caller's code, first and last
    // keep their old values.
    TMatch match;
    if (!FDb->Find(address, match)) return false;
    code[0] = match.code.bytes[0];
    code[1] = match.code.bytes[1];
    first = match.first;
    last = match.last;
    return true;
  }

  std::shared_ptr<const Database> FDb;
};

}  // namespace

int RunLookup(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  line.AddValue("threads");
  line.AddValue("format");
  line.AddFlag("range");
  if (const std::optional<int> done = command.Parse(line, args, {kHelp, kStatus})) return *done;
  const std::vector<std::string>& positional = line.Positional();
  if (positional.empty()) return command.Usage("needs DATABASE");
  int64_t threads = 1;
  // Checked even when addresses are given as arguments, although the count is used for standard
  // input alone. The upper bound also keeps the later cast to int in range.
  if (const std::string* text = line.Value("threads");
      text != nullptr && !ParseCount(*text, 1, kMaxLookupThreads, threads)) {
    return command.Usage("threads " + QuoteField(*text) + " is not a count from 1 to " +
                         std::to_string(kMaxLookupThreads));
  }
  TAnswerForm form;
  if (const std::string* text = line.Value("format");
      text != nullptr && !ParseAnswerFormat(*text, form.format)) {
    return command.Usage("format " + QuoteField(*text) + " is not tsv, csv or json");
  }
  form.withRange = line.Flag("range");

  // Read once, shared with other readers, every rule checked on the bytes it answers from.
  const std::shared_ptr<const Database> db = command.OpenDatabase(positional[0]);
  if (db == nullptr) return kExitDatabaseError;

  const std::vector<std::string> addresses(positional.begin() + 1, positional.end());
  TReadProgress progress(command, io);
  const TDatabaseAnswerer answerer(db);
  // One positional is the database alone, so standard input is read; with more, the rest are the
  // addresses and input is left untouched. The stream gets progress.IO(), a reference into
  // progress, which therefore has to outlive the call.
  const TLookupOutcome outcome =
      positional.size() > 1
          ? AnswerArguments(answerer, addresses, io, form)
          : AnswerStream(answerer, progress.IO(), static_cast<int>(threads), form);
  progress.End();
  // An address that could not be parsed outranks one without a range: a run that met both returns
  // kExitBadAddress.
  if (outcome.badAddress) return kExitBadAddress;
  return outcome.noRange ? kExitNoRange : kExitOk;
}

}  // namespace geodex::tools
