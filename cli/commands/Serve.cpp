// geodex serve: answers lookups over HTTP from a database it reloads when told to.
#include <chrono>
#include <string>

#include "cli/Command.h"
#include "cli/commands/CommandTable.h"
#include "geodex/LiveDatabase.h"
#include "platform/ServiceEvents.h"
#include "serve/Server.h"

namespace geodex::tools {
namespace {

// Runs the HTTP service from start to orderly stop. RunServe checks the command line, then sets up
// the signal events, the live database, the metrics and state, and the server, in that order,
// since the later objects are built on the earlier ones. After Start, the calling thread does no
// more than wait for events: a reload goes through the shared state while the server keeps
// running, and a stop leads to Drain and exit. Failures before the start are split by stage into
// two exit statuses.
constexpr int kExitListenError = 3;

constexpr std::string_view kHelp =
    R"help(usage: geodex serve [--listen ADDRESS:PORT] [--threads N] [--watch] DATABASE

Answers lookups over HTTP/1.1 from DATABASE, read once and checked against every rule of the
format before the first request is taken:

  GET  /v1/lookup/ADDRESS      {"address":...,"code":...,"first":...,"last":...,"cidr":[...]}
  GET  /v1/lookup?ip=ADDRESS   the same; 400 for text that is not an address, 404 where no
                               range holds it, each with {"error":"..."}
  POST /v1/lookup              addresses one a line, or a JSON array of strings; one JSON
                               line each, in order (add ?range=1 for the ranges); at most
                               1 MiB and 100,000 addresses, else 413
  GET  /v1/info                the file's format, ranges, build time and sources
  GET  /healthz                "ok"
  GET  /metrics                requests, latency, lookups, reloads (Prometheus text format)

ADDRESS is a strict dotted IPv4 or IPv6 address, percent-encoded or not. SIGHUP reloads the
file (and with --watch, so does a new file renamed over it, as "geodex build" writes one):
the new file answers once it has passed every check; a file that fails is reported here and
counted, and the old one goes on answering. SIGTERM and SIGINT stop taking connections,
answer what is in flight and end the program. Messages go to standard error.

limits: request line and headers 8 KiB (431), target 2 KiB (414), body 1 MiB (413); a
connection idle for --idle-timeout is closed, a request not whole within --request-timeout
of its first byte gets 408; past --max-connections new connections are closed at once.

options:
  --listen A:P           the address and port to listen on (default 127.0.0.1:8080; an
                         IPv6 address in brackets, [::1]:8080)
  --threads N            answer with N threads (1 to 256, default 1)
  --watch                reload when the file is replaced in its folder
  --max-connections N    open connections at most (1 to 1000000, default 4096)
  --idle-timeout S       seconds a connection may wait between requests (default 30)
  --request-timeout S    seconds a request may take to arrive, and its answer to be taken
                         (default 10)

examples:
  geodex serve --threads 4 --watch data/geodex.dat
  curl http://127.0.0.1:8080/v1/lookup/1.1.1.1
  kill -HUP "$(pidof geodex)"
)help";

constexpr std::string_view kStatus = R"(
exit status:
  0  stopped by SIGTERM or SIGINT
  1  bad command line
  2  the database could not be opened or is invalid
  3  the address cannot be listened on, or the folder cannot be watched
)";

// "ADDRESS:PORT" or "[IPV6]:PORT"; false for anything else.
bool SplitListen(const std::string& text, serve::TServeOptions& options) {
  // The last colon separates the port, because an IPv6 address has colons of its own: "[::1]:8080"
  // splits into "[::1]" and "8080". A colon in first place means an empty address and is refused,
  // which also makes front() below valid.
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string address = text.substr(0, colon);
  if (address.front() == '[') {
    // At least one character has to stand between the brackets, so "[]" is refused. What stands
    // there is not checked here.
    if (address.size() < 3 || address.back() != ']') return false;
    address = address.substr(1, address.size() - 2);
  } else if (address.find(':') != std::string::npos) {
    return false;  // an IPv6 address needs its brackets
  }
  int64_t port = 0;
  // Port 0 is accepted, which by socket convention asks the system for a free port. The options
  // are written after this last check, so a refused text leaves them as they were.
  if (!ParseCount(std::string_view(text).substr(colon + 1), 0, 65535, port)) return false;
  options.address = address;
  options.port = static_cast<uint16_t>(port);
  return true;
}

}  // namespace

int RunServe(const std::vector<std::string>& args, const TToolIO& io) {
  const TCommand command(args[0], io);
  TCommandLine line;
  line.AddValue("listen");
  line.AddValue("threads");
  line.AddFlag("watch");
  line.AddValue("max-connections");
  line.AddValue("idle-timeout");
  line.AddValue("request-timeout");
  if (const std::optional<int> done = command.Parse(line, args, {kHelp, kStatus})) return *done;
  if (line.Positional().size() != 1) return command.Usage("needs DATABASE");
  serve::TServeOptions options;
  if (const std::string* text = line.Value("listen");
      text != nullptr && !SplitListen(*text, options)) {
    return command.Usage("listen '" + *text + "' is not ADDRESS:PORT");
  }
  // One row for each numeric option: the allowed range, and a value that starts as the default and
  // is overwritten when the option is given. "--threads 0" falls below low and ends in a usage
  // message.
  struct TCountOption {
    const char* name;
    int64_t low;
    int64_t high;
    int64_t value;
  };
  TCountOption counts[] = {{"threads", 1, 256, 1},
                           {"max-connections", 1, 1'000'000, 4096},
                           {"idle-timeout", 1, 86'400, 30},
                           {"request-timeout", 1, 3'600, 10}};
  for (TCountOption& count : counts) {
    if (const std::string* text = line.Value(count.name);
        text != nullptr && !ParseCount(*text, count.low, count.high, count.value)) {
      return command.Usage(std::string(count.name) + " '" + *text + "' is not a count from " +
                           std::to_string(count.low) + " to " + std::to_string(count.high));
    }
  }
  // The rows are picked by position, so a change to the order of the table has to be made here
  // too. The ranges above keep these casts from losing anything.
  options.threads = static_cast<int>(counts[0].value);
  options.maxConnections = static_cast<std::size_t>(counts[1].value);
  options.idleTimeout = std::chrono::seconds(counts[2].value);
  options.requestTimeout = std::chrono::seconds(counts[3].value);
  const std::string& name = line.Positional()[0];

  // Before any thread starts, so that every thread leaves the signals to the events.
  TServiceEvents events;
  // Declared before the state and the server. Locals are destroyed in reverse order, so the server
  // goes first, then the state and metrics, and the database after them.
  std::unique_ptr<LiveDatabase> live;
  try {
    live = std::make_unique<LiveDatabase>(name);
  } catch (const Exception& e) {
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitDatabaseError;
  }
  serve::TServeMetrics metrics(options.threads);
  serve::TServeState state(*live, metrics);
  std::unique_ptr<serve::TServer> server;
  // A separate try block from the one above, because a failure to watch the file or to set up the
  // server returns kExitListenError, not the database status.
  try {
    if (line.Flag("watch")) events.WatchFile(name);
    server = std::make_unique<serve::TServer>(state, options);
  } catch (const Exception& e) {
    RethrowIfCommandEnding();
    command.Error(e.Message());
    return kExitListenError;
  }
  server->Start();
  const std::string shownAddress = options.address.find(':') != std::string::npos
                                       ? "[" + options.address + "]"
                                       : options.address;
  // Error also carries the ordinary status messages of this command. The port is asked of the
  // server, not taken from the options, which matters when 0 was given.
  command.Error("listening on " + shownAddress + ":" + std::to_string(server->Port()) + " with " +
                std::to_string(options.threads) + (options.threads == 1 ? " thread" : " threads") +
                ", answering from " + live->Current()->FileName());
  // Takes one event at a time: the next Wait comes after Reload has returned. The text from Reload
  // is reported whatever it says, and the loop goes on, so a reload does not end the service.
  // Events of another kind are passed over.
  for (;;) {
    const TServiceEvent event = events.Wait();
    if (event == TServiceEvent::kStop) break;
    if (event == TServiceEvent::kReload || event == TServiceEvent::kFileReplaced) {
      command.Error(std::string(event == TServiceEvent::kReload ? "SIGHUP: " : "file replaced: ") +
                    state.Reload());
    }
  }
  command.Error("stopping: answering what is in flight");
  // The last message follows once Drain has returned, so "stopped" is not reported while Drain is
  // still at work.
  server->Drain();
  command.Error("stopped");
  return kExitOk;
}

}  // namespace geodex::tools
