// The server's threads at work: keep-alive clients on several threads while another reloads
// good and broken files (no request fails, each answer comes from one file or the other),
// draining with a request in flight, the timeouts and the connection cap. Built and run under
// ThreadSanitizer by the tsan preset, and in the plain suite.
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "serve/Server.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::serve {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using testing::Ip;

constexpr int kClients = 4;
constexpr int kRequestsEach = 1500;
constexpr int kReloads = 40;

// The whole IPv4 space in 256 ranges, all of one code.
std::string Uniform(std::string_view code) {
  std::vector<testing::TestRange> ranges;
  for (uint32_t i = 0; i < 256; ++i) ranges.push_back({i << 24, std::string(code)});
  return testing::MakeDatabase(ranges, 16, {0xffffff00u, std::string(code)});
}

// Replaces path's file in one step, as a build does.
void Replace(const testing::TempDir& dir, const std::string& path, const std::string& bytes) {
  const std::string next = dir.File("next.tmp");
  testing::WriteFile(next, bytes);
  std::filesystem::rename(next, path);
}

class ServeThreads : public ::testing::Test {
 protected:
  void Begin(TServeOptions options) {
    testing::WriteFile(FPath, Uniform("AA"));
    FLive = std::make_unique<LiveDatabase>(FPath);
    FMetrics = std::make_unique<TServeMetrics>(options.threads);
    FState = std::make_unique<TServeState>(*FLive, *FMetrics);
    options.port = 0;
    FServer = std::make_unique<TServer>(*FState, options);
    FServer->Start();
  }
  tcp::socket Connect() {
    tcp::socket socket(FContext);
    socket.connect({asio::ip::make_address("127.0.0.1"), FServer->Port()});
    return socket;
  }

  testing::TempDir FDir;
  std::string FPath = FDir.File("geodex.dat");
  asio::io_context FContext;
  std::unique_ptr<LiveDatabase> FLive;
  std::unique_ptr<TServeMetrics> FMetrics;
  std::unique_ptr<TServeState> FState;
  std::unique_ptr<TServer> FServer;
};

TEST_F(ServeThreads, ReloadsUnderLoadFailNoRequestAndEachAnswerComesFromOneFile) {
  TServeOptions options;
  options.threads = 4;
  Begin(options);
  std::atomic<bool> clientsDone{false};
  std::atomic<int> failures{0};
  std::atomic<int> fromA{0}, fromB{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      asio::io_context context;
      tcp::socket socket(context);
      socket.connect({asio::ip::make_address("127.0.0.1"), FServer->Port()});
      boost::beast::flat_buffer buffer;
      for (int i = 0; i < kRequestsEach; ++i) {
        http::request<http::empty_body> request{
            http::verb::get, "/v1/lookup/" + std::to_string((c * 50 + i) % 256) + ".1.2.3", 11};
        request.set(http::field::host, "test");
        http::write(socket, request);
        http::response<http::string_body> response;
        http::read(socket, buffer, response);
        const std::string& body = response.body();
        if (response.result_int() != 200) {
          ++failures;
        } else if (body.find("\"code\":\"AA\"") != std::string::npos) {
          ++fromA;
        } else if (body.find("\"code\":\"BB\"") != std::string::npos) {
          ++fromB;
        } else {
          ++failures;
        }
      }
    });
  }
  // At least one good and one broken file whatever the clients' pace, so that both counts
  // below have something to count.
  std::thread reloader([&] {
    for (int i = 0; i < kReloads && (i < 2 || !clientsDone); ++i) {
      Replace(FDir, FPath, i % 2 != 0 ? std::string("broken") : Uniform(i % 4 == 0 ? "BB" : "AA"));
      FState->Reload();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (std::thread& client : clients) client.join();
  clientsDone = true;
  reloader.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(fromA + fromB, kClients * kRequestsEach);
  EXPECT_GT(FMetrics->ReloadsDone(), 0u);
  EXPECT_GT(FMetrics->ReloadsFailed(), 0u);
  // A request is counted once its answer is written, which the client may see first: the
  // drain lets every count land.
  FServer->Drain();
  EXPECT_EQ(FMetrics->Requests(TRoute::kLookup, 200),
            static_cast<uint64_t>(kClients * kRequestsEach));
}

TEST_F(ServeThreads, DrainAnswersTheRequestInFlightAndClosesIdleConnections) {
  TServeOptions options;
  options.threads = 2;
  Begin(options);
  tcp::socket idle = Connect();
  tcp::socket busy = Connect();
  // The headers now, the body only once the drain has begun.
  const std::string head = "POST /v1/lookup HTTP/1.1\r\nHost: t\r\nContent-Length: 8\r\n\r\n";
  asio::write(busy, asio::buffer(head));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  std::thread drain([&] { FServer->Drain(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  asio::write(busy, asio::buffer(std::string_view("1.2.3.4\n")));
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(busy, buffer, response);
  EXPECT_EQ(response.result_int(), 200);
  EXPECT_EQ(response.body(), "{\"address\":\"1.2.3.4\",\"code\":\"AA\"}\n");
  EXPECT_FALSE(response.keep_alive());
  drain.join();
  char byte;
  boost::system::error_code error;
  EXPECT_EQ(idle.read_some(asio::buffer(&byte, 1), error), 0u);
  EXPECT_EQ(error, asio::error::eof);
}

TEST_F(ServeThreads, SlowAndIdleClientsAreCutOffAndTheCapHolds) {
  TServeOptions options;
  options.threads = 2;
  options.idleTimeout = std::chrono::milliseconds(300);
  options.requestTimeout = std::chrono::milliseconds(300);
  options.maxConnections = 3;
  Begin(options);
  tcp::socket idle = Connect();
  tcp::socket slow = Connect();
  asio::write(slow, asio::buffer(std::string_view("GET /healthz HTTP/1.1\r\nHo")));
  tcp::socket third = Connect();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  tcp::socket refused = Connect();  // the fourth: closed at once, nothing read
  boost::system::error_code error;
  std::string got(64, '\0');
  EXPECT_EQ(refused.read_some(asio::buffer(got), error), 0u);
  EXPECT_TRUE(error == asio::error::eof || error == asio::error::connection_reset);

  // The slow one gets 408, the idle one is closed without a word; neither waits much past
  // its timeout.
  const auto start = std::chrono::steady_clock::now();
  std::string answer;
  for (std::size_t n; (n = slow.read_some(asio::buffer(got), error)) > 0;) answer.append(got, 0, n);
  EXPECT_EQ(answer.rfind("HTTP/1.1 408 ", 0), 0u) << answer;
  EXPECT_EQ(idle.read_some(asio::buffer(got), error), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  FServer->Drain();
}

}  // namespace
}  // namespace geodex::serve
