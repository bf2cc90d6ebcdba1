// The command line of one geodex command: options as "--name VALUE" or "--name=VALUE", flags
// as "--name", "--" ending the options, and every other argument positional, in order. An
// option given twice keeps its last value. Parsing is CLI11's; the commands see only names and
// texts, and turn numbers into values with ParseCount.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace geodex::tools {

class TCommandLine {
 public:
  // Declares an option that takes a value, or a flag. Names are given without "--".
  void AddValue(std::string name) { FValued.insert(std::move(name)); }
  void AddFlag(std::string name) { FFlagNames.insert(std::move(name)); }
  // An option that may be given several times, keeping every value in order.
  void AddList(std::string name) { FListed.insert(std::move(name)); }

  // args: the command's arguments, without the program and command names. False on an
  // unknown option or an option without its value; error then says which.
  bool Parse(const std::vector<std::string>& args, std::string& error);

  bool Flag(std::string_view name) const { return FFlags.count(std::string(name)) != 0; }
  // The option's value, or null when it was not given.
  const std::string* Value(std::string_view name) const;
  const std::vector<std::string>& Positional() const { return FPositional; }
  // The values of a list option, in the order given; empty when it was not given.
  std::vector<std::string> Values(std::string_view name) const;

 private:
  std::set<std::string> FValued;
  std::set<std::string> FFlagNames;
  std::set<std::string> FListed;
  std::map<std::string, std::vector<std::string>> FLists;
  std::map<std::string, std::string> FValues;
  std::set<std::string> FFlags;
  std::vector<std::string> FPositional;
};

// A decimal count from low to high: digits only, no sign, no spaces. False for anything else.
bool ParseCount(std::string_view text, int64_t low, int64_t high, int64_t& value);

}  // namespace geodex::tools
