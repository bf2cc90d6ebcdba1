// The service's counters, read by GET /metrics in the Prometheus text format (version 0.0.4):
// requests by route and status, their latency as a histogram, addresses answered, reloads done
// and failed, and the loaded file's build time and generation.
//
// Each worker thread counts into a shard of its own (a cache line apart from the others), so
// that counting adds no shared write to a request; Render sums the shards. Every member is
// safe from any thread; a sum may lag a request that is being counted at that moment.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace geodex::serve {

enum class TRoute : uint8_t { kLookup, kBatch, kInfo, kHealth, kMetrics, kOther };
inline constexpr std::array<std::string_view, 6> kRouteNames = {"lookup",  "batch",   "info",
                                                                "healthz", "metrics", "other"};

// The statuses the service answers with; any other is counted as the last.
inline constexpr std::array<int, 12> kCountedStatuses = {200, 400, 404, 405, 408, 411,
                                                         413, 414, 431, 500, 501, 503};
// Upper bounds of the latency buckets, in seconds; +Inf follows.
inline constexpr std::array<double, 14> kLatencyBounds = {
    0.00005, 0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 1, 5};

class TServeMetrics {
 public:
  explicit TServeMetrics(int shards);  // one a worker thread; at least 1
  ~TServeMetrics();

  int Shards() const noexcept { return FShardCount; }
  // shard: the counting thread's, 0 to Shards() - 1.
  void CountRequest(int shard, TRoute route, int status, int64_t nanoseconds) noexcept;
  void CountLookups(int shard, uint64_t addresses) noexcept;
  void CountReload(bool done) noexcept;
  // The file now answering: its build time (seconds since 1970, 0 when unknown) and the
  // service's count of files loaded (1 for the first).
  void SetLoaded(int64_t buildTime, uint64_t generation) noexcept;
  uint64_t Generation() const noexcept { return FGeneration.load(std::memory_order_relaxed); }

  // Requests counted so far for route and status, across the shards (for tests and logs).
  uint64_t Requests(TRoute route, int status) const noexcept;
  uint64_t ReloadsDone() const noexcept { return FReloadsDone.load(std::memory_order_relaxed); }
  uint64_t ReloadsFailed() const noexcept { return FReloadsFailed.load(std::memory_order_relaxed); }

  std::string Render() const;

 private:
  struct TShard;
  int FShardCount;
  std::unique_ptr<TShard[]> FShards;
  std::atomic<uint64_t> FReloadsDone{0};
  std::atomic<uint64_t> FReloadsFailed{0};
  std::atomic<int64_t> FBuildTime{0};
  std::atomic<uint64_t> FGeneration{0};
};

}  // namespace geodex::serve
