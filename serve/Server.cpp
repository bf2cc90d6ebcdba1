/*
 * Runs the HTTP transport on a fixed set of threads, each with its own event loop and sessions.
 * The first worker's loop also accepts and deals new sockets out to the workers in turn; from then
 * on a session runs on its worker's thread, so its fields need no lock. A session goes from
 * waiting to reading, answering and writing, and back to waiting when the connection is kept. Its
 * pending handlers hold the shared pointers that keep it alive, while the worker's list holds
 * plain pointers. A timer sweep on each loop applies the deadlines and, in a drain, ends the loop.
 */
#include "serve/Server.h"

#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <optional>
#include <thread>
#include <vector>

#include "serve/HttpRequest.h"

namespace geodex::serve {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using TClock = std::chrono::steady_clock;
using TErrorCode = boost::system::error_code;

// A passed deadline is noticed at the next sweep: with a requestTimeout of 10 s the cut comes
// between about 10.0 and 10.2 s.
constexpr auto kSweepInterval = std::chrono::milliseconds(200);
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

class TSession;

// One thread's event loop and the connections it holds.
class TWorker {
 public:
  TWorker(int index, TServeState& state, const TServeOptions& options,
          std::atomic<std::size_t>& connections)
      : FIndex(index), FState(state), FOptions(options), FConnections(connections) {}

  asio::io_context& Context() noexcept { return FContext; }
  int Index() const noexcept { return FIndex; }
  TServeState& State() const noexcept { return FState; }
  const TServeOptions& Options() const noexcept { return FOptions; }
  bool Draining() const noexcept { return FDraining; }

  // Called by the session's constructor, and Remove by its destructor. Erasing from a std::list
  // leaves the iterators that the other sessions keep valid.
  std::list<TSession*>::iterator Add(TSession* session) {
    FConnections.fetch_add(1, std::memory_order_relaxed);
    return FSessions.insert(FSessions.end(), session);
  }
  void Remove(std::list<TSession*>::iterator at) {
    FSessions.erase(at);
    FConnections.fetch_sub(1, std::memory_order_relaxed);
  }

  // Sweep goes first because the timer it sets is the work that keeps run() from returning at once
  // on a loop without connections.
  void Run() {
    Sweep();
    FContext.run();
  }
  // On the worker's thread: closes idle connections, and ends the loop once none is left.
  void BeginDrain(TClock::time_point hardStop);

 private:
  void Sweep();

  int FIndex;
  TServeState& FState;
  const TServeOptions& FOptions;
  std::atomic<std::size_t>& FConnections;
  // Before the loop, so that sessions whose handlers the loop destroys still find it.
  std::list<TSession*> FSessions;
  asio::io_context FContext{1};
  asio::steady_timer FSweeper{FContext};
  bool FDraining = false;
  TClock::time_point FHardStop{};
};

// The phase decides what a passed deadline does: a reading session first has its read cancelled,
// an idle or writing one is closed.
enum class TPhase { kIdle, kReading, kWriting };

class TSession : public std::enable_shared_from_this<TSession> {
 public:
  TSession(tcp::socket socket, TWorker& worker)
      : FSocket(std::move(socket)), FWorker(worker), FAt(worker.Add(this)) {}
  ~TSession() { FWorker.Remove(FAt); }

  // Separate from the constructor, because shared_from_this works only once a shared_ptr owns the
  // session.
  void Start() {
    TErrorCode ignored;
    FSocket.set_option(tcp::no_delay(true), ignored);
    WaitForRequest();
  }

  // From the sweeper, on the worker's thread.
  void Check(TClock::time_point now) {
    if (now < FDeadline || FClosed) return;
    // FTimedOut lets this branch run once. The deadline is not moved, so a session still reading
    // at the next sweep is closed there.
    if (FPhase == TPhase::kReading && !FTimedOut) {
      // The read ends with operation_aborted and the 408 goes out.
      FTimedOut = true;
      TErrorCode ignored;
      FSocket.cancel(ignored);
      return;
    }
    Close();
  }
  void CloseIfIdle() {
    if (FPhase == TPhase::kIdle) Close();
  }
  // May be called again without effect. It frees nothing itself: closing the socket makes a
  // pending handler run later with an error, and the session leaves the worker's list when the
  // last shared pointer to it goes.
  void Close() {
    if (FClosed) return;
    FClosed = true;
    TErrorCode ignored;
    FSocket.shutdown(tcp::socket::shutdown_both, ignored);
    FSocket.close(ignored);
  }

 private:
  void WaitForRequest() {
    // In a drain no further request is taken, not even one already in the buffer.
    if (FWorker.Draining()) return Close();
    // A parser serves one message, so each request gets a new one. FBuffer is kept, since it may
    // hold the start of the next request.
    FParser.emplace();
    PrepareParser(*FParser, FWorker.Options().headerLimit);
    if (FBuffer.size() != 0) return ReadHeader();  // the next request came with the last
    FPhase = TPhase::kIdle;
    FDeadline = TClock::now() + FWorker.Options().idleTimeout;
    // Waits until the socket is readable without reading from it, so the idle timeout covers the
    // silence and the request timeout starts with the first bytes. A client that hangs up also
    // ends the wait; the read that follows reports it.
    FSocket.async_wait(tcp::socket::wait_read, [self = shared_from_this()](TErrorCode error) {
      if (error || self->FClosed) return self->Close();
      self->ReadHeader();
    });
  }

  void ReadHeader() {
    FPhase = TPhase::kReading;
    // Start of both the request's deadline and the duration that OnWritten counts.
    FStart = TClock::now();
    FDeadline = FStart + FWorker.Options().requestTimeout;
    http::async_read_header(
        FSocket, FBuffer, *FParser,
        [self = shared_from_this()](TErrorCode error, std::size_t) { self->OnHeader(error); });
  }

  void OnHeader(TErrorCode error) {
    if (error) return Fail(error);
    if (FParser->is_done()) return Respond();
    const auto& request = FParser->get();
    // Such a client holds its body back until told to go on. The phase and the deadline set in
    // ReadHeader stay, so the body gets no extra time.
    if (boost::beast::iequals(request[http::field::expect], "100-continue")) {
      asio::async_write(FSocket, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](TErrorCode written, std::size_t) {
                          if (written) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    http::async_read(FSocket, FBuffer, *FParser,
                     [self = shared_from_this()](TErrorCode error, std::size_t) {
                       if (error) return self->Fail(error);
                       self->Respond();
                     });
  }

  void Respond() {
    const bool keepAlive =
        AnswerParsed(FWorker.State(), FWorker.Index(), *FParser, FWorker.Draining(), FAnswer);
    Send(FParser->get().version(), keepAlive);
  }

  // An answer for a request that could not be read: the connection closes after it.
  void Fail(TErrorCode error) {
    // Closing the socket cancels a pending read, whose handler then arrives here with nothing left
    // to answer on.
    if (FClosed) return;
    if (!AnswerReadError(error, FParser->got_some(), FTimedOut, FAnswer)) return Close();
    // 11 is Beast's number for HTTP/1.1; Send looks at the version only for a connection that is
    // kept.
    Send(11, false);
  }

  // The status line and headers are written here, from fixed parts: what a request sent
  // never goes into them.
  void Send(unsigned version, bool keepAlive) {
    const auto status = static_cast<http::status>(FAnswer.status);
    const boost::beast::string_view reason = http::obsolete_reason(status);
    FHead.assign("HTTP/1.1 ").append(std::to_string(FAnswer.status)).append(1, ' ');
    FHead.append(reason.data(), reason.size());
    FHead.append("\r\nContent-Type: ").append(FAnswer.contentType);
    FHead.append("\r\nContent-Length: ").append(std::to_string(FAnswer.body.size()));
    if (!FAnswer.allow.empty()) FHead.append("\r\nAllow: ").append(FAnswer.allow);
    // HTTP/1.1 keeps a connection unless told otherwise, HTTP/1.0 closes it unless told otherwise.
    // So a kept connection gets the header for version 10 and none for 11.
    if (!keepAlive) {
      FHead.append("\r\nConnection: close");
    } else if (version == 10) {
      FHead.append("\r\nConnection: keep-alive");
    }
    FHead.append("\r\n\r\n");
    FStatus = FAnswer.status;
    FPhase = TPhase::kWriting;
    FDeadline = TClock::now() + FWorker.Options().requestTimeout;
    // The buffers only point at the two strings. FHead and FAnswer must stay unchanged until
    // OnWritten, which holds because the next request is not read before then.
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(FHead),
                                                       asio::buffer(FAnswer.body)};
    asio::async_write(FSocket, buffers,
                      [self = shared_from_this(), keepAlive](TErrorCode error, std::size_t) {
                        self->OnWritten(error, keepAlive);
                      });
  }

  // Counts the request even when its write failed. The time includes reading the request and
  // sending the answer.
  void OnWritten(TErrorCode error, bool keepAlive) {
    const int64_t nanoseconds =
        std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now() - FStart).count();
    FWorker.State().Metrics().CountRequest(FWorker.Index(), FAnswer.route, FStatus, nanoseconds);
    if (error || !keepAlive || FClosed) return Close();
    WaitForRequest();
  }

  tcp::socket FSocket;
  TWorker& FWorker;
  std::list<TSession*>::iterator FAt;
  boost::beast::flat_buffer FBuffer;
  std::optional<TRequestParser> FParser;
  std::string FHead;  // the answer's status line and headers
  int FStatus = 0;
  TServeAnswer FAnswer;
  TPhase FPhase = TPhase::kIdle;
  TClock::time_point FStart{};
  TClock::time_point FDeadline{};
  bool FTimedOut = false;
  bool FClosed = false;
};

void TWorker::Sweep() {
  const TClock::time_point now = TClock::now();
  // Check may close a session, whose handlers then run later: the list stays as it is here.
  for (TSession* session : FSessions) session->Check(now);
  if (FDraining) {
    if (FSessions.empty()) return;  // nothing keeps the loop alive: Run returns
    // The sessions closed here stay in the list until their handlers have run, so the timer is set
    // once more and a later sweep finds the list empty.
    if (now >= FHardStop) {
      for (TSession* session : FSessions) session->Close();
    }
  }
  FSweeper.expires_after(kSweepInterval);
  FSweeper.async_wait([this](TErrorCode error) {
    if (!error) Sweep();
  });
}

// Sessions that are reading or writing go on; after their answer WaitForRequest sees the drain and
// closes them.
void TWorker::BeginDrain(TClock::time_point hardStop) {
  FDraining = true;
  FHardStop = hardStop;
  for (TSession* session : FSessions) session->CloseIfIdle();
}

// Takes address text and resolves no names: "localhost" raises EServeError.
tcp::endpoint ListenEndpoint(const TServeOptions& options) {
  TErrorCode error;
  const asio::ip::address address = asio::ip::make_address(options.address, error);
  if (error) throw EServeError("Cannot listen on \"" + options.address + "\": not an IP address");
  return {address, options.port};
}

}  // namespace

struct TServer::TImpl {
  TImpl(TServeState& state, const TServeOptions& options) : FOptions(options) {
    // Zero or a negative number still gives one worker, which the acceptor needs.
    const int threads = std::max(options.threads, 1);
    for (int i = 0; i < threads; ++i) {
      FWorkers.push_back(std::make_unique<TWorker>(i, state, FOptions, FConnections));
    }
    const tcp::endpoint endpoint = ListenEndpoint(options);
    try {
      FAcceptor.emplace(FWorkers[0]->Context());
      FAcceptor->open(endpoint.protocol());
      FAcceptor->set_option(asio::socket_base::reuse_address(true));
      FAcceptor->bind(endpoint);
      FAcceptor->listen(asio::socket_base::max_listen_connections);
    } catch (const boost::system::system_error& e) {
      throw EServeError("Cannot listen on " + options.address + " port " +
                        std::to_string(options.port) + ": " + e.code().message());
    }
    // Asked of the socket, because for port 0 the system picks the number.
    FPort = FAcceptor->local_endpoint().port();
    FRetry.emplace(FWorkers[0]->Context());
  }

  // Keeps one accept pending at a time: each outcome but a shutdown leads to the next call, at
  // once or after the retry wait. FNext moves on with each call, so 3 workers are chosen as 0, 1,
  // 2, 0.
  void Accept() {
    TWorker& worker = *FWorkers[FNext];
    FNext = (FNext + 1) % FWorkers.size();
    // The socket is tied to the chosen worker's context, while this handler runs on the
    // acceptor's, worker 0.
    FAcceptor->async_accept(
        worker.Context(), [this, &worker](TErrorCode error, tcp::socket socket) {
          // The is_open test covers what the error code does not: an accept that succeeded just
          // before the close, or one begun by a retry just after it.
          if (error == asio::error::operation_aborted || !FAcceptor->is_open()) return;
          if (error) {
            // Out of descriptors, most likely: wait a moment rather than spin.
            FRetry->expires_after(std::chrono::milliseconds(50));
            FRetry->async_wait([this](TErrorCode waited) {
              if (!waited) Accept();
            });
            return;
          }
          if (FConnections.load(std::memory_order_relaxed) >= FOptions.maxConnections) {
            TErrorCode ignored;
            socket.close(ignored);
          } else {
            // Built on the worker's own thread, because the constructor adds the session to a list
            // that has no lock.
            asio::post(worker.Context(), [&worker, socket = std::move(socket)]() mutable {
              std::make_shared<TSession>(std::move(socket), worker)->Start();
            });
          }
          Accept();
        });
  }

  // The options and the count come before the workers, which refer to both: members are destroyed
  // in reverse order, so sessions that end with their loop can still lower the count. The acceptor
  // and the retry timer come after, and so go before the loop they use.
  TServeOptions FOptions;
  std::atomic<std::size_t> FConnections{0};
  std::vector<std::unique_ptr<TWorker>> FWorkers;
  std::optional<tcp::acceptor> FAcceptor;
  std::optional<asio::steady_timer> FRetry;  // on the acceptor's thread
  std::size_t FNext = 0;
  uint16_t FPort = 0;
  std::vector<std::thread> FThreads;
  bool FRunning = false;
};

TServer::TServer(TServeState& state, const TServeOptions& options)
    : FImpl(std::make_unique<TImpl>(state, options)) {}

TServer::~TServer() { Drain(); }

uint16_t TServer::Port() const noexcept { return FImpl->FPort; }

// Start and Drain test FRunning without a lock, so calls to them must not overlap.
void TServer::Start() {
  if (FImpl->FRunning) return;
  FImpl->FRunning = true;
  asio::post(FImpl->FWorkers[0]->Context(), [impl = FImpl.get()] { impl->Accept(); });
  for (auto& worker : FImpl->FWorkers) {
    FImpl->FThreads.emplace_back([w = worker.get()] { w->Run(); });
  }
}

// Must not be called on a worker's thread, since it joins them all.
void TServer::Drain() {
  if (!FImpl->FRunning) return;
  FImpl->FRunning = false;
  TImpl& impl = *FImpl;
  // Posted because the acceptor and the timer belong to worker 0's thread. It is queued ahead of
  // that worker's BeginDrain, so accepting ends first.
  asio::post(impl.FWorkers[0]->Context(), [&impl] {
    TErrorCode ignored;
    impl.FAcceptor->close(ignored);
    impl.FRetry->cancel();
  });
  const TClock::time_point hardStop = TClock::now() + impl.FOptions.requestTimeout;
  for (auto& worker : impl.FWorkers) {
    asio::post(worker->Context(), [w = worker.get(), hardStop] { w->BeginDrain(hardStop); });
  }
  for (std::thread& thread : impl.FThreads) thread.join();
  impl.FThreads.clear();
}

}  // namespace geodex::serve
