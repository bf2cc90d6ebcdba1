// One lookup answer as a line of output, in the forms "geodex lookup --format" offers:
//
//   tsv   1.1.1.1<TAB>AU                      (with the range: <TAB>first<TAB>last<TAB>blocks)
//   csv   1.1.1.1,AU                          (with the range: ,first,last,blocks)
//   json  {"address":"1.1.1.1","code":"AU"}   (with the range: "first", "last", "cidr": [...])
//
// The address is written as given; blocks are the range's fewest CIDR blocks, separated by
// spaces in tsv and csv (neither an address nor a block holds a comma, tab or space). JSON is
// one object a line (JSON Lines); a code byte that is not UTF-8 is written as U+FFFD.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace geodex::tools {

enum class TAnswerFormat { kTsv, kCsv, kJson };

// "tsv", "csv" or "json"; false for anything else.
bool ParseAnswerFormat(std::string_view name, TAnswerFormat& format);

struct TAnswer {
  std::string_view address;  // as given
  std::string_view code;     // two bytes
  bool withRange = false;    // whether the fields below are written
  std::string first;
  std::string last;
  std::vector<std::string> blocks;
};

// Appends the answer and its line feed to line.
void AppendAnswer(TAnswerFormat format, const TAnswer& answer, std::string& line);

}  // namespace geodex::tools
