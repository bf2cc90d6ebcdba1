// One run of the geodex tool in the test's own process, with standard input from a string and
// standard output and error gathered into strings; adjust may replace any of the streams
// (a failing one, a counting one) before the run.
#pragma once

#include <algorithm>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"

namespace geodex::tools::testing {

struct TRun {
  int status = -1;
  std::string out;
  std::string err;
};

// A read function that hands out text, then reports the end of input.
inline std::function<std::size_t(std::span<char>)> ReadFrom(std::string_view& text) {
  return [&text](std::span<char> buffer) {
    const std::size_t got = std::min(buffer.size(), text.size());
    text.copy(buffer.data(), got);
    text.remove_prefix(got);
    return got;
  };
}

inline TRun RunGeodex(const std::vector<std::string>& args, const std::string& input = "",
                      bool onATerminal = false,
                      const std::function<void(TToolIO&)>& adjust = nullptr) {
  TRun run;
  std::string_view unread = input;
  TToolIO io;
  io.out = [&](std::string_view text) { run.out.append(text); };
  io.err = [&](std::string_view text) { run.err.append(text); };
  io.read = ReadFrom(unread);
  io.showProgress = onATerminal;
  if (adjust) adjust(io);
  run.status = RunTool(args, io);
  return run;
}

}  // namespace geodex::tools::testing
