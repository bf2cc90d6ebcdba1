// What the service answers to a request whole (method, target, body), apart from the HTTP
// transport: the routes, their statuses and bodies. The server (Server.h) and the fuzz target
// call it alike.
//
//   GET  /v1/lookup/ADDRESS        one address: 200 with its answer, 400 bad text, 404 no range
//   GET  /v1/lookup?ip=ADDRESS     the same
//   POST /v1/lookup                addresses one a line, or a JSON array of strings: 200 with
//                                  one JSON line each, in order (?range=1 adds the ranges)
//   GET  /v1/info                  the loaded file's metadata
//   GET  /healthz                  "ok"
//   GET  /metrics                  the counters, Prometheus text format
//
// Another path is 404, another method on a known path 405. Every error body is JSON,
// {"error":"..."}, and shows request text only through the escaper (Quote.h). Nothing of a
// request ever names a file: the only file is the database the service was started with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "geodex/LiveDatabase.h"
#include "serve/ServeMetrics.h"

namespace geodex::serve {

// The documented limits: an address list longer than kMaxBatchBody, or holding more than
// kMaxBatchAddresses lines, gets 413; a target above kMaxTarget bytes 414.
inline constexpr std::size_t kMaxBatchBody = std::size_t{1} << 20;
inline constexpr std::size_t kMaxBatchAddresses = 100'000;
inline constexpr std::size_t kMaxTarget = 2048;

struct TServeRequest {
  std::string_view method;  // as sent: "GET", "POST", ...
  std::string_view target;  // origin form: path, optionally "?" and a query
  std::string_view body;
};

struct TServeAnswer {
  int status = 200;
  std::string_view contentType;  // a static string
  std::string body;
  TRoute route = TRoute::kOther;
  std::string_view allow;  // for 405: the methods the path takes
};

class TServeState {
 public:
  // live stays owned by the caller; metrics counts the lookups and reloads.
  TServeState(LiveDatabase& live, TServeMetrics& metrics);

  LiveDatabase& Live() const noexcept { return FLive; }
  TServeMetrics& Metrics() const noexcept { return FMetrics; }

  // Reloads the file; the old one keeps answering when the new one fails. Returns the
  // outcome's message for the log.
  std::string Reload();

 private:
  LiveDatabase& FLive;
  TServeMetrics& FMetrics;
  std::mutex FReloadLock;  // the generation moves with the file
  uint64_t FGeneration = 1;
};

// The answer to request; shard: the calling thread's metrics shard. Never raises but for
// memory running out.
void AnswerRequest(TServeState& state, int shard, const TServeRequest& request,
                   TServeAnswer& answer);

// Sets answer to status with {"error":message}; message already escaped.
void AnswerError(int status, std::string_view message, TServeAnswer& answer);

}  // namespace geodex::serve
