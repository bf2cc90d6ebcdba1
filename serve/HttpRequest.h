// The HTTP side of a request, shared by the server and the fuzz target: the parser as the
// server sets it up (Boost.Beast, with the limits), the answer to a request it parsed whole,
// and the answer to one it could not read.
#pragma once

#include <boost/beast/http.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>

#include "serve/ServeRoutes.h"

namespace geodex::serve {

using TRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// A fresh parser with the limits: headerLimit for the request line and headers, kMaxBatchBody
// for the body.
void PrepareParser(TRequestParser& parser, std::size_t headerLimit);

// The answer to the request parser holds whole; false when the connection closes after it.
bool AnswerParsed(TServeState& state, int shard, const TRequestParser& parser, bool draining,
                  TServeAnswer& answer);

// The answer to a request the parser refused or that ended early (the connection closes
// after it); false when there is nobody to answer: the client left between requests, or the
// connection failed.
bool AnswerReadError(boost::system::error_code error, bool gotSome, bool timedOut,
                     TServeAnswer& answer);

}  // namespace geodex::serve
