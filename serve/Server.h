// The service's HTTP/1.1 server: Boost.Beast over Boost.Asio, one event loop a thread, each
// connection kept on one thread for its life and answered through AnswerRequest
// (ServeRoutes.h).
//
//   TServer server(state, options);   // binds, or raises EServeError
//   server.Start();                   // the threads answer
//   ...                               // reloads go to state meanwhile
//   server.Drain();                   // stops accepting, finishes what is in flight
//
// Limits: the request line and headers at most options.headerLimit bytes (else 431), a body
// at most kMaxBatchBody (else 413), a target at most kMaxTarget (else 414); a connection
// that sends nothing for idleTimeout is closed, one whose request is not whole within
// requestTimeout of its first byte gets 408 and is closed, one that does not take its answer
// within requestTimeout is closed; past maxConnections a new connection is closed at once.
// Bytes that are not HTTP get 400 and the connection closed. The timeouts are checked by
// each thread a few times a second, so a slow client costs a socket, never a thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "geodex/Exceptions.h"
#include "serve/ServeRoutes.h"

namespace geodex::serve {

// The address cannot be listened on (taken, not local, refused by the system).
class EServeError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "EServeError"; }
};

struct TServeOptions {
  std::string address = "127.0.0.1";  // IPv4 or IPv6 text
  uint16_t port = 8080;               // 0: any free port (Port() tells which)
  int threads = 1;
  std::size_t maxConnections = 4096;
  std::size_t headerLimit = 8192;
  std::chrono::milliseconds idleTimeout{30'000};
  std::chrono::milliseconds requestTimeout{10'000};
};

class TServer {
 public:
  // Listens at once; the threads start with Start. state outlives the server.
  TServer(TServeState& state, const TServeOptions& options);
  ~TServer();  // drains when still running
  TServer(const TServer&) = delete;
  TServer& operator=(const TServer&) = delete;

  uint16_t Port() const noexcept;
  void Start();
  // Stops accepting, closes idle connections, lets each request in flight be answered (for
  // at most requestTimeout), then ends the threads.
  void Drain();

 private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace geodex::serve
