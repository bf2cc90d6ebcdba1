// One lookup answer as a line of output, in the forms "geodex lookup --format" offers:
//
//   tsv   1.1.1.1<TAB>AU                      (with the range: <TAB>first<TAB>last<TAB>blocks)
//   csv   1.1.1.1,AU                          (with the range: ,first,last,blocks)
//   json  {"address":"1.1.1.1","code":"AU"}   (with the range: "first", "last", "cidr": [...])
//
// The address is written as given; blocks are the range's fewest CIDR blocks, separated by
// spaces in tsv and csv (neither an address nor a block holds a comma, tab or space). JSON is
// one object a line (JSON Lines); a byte that is not UTF-8 is written as U+FFFD. In JSON Lines
// an address that has no answer gets an error object in its place, with the message that
// standard error shows for it: {"address":"1.2.3","error":"'1.2.3' is not a dotted IPv4
// address"} (of a line too long, the start that the message shows); so line n of the output
// belongs to the n-th address of the input. tsv and csv write nothing in its place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace geodex::tools {

enum class TAnswerFormat { kTsv, kCsv, kJson };

// "tsv", "csv" or "json"; false for anything else.
bool ParseAnswerFormat(std::string_view name, TAnswerFormat& format);

// How each answer is written.
struct TAnswerForm {
  TAnswerFormat format = TAnswerFormat::kTsv;
  bool withRange = false;
  // tsv without the range: "address<TAB>code", the form bulk lookup writes in its tight loop.
  bool Plain() const noexcept { return format == TAnswerFormat::kTsv && !withRange; }
};

struct TAnswer {
  std::string_view address;  // as given
  std::string_view code;     // two bytes
  std::string first;         // of the range, when the form has it
  std::string last;
  std::vector<std::string> blocks;
};

// Appends the answer and its line feed to line.
void AppendAnswer(const TAnswerForm& form, const TAnswer& answer, std::string& line);
// Appends what stands in the place of an address without an answer (see above).
void AppendError(const TAnswerForm& form, std::string_view address, std::string_view message,
                 std::string& line);

}  // namespace geodex::tools
