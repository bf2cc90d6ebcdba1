// The contenders of geodex-bench, each named once: the benchmark that times it, the label the
// summary and the chart give it, and its group (contenders of one group share keys and
// colour); then the targets, each a limit on the ratio of one contender to another. The
// summary and, through its JSON file, the chart take every name from here.
#pragma once

namespace geodex::bench {

inline constexpr const char* kFlatBranchless = "BM_FlatBranchless/random";
inline constexpr const char* kFlatUpperBound = "BM_FlatFloorSearch/random";
inline constexpr const char* kFlatByPrefix = "BM_FlatByPrefix/random";
inline constexpr const char* kGeodexPreload = "BM_GeodexLookupBin/preload/random";
inline constexpr const char* kGeodexWarm = "BM_GeodexLookupBin/dynamic_warm/random";
inline constexpr const char* kDatabaseFind = "BM_DatabaseFind/random";
inline constexpr const char* kMmdbSockaddr = "BM_MmdbLookupSockaddr/random";
inline constexpr const char* kGeodexText = "BM_GeodexLookupText/random_text";
inline constexpr const char* kDatabaseText = "BM_DatabaseLookupText/random_text";
inline constexpr const char* kMmdbString = "BM_MmdbLookupString/random_text";
inline constexpr const char* kColdRandomOrder = "BM_GeodexDynamicCold/first_touch_random_order";
inline constexpr const char* kColdBlockOrder = "BM_GeodexDynamicCold/first_touch_block_order";
inline constexpr const char* kFlatSequential = "BM_FlatBranchless/sequential";
inline constexpr const char* kGeodexSequential = "BM_GeodexLookupBin/preload/sequential";
inline constexpr const char* kMmdbSequential = "BM_MmdbLookupSockaddr/sequential";

struct TContender {
  const char* name;
  const char* label;
  const char* group;  // "random", "text", "sequential", "cold"
};

inline constexpr TContender kContenders[] = {
    {kFlatBranchless, "flat floor search, branch-free", "random"},
    {kFlatUpperBound, "flat floor search, std::upper_bound", "random"},
    {kFlatByPrefix, "flat starts, 16-bit prefix table", "random"},
    {kGeodexPreload, "geodex LookupBin, preload", "random"},
    {kGeodexWarm, "geodex LookupBin, dynamic, warm cache", "random"},
    {kDatabaseFind, "geodex::Database Find", "random"},
    {kMmdbSockaddr, "libmaxminddb MMDB_lookup_sockaddr", "random"},
    {kGeodexText, "geodex Lookup (text), preload", "text"},
    {kDatabaseText, "geodex::Database Lookup (text)", "text"},
    {kMmdbString, "libmaxminddb MMDB_lookup_string", "text"},
    {kFlatSequential, "flat floor search, sequential", "sequential"},
    {kGeodexSequential, "geodex LookupBin, preload, sequential", "sequential"},
    {kMmdbSequential, "libmaxminddb, sequential", "sequential"},
    {kColdRandomOrder, "geodex LookupBin, dynamic, first touch", "cold"},
    {kColdBlockOrder, "geodex LookupBin, dynamic, first touch, block order", "cold"},
};

struct TTarget {
  const char* name;
  const char* base;
  double limit;  // name's time over base's at most this
};

inline constexpr TTarget kTargets[] = {
    {kGeodexPreload, kFlatBranchless, 0.5}, {kGeodexPreload, kMmdbSockaddr, 0.12},
    {kGeodexWarm, kFlatBranchless, 1.0},    {kGeodexText, kMmdbString, 0.2},
    {kDatabaseFind, kFlatBranchless, 0.4},
};

}  // namespace geodex::bench
