// MMDB sources: the networks of a MaxMind DB file (GeoLite2-Country, the ip-location-db
// editions, anything a MaxMind writer made) as source rows, read through libmaxminddb. A
// source is taken as MMDB by its content, not its name: its first bytes (inflated, for a
// gzip file) hold a NUL byte, which no text table does and which the node numbers at the
// top of every search tree give.
//
// The whole search tree is walked through libmaxminddb's node API, both families, and each
// network with data becomes a row in address order, its code read from the first of the
// data paths that holds one (by default country.iso_code, the nested GeoLite2 layout, then
// country_code, the flat layout); a network with no code at any path is a "no country" row.
// In an IPv6 tree, networks under ::/96 are IPv4 (where readers look IPv4 up); the subtrees
// at ::ffff:0:0/96 and 2002::/16 that point back at the IPv4 one are aliases, passed over
// and counted, so IPv4 is read once. Networks of ::ffff:0:0/96 that are no alias come
// before the IPv4 rows, so that ::/96 wins where they overlap.
//
// A file libmaxminddb refuses, a tree that reaches a node past its end, runs deeper than its
// address width or reaches more than 8 times the nodes it holds plus 2^24 (shared in a
// lattice; writers share equal subtrees, but not that far), and data that
// cannot be decoded, raise ESourceError "<file>: ...". A code that is neither two letters
// nor the gap code is a bad row: "<file>: network <net>: ...", or skipped with skipBadRows.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "builder/SourceLines.h"
#include "builder/SourceTable.h"

namespace geodex::tools {

// How many first bytes of a source IsBinarySource looks at.
inline constexpr std::size_t kBinaryProbe = 4096;
// An MMDB source read from a pipe or a gzip file is inflated in memory up to this size
// (GeoLite2-City, the largest common file, is about 70 MB).
inline constexpr std::size_t kMaxMmdbBytes = std::size_t{1} << 31;

bool IsBinarySource(std::string_view head);

// "country.iso_code" or "country/iso_code": map keys, split at "/" when the text holds one,
// at "." otherwise. False, with reason, for an empty key.
bool ParseMmdbPath(std::string_view text, std::vector<std::string>& keys, std::string& reason);

// False when geodex was built without libmaxminddb: MMDB sources then raise ESourceError
// saying so.
bool MmdbSourcesSupported();

// The rows of the MMDB source open in lines (fileName as given), appended to table, with
// its counts.
void AppendMmdbSource(TSourceTable& table, std::string_view fileName, TSourceLines& lines,
                      const TSourceOptions& options);

// The rows of the MMDB file at path, appended to rows, or handed to options.onRow when set,
// one by one as the walk finds them; name is the file's name in messages.
TSourceCounts ReadMmdbFile(std::string_view name, const std::string& path,
                           const TSourceOptions& options, std::vector<TSourceRow>& rows);

// "550,562 networks read, 550,562 rows used (341,574 IPv4, 208,988 IPv6), 12 without a
// country code, 2 aliases of the IPv4 tree passed over (::ffff:0:0/96, 2002::/16)"
std::string DescribeMmdbCounts(const TSourceCounts& counts);

}  // namespace geodex::tools
