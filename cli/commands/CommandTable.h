// The geodex commands, one file each beside this header, and the table RunTool dispatches
// through. Each command takes its arguments with its own name first and returns its exit
// status (Commands.h).
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/Commands.h"

namespace geodex::tools {

using TCommandRun = int (*)(const std::vector<std::string>& args, const TToolIO& io);

struct TCommandEntry {
  std::string_view name;
  std::string_view summary;  // one line for the command list of "geodex --help"
  TCommandRun run;
};

int RunBuild(const std::vector<std::string>& args, const TToolIO& io);
int RunTestData(const std::vector<std::string>& args, const TToolIO& io);
int RunVerify(const std::vector<std::string>& args, const TToolIO& io);
int RunLookup(const std::vector<std::string>& args, const TToolIO& io);
int RunInfo(const std::vector<std::string>& args, const TToolIO& io);
int RunExport(const std::vector<std::string>& args, const TToolIO& io);
int RunEnrich(const std::vector<std::string>& args, const TToolIO& io);
int RunServe(const std::vector<std::string>& args, const TToolIO& io);

// In the order "geodex --help" lists them.
std::span<const TCommandEntry> CommandTable();

}  // namespace geodex::tools
