// The service's request-to-answer path on any bytes a client could send: parsed as the
// server parses them (up to a few pipelined requests), answered as it answers them. Nothing
// may crash or trip a sanitizer; every answer has a status the service documents and a
// content type; every error body is one JSON object with a message; no answer holds a
// control byte but its line feeds, whatever the request held.
#include <boost/asio/buffer.hpp>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "serve/HttpRequest.h"
#include "support/TestDatabase.h"

namespace {

using geodex::fuzzing::Check;
namespace serve = geodex::serve;

constexpr int kMaxRequests = 8;

// A small database in a file of its own for the run: 1.1.1.0/24 answers AU, the rest "--".
struct TFixture {
  TFixture() {
    path = (std::filesystem::temp_directory_path() /
            ("geodex-serve-fuzz-" + std::to_string(::getpid()) + ".dat"))
               .string();
    geodex::testing::WriteFile(
        path, geodex::testing::MakeDatabase({{0, "--"}, {0x01010100u, "AU"}, {0x01010200u, "--"}},
                                            2, {0xff000000u, "--"}));
    live = std::make_unique<geodex::LiveDatabase>(path);
    state = std::make_unique<serve::TServeState>(*live, metrics);
  }
  ~TFixture() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
  std::string path;
  serve::TServeMetrics metrics{1};
  std::unique_ptr<geodex::LiveDatabase> live;
  std::unique_ptr<serve::TServeState> state;
};

void CheckAnswer(const serve::TServeAnswer& answer) {
  bool documented = false;
  for (const int status : serve::kCountedStatuses) documented |= status == answer.status;
  Check(documented, "status " + std::to_string(answer.status) + " is not documented");
  Check(!answer.contentType.empty(), "an answer without a content type");
  for (const char c : answer.body) {
    Check(static_cast<unsigned char>(c) >= 0x20 || c == '\n', "a control byte in an answer");
  }
  if (answer.status >= 400) {
    const nlohmann::json error = nlohmann::json::parse(answer.body, nullptr, false);
    Check(error.is_object() && error.contains("error") && error["error"].is_string(),
          "an error body that is not {\"error\":...}: " + answer.body.substr(0, 200));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static TFixture fixture;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int request = 0; request < kMaxRequests; ++request) {
    serve::TRequestParser parser;
    serve::PrepareParser(parser, 8192);
    parser.eager(true);
    boost::system::error_code error;
    while (!rest.empty() && !parser.is_done()) {
      const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
      rest.remove_prefix(used);
      if (error == boost::beast::http::error::need_more) {
        if (used == 0) break;  // the parser waits for bytes that never come
        error = {};
        continue;
      }
      if (error) break;
    }
    if (!error && !parser.is_done()) parser.put_eof(error);  // the client closed here
    serve::TServeAnswer answer;
    if (parser.is_done() && !error) {
      const bool keepAlive = serve::AnswerParsed(*fixture.state, 0, parser, false, answer);
      CheckAnswer(answer);
      if (!keepAlive) return 0;
      continue;
    }
    if (serve::AnswerReadError(error, parser.got_some(), false, answer)) CheckAnswer(answer);
    return 0;
  }
  return 0;
}
