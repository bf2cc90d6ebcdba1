// The MaxMind DB (MMDB) writer: a file that every MMDB reader (libmaxminddb, nginx's and
// syslog-ng's geoip2 modules, the language bindings) answers country lookups from, built from
// the ranges of both families.
//
// Layout, as MMDB readers take it: one IPv6 search tree (ip_version 6) of 24-, 28- or 32-bit
// records, the smallest that holds the largest record value; 16 zero bytes; the data section;
// the metadata marker and the metadata map. IPv4 sits under ::/96, where readers look up an
// IPv4 address in an IPv6 tree, and ::ffff:0:0/96 (IPv4-mapped) and 2002::/16 (6to4) point
// at the same subtree, so ::ffff:a.b.c.d and 2002:AABB:CCDD:: answer as a.b.c.d does. IPv6
// ranges inside those three blocks cannot be written and are counted in the report.
//
// Ranges with the gap code get no entry (readers answer "not found" there); neighbouring
// ranges with the same code are merged, so the tree has the fewest networks; equal subtrees
// are stored once (readers follow node numbers, wherever they lead); the data section stores
// each code's map once. The bytes depend on the content alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "builder/RangeMap.h"
#include "platform/Env.h"

namespace geodex::tools {

// What each network's data map holds.
enum class TMmdbSchema {
  kBoth,    // {"country": {"iso_code": "AU"}, "country_code": "AU"}
  kNested,  // {"country": {"iso_code": "AU"}}, as GeoLite2-Country
  kFlat,    // {"country_code": "AU"}, as the ip-location-db editions
};

// "both", "country.iso_code" or "country_code"; false for any other name.
bool ParseMmdbSchema(std::string_view name, TMmdbSchema& schema);

struct TMmdbContent {
  // Ascending and without overlaps, each family on its own; addresses no range holds get no
  // entry. IPv4 addresses are the low 32 bits.
  std::vector<TRange> ipv4;
  std::vector<TRange6> ipv6;
  TCountryCode gapCode = kDefaultGapCode;
  TMmdbSchema schema = TMmdbSchema::kBoth;
  std::string databaseType = "geodex-Country";
  std::string description;  // in English
  int64_t buildEpoch = 0;   // seconds since 1970-01-01 00:00 UTC; 1 is written for 0
  // Records at least this wide (24, 28 or 32), though fewer bits would hold the tree.
  int minRecordBits = 24;
};

struct TMmdbReport {
  int64_t nodes = 0;
  int recordBits = 0;             // 24, 28 or 32
  int64_t networks = 0;           // records that hold an entry
  int64_t maps = 0;               // distinct data maps
  int64_t unwritableRanges6 = 0;  // IPv6 ranges (or parts) inside ::/96, ::ffff:0:0/96, 2002::/16
  int64_t bytes = 0;
};

// The file's bytes. Raises Exception when the ranges are not ascending and disjoint.
std::string BuildMmdb(const TMmdbContent& content, TMmdbReport& report);

// Builds the file and puts it at fileName atomically (AtomicFile.h).
TMmdbReport WriteMmdb(std::string_view fileName, const TMmdbContent& content,
                      TEnv& env = TEnv::Default());

}  // namespace geodex::tools
