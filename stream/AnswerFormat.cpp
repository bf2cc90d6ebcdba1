/*
 * Turns lookup answers and errors into lines appended to the caller's string, JSON through one
 * shared helper, tsv and csv piece by piece.
 */
#include "stream/AnswerFormat.h"

#include <nlohmann/json.hpp>

namespace geodex::tools {
namespace {

// Indent -1 gives compact output and line feeds within strings are escaped, so an object takes one
// line. Without the replace handler, dump would throw on invalid UTF-8.
void AppendJson(const nlohmann::ordered_json& object, std::string& line) {
  line.append(object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
  line += '\n';
}

}  // namespace

// Names match exactly, so "JSON" is refused, and format then keeps its value.
bool ParseAnswerFormat(std::string_view name, TAnswerFormat& format) {
  if (name == "tsv") {
    format = TAnswerFormat::kTsv;
  } else if (name == "csv") {
    format = TAnswerFormat::kCsv;
  } else if (name == "json") {
    format = TAnswerFormat::kJson;
  } else {
    return false;
  }
  return true;
}

void AppendAnswer(const TAnswerForm& form, const TAnswer& answer, std::string& line) {
  if (form.format == TAnswerFormat::kJson) {
    // ordered_json writes the keys in the order they are set here.
    nlohmann::ordered_json object;
    object["address"] = answer.address;
    object["code"] = answer.code;
    if (form.withRange) {
      object["first"] = answer.first;
      object["last"] = answer.last;
      object["cidr"] = answer.blocks;
    }
    AppendJson(object, line);
    return;
  }
  const char separator = form.format == TAnswerFormat::kTsv ? '\t' : ',';
  line.append(answer.address).append(1, separator).append(answer.code);
  if (form.withRange) {
    line.append(1, separator).append(answer.first).append(1, separator).append(answer.last);
    line += separator;
    for (std::size_t i = 0; i < answer.blocks.size(); ++i) {
      if (i != 0) line += ' ';
      line.append(answer.blocks[i]);
    }
  }
  line += '\n';
}

void AppendError(const TAnswerForm& form, std::string_view address, std::string_view message,
                 std::string& line) {
  if (form.format != TAnswerFormat::kJson) return;
  nlohmann::ordered_json object;
  object["address"] = address;
  object["error"] = message;
  AppendJson(object, line);
}

}  // namespace geodex::tools
