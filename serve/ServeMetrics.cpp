/*
 * Counts requests, latency, lookups and reloads in atomic counters and writes them out as
 * Prometheus text. Requests and lookups go to the shard the caller names, while reloads, build
 * time and generation sit in members common to all threads. Render first adds the shards into
 * local totals and then builds the text from them. Places in a shard come from the route's enum
 * value, StatusIndex and a search of kLatencyBounds, so TRoute and kRouteNames must keep the same
 * order.
 */
#include "serve/ServeMetrics.h"

#include <algorithm>
#include <cstdio>

namespace geodex::serve {
namespace {

constexpr std::size_t kRoutes = kRouteNames.size();
constexpr std::size_t kStatuses = kCountedStatuses.size();
// One more than the bounds: the last bucket takes what is slower than the largest bound.
constexpr std::size_t kBuckets = kLatencyBounds.size() + 1;

// The slot of status in kCountedStatuses. A status missing there shares the last slot: 418 gives
// 11 and is reported as 503, so a new status needs an entry of its own.
std::size_t StatusIndex(int status) noexcept {
  const auto* found = std::find(kCountedStatuses.begin(), kCountedStatuses.end(), status);
  return found == kCountedStatuses.end()
             ? kStatuses - 1
             : static_cast<std::size_t>(found - kCountedStatuses.begin());
}

// Relaxed order is enough, as no other data is published through a counter; the addition itself is
// still atomic.
void Add(std::atomic<uint64_t>& counter, uint64_t amount) noexcept {
  counter.fetch_add(amount, std::memory_order_relaxed);
}

// Nine significant digits without trailing zeros: 0.00025 gives 0.00025 and 0.00005 gives 5e-05.
// The longest such text fits well within 32 bytes.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

}  // namespace

// The alignment also rounds the size up to a multiple of 64, so neighbours in the array never
// share a 64-byte line.
struct alignas(64) TServeMetrics::TShard {
  std::atomic<uint64_t> requests[kRoutes][kStatuses] = {};
  std::atomic<uint64_t> buckets[kBuckets] = {};
  std::atomic<uint64_t> latencyNanoseconds{0};
  std::atomic<uint64_t> lookups{0};
};

TServeMetrics::TServeMetrics(int shards)
    : FShardCount(std::max(shards, 1)),
      FShards(std::make_unique<TShard[]>(static_cast<std::size_t>(FShardCount))) {}

// Defined here because deleting the array needs the complete TShard, which the header only
// declares.
TServeMetrics::~TServeMetrics() = default;

// The shard number is used as an index unchecked, so it must lie in 0 to Shards() - 1.
void TServeMetrics::CountRequest(int shard, TRoute route, int status,
                                 int64_t nanoseconds) noexcept {
  TShard& own = FShards[static_cast<std::size_t>(shard)];
  Add(own.requests[static_cast<std::size_t>(route)][StatusIndex(status)], 1);
  const double seconds = static_cast<double>(nanoseconds) * 1e-9;
  // The first bound not below the time, so a time equal to a bound belongs to that bucket: 300,000
  // ns is 0.0003 s and goes to index 3, the bound 0.0005. Past the last bound the index is that of
  // the extra bucket.
  const auto* bound = std::lower_bound(kLatencyBounds.begin(), kLatencyBounds.end(), seconds);
  Add(own.buckets[static_cast<std::size_t>(bound - kLatencyBounds.begin())], 1);
  // A negative duration adds nothing to the sum; cast unsigned as it is, it would add a huge
  // number. It still counts in the first bucket.
  Add(own.latencyNanoseconds, static_cast<uint64_t>(std::max<int64_t>(nanoseconds, 0)));
}

void TServeMetrics::CountLookups(int shard, uint64_t addresses) noexcept {
  Add(FShards[static_cast<std::size_t>(shard)].lookups, addresses);
}

void TServeMetrics::CountReload(bool done) noexcept {
  Add(done ? FReloadsDone : FReloadsFailed, 1);
}

void TServeMetrics::SetLoaded(int64_t buildTime, uint64_t generation) noexcept {
  FBuildTime.store(buildTime, std::memory_order_relaxed);
  FGeneration.store(generation, std::memory_order_relaxed);
}

uint64_t TServeMetrics::Requests(TRoute route, int status) const noexcept {
  uint64_t total = 0;
  for (int i = 0; i < FShardCount; ++i) {
    total += FShards[static_cast<std::size_t>(i)]
                 .requests[static_cast<std::size_t>(route)][StatusIndex(status)]
                 .load(std::memory_order_relaxed);
  }
  return total;
}

std::string TServeMetrics::Render() const {
  uint64_t requests[kRoutes][kStatuses] = {};
  uint64_t buckets[kBuckets] = {};
  uint64_t nanoseconds = 0;
  uint64_t lookups = 0;
  for (int i = 0; i < FShardCount; ++i) {
    const TShard& shard = FShards[static_cast<std::size_t>(i)];
    for (std::size_t r = 0; r < kRoutes; ++r) {
      for (std::size_t s = 0; s < kStatuses; ++s) {
        requests[r][s] += shard.requests[r][s].load(std::memory_order_relaxed);
      }
    }
    for (std::size_t b = 0; b < kBuckets; ++b) {
      buckets[b] += shard.buckets[b].load(std::memory_order_relaxed);
    }
    nanoseconds += shard.latencyNanoseconds.load(std::memory_order_relaxed);
    lookups += shard.lookups.load(std::memory_order_relaxed);
  }

  std::string out;
  out += "# HELP geodex_http_requests_total HTTP requests answered, by route and status.\n";
  out += "# TYPE geodex_http_requests_total counter\n";
  for (std::size_t r = 0; r < kRoutes; ++r) {
    for (std::size_t s = 0; s < kStatuses; ++s) {
      // A route and status pair not yet seen gets no line, which keeps the output short.
      if (requests[r][s] == 0) continue;
      out += "geodex_http_requests_total{route=\"" + std::string(kRouteNames[r]) + "\",status=\"" +
             std::to_string(kCountedStatuses[s]) + "\"} " + std::to_string(requests[r][s]) + "\n";
    }
  }
  out +=
      "# HELP geodex_http_request_duration_seconds Time from a request's arrival to its answer.\n";
  out += "# TYPE geodex_http_request_duration_seconds histogram\n";
  // Shards hold separate counts for each bucket, but Prometheus wants each le bucket to include
  // the faster ones. Counts of 3, 0 and 2 are written as 3, 3 and 5.
  uint64_t cumulative = 0;
  for (std::size_t b = 0; b < kBuckets; ++b) {
    cumulative += buckets[b];
    const std::string bound = b < kLatencyBounds.size() ? Number(kLatencyBounds[b]) : "+Inf";
    out += "geodex_http_request_duration_seconds_bucket{le=\"" + bound + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  out += "geodex_http_request_duration_seconds_sum " +
         Number(static_cast<double>(nanoseconds) * 1e-9) + "\n";
  // The running total has passed the +Inf bucket by now, so the count equals that bucket, as the
  // format requires, even while requests are being counted.
  out += "geodex_http_request_duration_seconds_count " + std::to_string(cumulative) + "\n";
  out += "# HELP geodex_lookups_total Addresses looked up, single and batch.\n";
  out += "# TYPE geodex_lookups_total counter\n";
  out += "geodex_lookups_total " + std::to_string(lookups) + "\n";
  out += "# HELP geodex_reloads_total Reloads of the database file, by result.\n";
  out += "# TYPE geodex_reloads_total counter\n";
  out += "geodex_reloads_total{result=\"done\"} " + std::to_string(ReloadsDone()) + "\n";
  out += "geodex_reloads_total{result=\"failed\"} " + std::to_string(ReloadsFailed()) + "\n";
  out +=
      "# HELP geodex_database_build_time_seconds Build time of the file answering, since 1970.\n";
  out += "# TYPE geodex_database_build_time_seconds gauge\n";
  out += "geodex_database_build_time_seconds " +
         std::to_string(FBuildTime.load(std::memory_order_relaxed)) + "\n";
  out += "# HELP geodex_database_generation Files loaded since the start, the first included.\n";
  out += "# TYPE geodex_database_generation gauge\n";
  out += "geodex_database_generation " + std::to_string(Generation()) + "\n";
  return out;
}

}  // namespace geodex::serve
