/*
 * Sets the limits on a request parser, turns a request it read whole into an answer through
 * AnswerRequest, and turns a read failure into an error answer through AnswerError. The two
 * answering functions are alternatives for one request: AnswerParsed needs a finished message,
 * AnswerReadError the error that stopped the reading.
 */
#include "serve/HttpRequest.h"

#include <boost/asio/error.hpp>
#include <string_view>

namespace geodex::serve {
namespace {

namespace http = boost::beast::http;

// Copies no bytes, so the view is good only as long as the parser's own buffers.
std::string_view View(boost::beast::string_view text) { return {text.data(), text.size()}; }

}  // namespace

void PrepareParser(TRequestParser& parser, std::size_t headerLimit) {
  parser.header_limit(static_cast<std::uint32_t>(headerLimit));
  parser.body_limit(kMaxBatchBody);
}

bool AnswerParsed(TServeState& state, int shard, const TRequestParser& parser, bool draining,
                  TServeAnswer& answer) {
  const http::request<http::string_body>& request = parser.get();
  AnswerRequest(state, shard,
                {View(request.method_string()), View(request.target()), request.body()}, answer);
  return request.keep_alive() && !draining;
}

bool AnswerReadError(boost::system::error_code error, bool gotSome, bool timedOut,
                     TServeAnswer& answer) {
  // AnswerError leaves route and allow alone, so a reused answer would keep those of its last
  // request.
  answer.route = TRoute::kOther;
  answer.allow = {};
  // Tested first, so a timeout gets its 408 whatever error code came with it.
  if (timedOut) {
    AnswerError(408, "the request did not arrive in time", answer);
  } else if (error == http::error::header_limit) {
    AnswerError(431, "the request line and headers are larger than 8 KiB", answer);
  } else if (error == http::error::body_limit) {
    AnswerError(413, "the body is larger than 1 MiB", answer);
  } else if (error == http::error::end_of_stream || error == boost::asio::error::eof ||
             error == http::error::partial_message) {
    // Closed (or half-closed) by the client: between requests nobody waits for an answer.
    if (!gotSome) return false;
    AnswerError(400, "the request ended before it was whole", answer);
  } else if (error.category() == http::make_error_code(http::error::bad_method).category()) {
    // Compares the category, not one code. The limits and early ends above share it, so they must
    // be tested first or they would end here as 400.
    AnswerError(400, "the request is not valid HTTP/1.1", answer);
  } else {
    return false;  // the connection itself failed
  }
  return true;
}

}  // namespace geodex::serve
