// geodex::Database: the reader for applications and services.
//
//   auto db = geodex::Database::Map("data/geodex.dat");    // mapped, every rule checked
//   geodex::CountryCode code = db->Lookup("1.1.1.1");      // code.View() == "AU"
//   geodex::Match m;
//   if (db->Find(0xC0000201u, m)) { /* m.code, m.first, m.last */ }
//
// Two ways in, the same answers and the same checks:
//   - Map maps the file read-only and shared, and searches its records where they lie: it
//     reads nothing up front but what the check reads, and the file's pages are shared by
//     every process that holds the file, so a process holds only the small tables below of
//     its own (454 KB for the full data). It keeps the file's inode for the object's
//     life: replace a mapped file by renaming a new one over its name (geodex build and
//     AtomicFile do; the mapping goes on answering from the old file), never by writing it in
//     place, for a mapped file cut short in place makes the next lookup that touches a page
//     past its new end die by SIGBUS.
//   - Open reads the whole file into this process's memory (its size, 7 MB for the full
//     data, in each process) and keeps nothing open: the file may then be rewritten in place,
//     cut or deleted without harm.
// The tool, LiveDatabase and the Python module map.
//
// Neither takes a lock, so any number of readers in any number of processes open one file at
// once. Both check every rule of the format (DatabaseFormat.h, FormatCheck.h; a file larger
// than 2^31 - 1 bytes is refused by its size before anything is read). A file that breaks a
// rule raises EGeodexError "Invalid database file "<path>": offset <n>: rule <r>: <what>"; a
// file that cannot be opened raises EFOpenError; a mapping the system refuses, EInOutError;
// memory running out, EOutOfMemory.
//
// A TGeodex holding the file in dynamic mode does not stop Open or Map: its exclusive lock
// guards the file against other TGeodex objects only, and a Database, which never writes and
// takes no lock, reads the file as it would any other. Nor does a Database ever make a TGeodex
// open fail: it holds no lock at all.
//
// A lookup is one read of a table on the address's top 16 bits (256 KiB, of this process) and
// a few branch-free steps over the 6-byte records of its /16; the file's index plays no part
// once it is checked.
//
// A Database never changes after it is made: every lookup is const, allocates nothing (but
// for the message of an error it raises) and may run from any number of threads at once.
// Share one per process through the shared_ptr; to replace the file while a service runs, see
// LiveDatabase.h.
//
// A format 2 file answers IPv6 as well (Find and Lookup6 on 128-bit numbers, LookupBin on 16
// bytes, Lookup on either text form). IPv4-mapped addresses (::ffff:a.b.c.d) answer as the
// IPv4 address a.b.c.d, so a service on a dual-stack socket can pass its peers' addresses
// as they come. A format 1 file holds no IPv6 range: every other IPv6 address raises
// ENoRangeError.
//
//   geodex::CountryCode v6 = db->Lookup("2001:db8::1");
//   geodex::Match6 m6;
//   if (db->Find(geodex::Uint128{0x20010db8} << 96, m6)) { /* m6.code, m6.first, m6.last */ }
//
// TGeodex (Geodex.h) is the described component, exclusive and single-threaded; Database is
// the one to use everywhere else.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "geodex/Exceptions.h"
#include "geodex/FloorSteps.h"
#include "geodex/Ipv6Address.h"
#include "geodex/Ipv6Table.h"
#include "geodex/Metadata.h"
#include "geodex/PrefixTable.h"

namespace geodex {

class TEnv;

// Two bytes, exactly as stored ("--" for addresses no country holds, by the builder's
// default).
struct CountryCode {
  char bytes[2] = {'-', '-'};
  std::string_view View() const noexcept { return {bytes, 2}; }
  friend bool operator==(const CountryCode&, const CountryCode&) = default;
};

// A lookup's answer with the range that holds the address, both ends included.
struct Match {
  CountryCode code;
  uint32_t first = 0;
  uint32_t last = 0;
};

// The same for an IPv6 address.
struct Match6 {
  CountryCode code;
  Uint128 first = 0;
  Uint128 last = 0;
};

// Address text that is not a strict dotted IPv4 address (four decimal numbers 0 to 255, no
// leading zeros, nothing else) nor a strict IPv6 address (Ipv6Address.h): the rules of
// inet_pton.
class EAddressError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "EAddressError"; }
};

// An address below the database's first range (only a file whose ranges start above
// 0.0.0.0 has such addresses).
class ENoRangeError : public Exception {
 public:
  using Exception::Exception;
  std::string_view ClassName() const noexcept override { return "ENoRangeError"; }
};

// Why an IPv6 address has no range in a file that answers IPv4 alone: the words every surface
// uses after the address.
inline constexpr std::string_view kNoIpv6RangeText = " has no range: the file holds no IPv6 range";

class Database {
 public:
  // Maps and checks fileName. Raises EFOpenError, EGeodexError, EInOutError or EOutOfMemory.
  static std::shared_ptr<const Database> Map(std::string_view fileName);
  // The same through env (an env without mappings reads the file whole instead).
  static std::shared_ptr<const Database> MapWith(std::string_view fileName, TEnv& env);
  // Reads and checks fileName. Raises EFOpenError, EGeodexError or EOutOfMemory.
  static std::shared_ptr<const Database> Open(std::string_view fileName);
  // The same through env (tests put a failing or in-memory file system under it).
  static std::shared_ptr<const Database> OpenWith(std::string_view fileName, TEnv& env);
  // The same on bytes already in memory (tests, fuzzers); name, as given, appears in messages
  // and as FileName().
  static std::shared_ptr<const Database> FromBytes(std::string bytes, std::string_view name);

  // Addresses as numbers: 1.2.3.4 is 0x01020304. False when no range holds the address,
  // match then unchanged. Inline, so that a loop of lookups overlaps their memory reads.
  bool Find(uint32_t address, Match& match) const noexcept;
  // The code alone. Raises ENoRangeError where Find gives false.
  CountryCode Lookup(uint32_t address) const;
  // IPv6 addresses as numbers; an IPv4-mapped one gives the IPv4 answer and range, written
  // as mapped addresses, and no other range reaches into ::ffff:0:0/96. False when no range
  // holds the address, match then unchanged. Inline as well (out of line, a lookup of the
  // full data takes 1.1 ns more, 11%).
  bool Find(Uint128 address, Match6& match) const noexcept;
  CountryCode Lookup6(Uint128 address) const;  // raises ENoRangeError where Find gives false
  // key: 4 bytes (IPv4) or 16 (IPv6), first byte first. Raises EAddressError for another
  // length.
  CountryCode LookupBin(std::string_view key) const;
  // text: strict dotted IPv4 or IPv6 form. Raises EAddressError for anything else.
  CountryCode Lookup(std::string_view text) const;

  int FormatVersion() const noexcept;  // 1: IPv4 alone; 2: with IPv6 and metadata
  // The build's metadata; all zero and no source for a format 1 file.
  const format::TMetadata& Metadata() const noexcept;
  int64_t RangeCount6() const noexcept;  // IPv6 ranges, terminal record included; 0 in format 1

  const std::string& FileName() const noexcept;  // absolute, as given to Open
  int64_t RangeCount() const noexcept;           // ranges, terminal record included
  // What this object holds on the heap: for a read file, its bytes and the tables; for a
  // mapped one, the tables alone (the file's pages are the system's, shared).
  std::size_t MemoryBytes() const noexcept;

  ~Database();
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

 private:
  struct TImpl;
  explicit Database(std::unique_ptr<TImpl> impl) noexcept;
  static std::shared_ptr<const Database> Make(std::unique_ptr<TImpl> impl);
  // A record's start address, stored big-endian.
  static uint32_t StartOf(const char* record) noexcept {
    uint32_t start;
    std::memcpy(&start, record, sizeof start);
    if constexpr (std::endian::native == std::endian::little) return __builtin_bswap32(start);
    return start;
  }
  static constexpr std::size_t kRecordSize = 6;  // start (4), code (2): DatabaseFormat.h
  static constexpr std::size_t kCodeOffset = 4;

  std::unique_ptr<TImpl> FImpl;
  // For Find (see Database.cpp): the IPv4 data section's records where FImpl holds the file,
  // the place of the terminal one, and the prefix table over their starts.
  const char* FRecords = nullptr;
  std::size_t FTerminal = 0;
  TPrefixTable<uint32_t> FPrefix;
  const TIpv6Table* FIpv6 = nullptr;  // FImpl's, empty in format 1
};

inline bool Database::Find(uint32_t address, Match& match) const noexcept {
  const TFloorSpan span = FPrefix.Span(address);
  const char* records = FRecords + span.first * kRecordSize;
  const std::size_t floor = FloorSteps(0, span.count, address, [records](std::size_t i) {
    return StartOf(records + i * kRecordSize);
  });
  const char* record = records + floor * kRecordSize;
  const uint32_t first = StartOf(record);
  // Only when no record starts below the prefix can the candidate lie above the address.
  if (first > address) return false;
  match.code.bytes[0] = record[kCodeOffset];
  match.code.bytes[1] = record[kCodeOffset + 1];
  match.first = first;
  // The terminal record's range runs to 255.255.255.255, and no record follows it.
  const bool terminal = span.first + floor == FTerminal;
  match.last = terminal ? 0xffffffffu : StartOf(record + (terminal ? 0 : kRecordSize)) - 1;
  return true;
}

inline bool Database::Find(Uint128 address, Match6& match) const noexcept {
  if (IsIpv4Mapped(address)) {
    Match ipv4;
    if (!Find(static_cast<uint32_t>(address), ipv4)) return false;
    match.code = ipv4.code;
    match.first = MapIpv4(ipv4.first);
    match.last = MapIpv4(ipv4.last);
    return true;
  }
  TIpv6Match found;
  if (!FIpv6->Find(address, found)) return false;
  match.code.bytes[0] = found.code[0];
  match.code.bytes[1] = found.code[1];
  // The IPv4-mapped block answers from IPv4 whatever the IPv6 record around it says, so a
  // range stops at its edges.
  match.first =
      address > kIpv4MappedLast ? std::max(found.first, kIpv4MappedLast + 1) : found.first;
  match.last = address < kIpv4MappedFirst ? std::min(found.last, kIpv4MappedFirst - 1) : found.last;
  return true;
}

}  // namespace geodex
