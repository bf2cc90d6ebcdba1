#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>

namespace geodex::tools {

bool TCommandLine::Parse(const std::vector<std::string>& args, std::string& error) {
  CLI::App app;
  app.set_help_flag();  // each command prints its own help text for --help
  std::map<std::string, std::string> values;
  std::map<std::string, int64_t> flagCounts;
  // Asked through their own objects afterwards: CLI11's lookup by name allocates inside a
  // noexcept function, where running out of memory would end the program.
  std::map<std::string, const CLI::Option*> options;
  for (const std::string& name : FValued) {
    options[name] = app.add_option("--" + name, values[name])
                        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  }
  std::map<std::string, std::vector<std::string>> lists;
  for (const std::string& name : FListed) {
    app.add_option("--" + name, lists[name])
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(1)
        ->allow_extra_args(false);
  }
  for (const std::string& name : FFlagNames) {
    // -h asks for the help as --help does, as at the top level.
    app.add_flag(name == "help" ? "-h,--help" : "--" + name, flagCounts[name])
        ->disable_flag_override();
  }
  std::vector<std::string> positional;
  app.add_option("arguments", positional);
  // CLI11 takes the arguments last first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    error = e.what();
    return false;
  }
  for (const std::string& name : FValued) {
    if (options[name]->count() != 0) FValues[name] = values[name];
  }
  for (const auto& [name, count] : flagCounts) {
    if (count != 0) FFlags.insert(name);
  }
  for (const auto& [name, given] : lists) {
    if (!given.empty()) FLists[name].assign(given.rbegin(), given.rend());
  }
  FPositional = std::move(positional);
  return true;
}

const std::string* TCommandLine::Value(std::string_view name) const {
  auto found = FValues.find(std::string(name));
  return found == FValues.end() ? nullptr : &found->second;
}

std::vector<std::string> TCommandLine::Values(std::string_view name) const {
  auto found = FLists.find(std::string(name));
  return found == FLists.end() ? std::vector<std::string>() : found->second;
}

bool ParseCount(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  int64_t parsed = 0;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), parsed);
  if (failure != std::errc() || end != text.data() + text.size()) return false;
  if (parsed < low || parsed > high) return false;
  value = parsed;
  return true;
}

}  // namespace geodex::tools
