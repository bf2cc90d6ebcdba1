// What every command of the geodex tool runs with: its standard streams (TToolIO) and the
// exit statuses that tell its outcomes apart. The streaming engine writes through them, and
// the command line (cli/Commands.h) binds them to the console.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "platform/Env.h"

namespace geodex::tools {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;  // bad command line (verify: see kExitVerify*)
// build, testdata: the source could not be read or holds a bad row.
inline constexpr int kExitSourceError = 2;
// build, testdata: the output could not be written; an earlier file stays as it was.
inline constexpr int kExitWriteError = 3;
// verify, as cmp and diff have it: 1 the database breaks a rule or differs from the source,
// 2 it could not be checked (unreadable file, bad source, bad command line).
inline constexpr int kExitVerifyFailed = 1;
inline constexpr int kExitVerifyTrouble = 2;
// lookup: the database could not be opened or is invalid; some address could not be parsed;
// some address lies below the database's first range.
inline constexpr int kExitDatabaseError = 2;
inline constexpr int kExitBadAddress = 3;
inline constexpr int kExitNoRange = 4;
// Every command: reading standard input or writing standard output or error failed (the
// command stopped at once, with one message when standard error still takes it); standard
// output was closed by its reader (stopped without a message); memory ran out; an error the
// tool did not foresee.
inline constexpr int kExitStreamError = 5;
inline constexpr int kExitOutputClosed = 6;
inline constexpr int kExitOutOfMemory = 7;
inline constexpr int kExitInternalError = 8;

// The standard streams of one run. out and err raise EStreamError (StreamError.h) when the
// stream fails; so does read, which fills up to buffer.size() bytes and returns how many
// (0 at the end of input). An empty read is an empty standard input.
struct TToolIO {
  std::function<void(std::string_view)> out;                // standard output
  std::function<void(std::string_view)> err;                // standard error
  std::function<std::size_t(std::span<char> buffer)> read;  // standard input
  bool showProgress = false;                                // standard error is a terminal
  TEnv* env = nullptr;  // the files written; the operating system's when null
  TEnv& Env() const { return env != nullptr ? *env : TEnv::Default(); }
};

}  // namespace geodex::tools
