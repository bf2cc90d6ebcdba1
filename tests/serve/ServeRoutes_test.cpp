// The service's answers apart from the transport: every route and status, the batch forms,
// the limits, the escaping of what a request sent, and the metrics they leave.
#include "serve/ServeRoutes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "geodex/AddressBlocks.h"
#include "geodex/StrictAddress.h"
#include "serve/AddressAnswer.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::serve {
namespace {

using testing::Ip;
using testing::TestRange;

// 0.0.0.0 up: "--"; 1.1.1.0/24: AU; 8.8.8.0/24: US; from 10.0.0.0 on: "--". Format 1: no
// IPv6 range.
std::string Fixture(std::string_view australia = "AU") {
  return testing::MakeDatabase({{0, "--"},
                                {Ip(1, 1, 1, 0), std::string(australia)},
                                {Ip(1, 1, 2, 0), "--"},
                                {Ip(8, 8, 8, 0), "US"},
                                {Ip(8, 8, 9, 0), "--"}},
                               2, {Ip(10, 0, 0, 0), "--"});
}

// Runs requests against the routes directly, with no server or socket. Members are built in
// declaration order and destroyed in reverse: FDir must precede FPath, whose initializer uses it,
// and FState goes before the database and metrics it was built over.
class ServeRoutes : public ::testing::Test {
 protected:
  ServeRoutes() {
    // The file has to be on disk before LiveDatabase opens it, which is why FLive and FState are
    // pointers filled here and not in an initializer list.
    testing::WriteFile(FPath, Fixture());
    FLive = std::make_unique<LiveDatabase>(FPath);
    FState = std::make_unique<TServeState>(*FLive, FMetrics);
  }

  // Passes thread index 0, the one slot that FMetrics{1} has. Each call starts from a fresh
  // answer, so nothing carries over from an earlier request.
  TServeAnswer Ask(std::string_view method, std::string_view target, std::string_view body = {}) {
    TServeAnswer answer;
    AnswerRequest(*FState, 0, {method, target, body}, answer);
    return answer;
  }

  testing::TempDir FDir;
  std::string FPath = FDir.File("geodex.dat");
  TServeMetrics FMetrics{1};
  std::unique_ptr<LiveDatabase> FLive;
  std::unique_ptr<TServeState> FState;
};

TEST_F(ServeRoutes, EachRouteAnswersWithItsStatusAndBody) {
  const std::string found =
      R"({"address":"1.1.1.7","code":"AU","first":"1.1.1.0","last":"1.1.1.255","cidr":["1.1.1.0/24"]})"
      "\n";
  struct TCase {
    std::string_view method;
    std::string target;
    int status;
    std::string body;  // whole, or empty to check only the status
    TRoute route;
  };
  const std::vector<TCase> cases = {
      {"GET", "/v1/lookup/1.1.1.7", 200, found, TRoute::kLookup},
      {"GET", "/v1/lookup?ip=1.1.1.7", 200, found, TRoute::kLookup},
      {"GET", "/v1/lookup?x=1&ip=1.1.1.7&ip=8.8.8.8", 200, found, TRoute::kLookup},
      {"GET", "/v1/lookup/%31.1.1.7", 200, found, TRoute::kLookup},
      {"GET", "/v1/lookup/01.1.1.7", 400,
       "{\"error\":\"'01.1.1.7' has a part with a leading zero\"}\n", TRoute::kLookup},
      {"GET", "/v1/lookup/1.1.1.7 ", 400, "", TRoute::kLookup},
      {"GET", "/v1/lookup/2001:db8::zz", 400,
       "{\"error\":\"'2001:db8::zz' is not an IPv6 address\"}\n", TRoute::kLookup},
      {"GET", "/v1/lookup/2001:db8::1", 404,
       "{\"error\":\"'2001:db8::1' has no range: the file holds no IPv6 range\"}\n",
       TRoute::kLookup},
      {"GET", "/v1/lookup/%zz", 400, "", TRoute::kLookup},
      {"GET", "/v1/lookup/1.1.1.%3", 400, "", TRoute::kLookup},
      {"GET", "/v1/lookup", 400, "", TRoute::kLookup},
      {"GET", "/v1/lookup/", 400, "", TRoute::kLookup},
      {"GET", "/v1/lookup?ip=", 400, "", TRoute::kLookup},
      {"GET", "/healthz", 200, "ok\n", TRoute::kHealth},
      {"GET", "/nothing/here", 404, "", TRoute::kOther},
      {"GET", "/v1/lookupx", 404, "", TRoute::kOther},
      {"GET", "/../etc/passwd", 404, "", TRoute::kOther},
      {"DELETE", "/healthz", 405, "", TRoute::kHealth},
      {"POST", "/v1/lookup/1.1.1.7", 405, "", TRoute::kLookup},
      {"PUT", "/v1/lookup", 405, "", TRoute::kOther},
      {"POST", "/metrics", 405, "", TRoute::kMetrics},
      {"GET", "/" + std::string(kMaxTarget, 'a'), 414, "", TRoute::kOther},
  };
  for (const TCase& c : cases) {
    // The cut keeps the trace readable for the over-long target.
    SCOPED_TRACE(std::string(c.method) + " " + c.target.substr(0, 80));
    const TServeAnswer answer = Ask(c.method, c.target);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.route, c.route);
    if (!c.body.empty()) {
      EXPECT_EQ(answer.body, c.body);
    }
    // A 405 has to tell the client which methods the route does take.
    if (c.status == 405) {
      EXPECT_FALSE(answer.allow.empty());
    }
    if (c.status >= 400) {
      // Every error is one JSON object with a message.
      const auto error = nlohmann::json::parse(answer.body);
      EXPECT_TRUE(error.at("error").is_string());
    }
  }
}

TEST_F(ServeRoutes, RequestBytesInAnErrorAreEscaped) {
  // Quotes, control bytes, invalid UTF-8, a NUL: none comes back as it was sent.
  const std::string nasty = std::string("/v1/lookup/%22%0d%0a%ff%00<b>") + std::string(300, 'x');
  const TServeAnswer answer = Ask("GET", nasty);
  EXPECT_EQ(answer.status, 400);
  // Only the carriage return is looked for here, not the line feed, because an error body itself
  // ends with one.
  EXPECT_EQ(answer.body.find('\r'), std::string::npos);
  EXPECT_EQ(answer.body.find('\xff'), std::string::npos);
  EXPECT_EQ(answer.body.find(std::string(1, '\0')), std::string::npos);
  EXPECT_EQ(answer.body.find(std::string(100, 'x')), std::string::npos);  // cut short
  const auto error = nlohmann::json::parse(answer.body);
  // Parsing undoes the JSON escaping, so the double quote is itself again, while \x0d and its like
  // stay as four visible characters. The text is cut after 40 decoded bytes: eight from the
  // escapes and "<b>", then 32 of the 300 x's.
  EXPECT_EQ(error["error"], "'\"\\x0d\\x0a\\xff\\x00<b>" + std::string(32, 'x') +
                                "...' is not a dotted IPv4 address");
}

TEST_F(ServeRoutes, BatchAnswersEachLineInOrderWithErrorsInTheirPlace) {
  // The body mixes line ends on purpose: the \r is dropped, the blank line gives no output, and
  // the last line is answered without a closing newline. The batch as a whole is 200 even though
  // two of its lines carry 400 and 404.
  const TServeAnswer lines = Ask("POST", "/v1/lookup", "8.8.8.8\r\n\n1.1.1.1\nnope\n2001:db8::1");
  EXPECT_EQ(lines.status, 200);
  EXPECT_EQ(
      lines.body,
      "{\"address\":\"8.8.8.8\",\"code\":\"US\"}\n"
      "{\"address\":\"1.1.1.1\",\"code\":\"AU\"}\n"
      "{\"error\":\"'nope' is not a dotted IPv4 address\",\"status\":400}\n"
      "{\"error\":\"'2001:db8::1' has no range: the file holds no IPv6 range\",\"status\":404}\n");
  // A body whose first byte after blanks is a bracket is read as a JSON array. Elements count from
  // 0, so the 7 is element 1, and its error does not stop the address after it.
  const TServeAnswer array = Ask("POST", "/v1/lookup?range=1", R"( ["1.1.1.1", 7, "8.8.8.8"])");
  EXPECT_EQ(array.status, 200);
  EXPECT_EQ(array.body,
            "{\"address\":\"1.1.1.1\",\"code\":\"AU\",\"first\":\"1.1.1.0\",\"last\":"
            "\"1.1.1.255\",\"cidr\":[\"1.1.1.0/24\"]}\n"
            "{\"error\":\"element 1 is not a string\",\"status\":400}\n"
            "{\"address\":\"8.8.8.8\",\"code\":\"US\",\"first\":\"8.8.8.0\",\"last\":"
            "\"8.8.8.255\",\"cidr\":[\"8.8.8.0/24\"]}\n");
  EXPECT_EQ(Ask("POST", "/v1/lookup", "").body, "");
  EXPECT_EQ(FMetrics.Requests(TRoute::kBatch, 200), 0u);  // the server counts, not the routes
}

TEST_F(ServeRoutes, BatchRefusesBadJsonAndListsPastTheLimits) {
  // In turn: an array never closed, a nested array, an object as element, and a trailing comma.
  // Unlike a bad address, each of these refuses the whole batch.
  for (const std::string body : {"[\"1.1.1.1\"", "[[\"1.1.1.1\"]]", "[{\"a\":1}]", "[1,]"}) {
    SCOPED_TRACE(body);
    EXPECT_EQ(Ask("POST", "/v1/lookup", body).status, 400);
  }
  // Deep nesting stops at the second bracket, whatever the depth.
  EXPECT_EQ(Ask("POST", "/v1/lookup", std::string(500'000, '[')).status, 400);
  // Newlines alone hold no address, so this 413 can come only from the body's size.
  EXPECT_EQ(Ask("POST", "/v1/lookup", std::string(kMaxBatchBody + 1, '\n')).status, 413);
  std::string many;
  for (std::size_t i = 0; i <= kMaxBatchAddresses; ++i) many += "1.1.1.1\n";
  EXPECT_GT(many.size(), 0u);
  // Each line is 8 bytes, so the cut leaves exactly kMaxBatchAddresses of them, the largest list
  // accepted; the full text below has one more.
  EXPECT_EQ(Ask("POST", "/v1/lookup", many.substr(0, kMaxBatchAddresses * 8)).status, 200);
  EXPECT_EQ(Ask("POST", "/v1/lookup", many).status, 413);
  std::string array = "[";
  // One element past the limit again, with the last comma turned into the closing bracket. The
  // elements are numbers, so even ones that are no address count toward the limit.
  for (std::size_t i = 0; i <= kMaxBatchAddresses; ++i) array += "1,";
  array.back() = ']';
  EXPECT_EQ(Ask("POST", "/v1/lookup", array).status, 413);
}

TEST_F(ServeRoutes, InfoMetricsAndReloadsFollowTheFile) {
  EXPECT_EQ(nlohmann::json::parse(Ask("GET", "/v1/info").body)["generation"], 1);
  // A broken file keeps the old one answering and is counted.
  testing::WriteFile(FPath, "not a database");
  EXPECT_NE(FState->Reload().find("reload failed"), std::string::npos);
  EXPECT_EQ(Ask("GET", "/v1/lookup/1.1.1.1").status, 200);
  // A good one answers from then on.
  testing::WriteFile(FPath, Fixture("NZ"));
  EXPECT_NE(FState->Reload().find("reloaded"), std::string::npos);
  EXPECT_NE(Ask("GET", "/v1/lookup/1.1.1.1").body.find("\"NZ\""), std::string::npos);
  const auto info = nlohmann::json::parse(Ask("GET", "/v1/info").body);
  // Only the good reload raised the generation; the failed one left it at 1.
  EXPECT_EQ(info["generation"], 2);
  EXPECT_EQ(info["format"], 1);
  EXPECT_EQ(info["ipv4_ranges"], 6);

  // Requests are counted by hand because Ask does not count them. Durations are in nanoseconds:
  // 300,000 is 0.0003 s, between the 0.00025 and 0.0005 bounds, and 2,000,000,000 is 2 s, between
  // 1 and 5. Buckets are cumulative, so the slow request shows from le="5" on, together with the
  // fast one.
  FMetrics.CountRequest(0, TRoute::kLookup, 200, 300'000);
  FMetrics.CountRequest(0, TRoute::kLookup, 404, 2'000'000'000);
  const std::string metrics = Ask("GET", "/metrics").body;
  // The newline at the end of each sample is part of the match: without it a count of 1 would also
  // match 10.
  for (const std::string line :
       {"geodex_http_requests_total{route=\"lookup\",status=\"200\"} 1\n",
        "geodex_http_requests_total{route=\"lookup\",status=\"404\"} 1\n",
        "geodex_http_request_duration_seconds_bucket{le=\"0.00025\"} 0\n",
        "geodex_http_request_duration_seconds_bucket{le=\"0.0005\"} 1\n",
        "geodex_http_request_duration_seconds_bucket{le=\"1\"} 1\n",
        "geodex_http_request_duration_seconds_bucket{le=\"5\"} 2\n",
        "geodex_http_request_duration_seconds_bucket{le=\"+Inf\"} 2\n",
        "geodex_http_request_duration_seconds_count 2\n", "geodex_lookups_total 2\n",
        "geodex_reloads_total{result=\"done\"} 1\n", "geodex_reloads_total{result=\"failed\"} 1\n",
        "geodex_database_generation 2\n"}) {
    EXPECT_NE(metrics.find(line), std::string::npos) << line << "\nin\n" << metrics;
  }
}

// The batch's grouped IPv4 path against the plain one, line by line, on a mix of every kind
// of line: found, below the first range, IPv6, not an address.
TEST(ServeBatch, GroupedAnswersEqualThePlainAnswerOfEachLine) {
  testing::TempDir dir;
  const std::string path = dir.File("above.dat");
  std::vector<TestRange> ranges;
  for (uint32_t i = 1; i < 200; ++i)
    ranges.push_back(
        {i << 24, i % 3 == 0 ? "--" : "Q" + std::string(1, static_cast<char>('A' + i % 26))});
  testing::WriteFile(path, testing::MakeDatabase(ranges, 16, {0xf0000000u, "--"}));
  LiveDatabase live(path);
  TServeMetrics metrics(1);
  TServeState state(live, metrics);
  std::mt19937 random(5);
  const std::vector<std::string> odd = {"::1",      "2001:db8::1", "nope",   "1.2.3",
                                        "01.2.3.4", "1.2.3.4 ",    "\x01\"", "::ffff:3.3.3.3"};
  for (const bool withRange : {false, true}) {
    std::string body;
    std::string expected;
    for (int i = 0; i < 1000; ++i) {
      std::string line;
      if (random() % 5 == 0) {
        line = odd[random() % odd.size()];
      } else {
        // About a quarter of these are shifted right by 8, which clears the top byte and puts them
        // below the first range: 0x01020304 becomes 0.1.2.3.
        line = FormatAddress(static_cast<uint32_t>(random()) >> (random() % 4 == 0 ? 8 : 0));
      }
      body += line + (random() % 2 ? "\r\n" : "\n");
      // AnswerAddress appends to expected when it finds a range. The branches below add only what
      // the batch puts around that: a newline, or a whole error line in place of the answer.
      const TAddressOutcome outcome = AnswerAddress(live, line, withRange, expected);
      if (outcome == TAddressOutcome::kFound) {
        expected += '\n';
      } else {
        // ordered_json writes keys in the order they are set, so "error" comes before "status" as
        // in the batch's own lines.
        nlohmann::ordered_json error;
        error["error"] = AddressMessage(line, outcome);
        error["status"] = outcome == TAddressOutcome::kBadText ? 400 : 404;
        expected += error.dump() + "\n";
      }
    }
    TServeAnswer answer;
    AnswerRequest(state, 0, {"POST", withRange ? "/v1/lookup?range=1" : "/v1/lookup", body},
                  answer);
    // Stops here on a refused batch, where comparing two long bodies would only bury the cause.
    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, expected);
    EXPECT_NE(expected.find("404"), std::string::npos);  // the mix held every kind
    EXPECT_NE(expected.find("400"), std::string::npos);
  }
}

}  // namespace
}  // namespace geodex::serve
