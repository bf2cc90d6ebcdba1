// The format check: a database file's bytes against every rule of DatabaseFormat.h, in file
// order, stopping at the first violation. The reader (Database) refuses a file that fails it
// and the verifier (geodex verify) reports the violation, so the rules are written once, here.
//
// The check reads every record of both data sections once (rules 5 and 14); a reader that
// searches the records where they lie has it fill the prefix tables (PrefixTable.h) over their
// starts in that same pass (TFormatScan), so that opening a file reads its records once.
//
// Order: the file's size, the header (rules 1, 2), then each index entry (its block non-empty,
// 4; its place in the data section, 6; its start address, 3), the data size (6), then every
// record of the data section (5), then the extension of a format 2 file (rules 7 to 14,
// Extension.h).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace geodex::format {

// Every offset of the format is a signed 32-bit number, so no database is larger.
constexpr int64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

struct TFormatViolation {
  int rule = 0;        // 1 to 14
  int64_t offset = 0;  // in the file, where the violation shows
  std::string what;
  std::string Message() const;  // "offset <n>: rule <r>: <what>"
};

struct TFormatSummary {
  int64_t blocks = 0;
  int64_t records = 0;  // data records, terminal included
};

// Rule 1 on the file's size alone, so that a file too large is refused before it is read.
std::optional<TFormatViolation> CheckFileSize(int64_t fileSize);

// Rule 1 on the file's size and its header (the first 8 bytes, which a file that passes
// CheckFileSize holds), so that a header asking for more than the file holds is refused before
// the rest is read.
std::optional<TFormatViolation> CheckHeader(std::string_view header, int64_t fileSize);
// 8 + index size + data size of a header that passed CheckHeader: where the IPv4 data ends and
// a format 2 file's extension begins.
int64_t Ipv4End(std::string_view header) noexcept;

// Where one family's sections lie in the file, and where a violation of their sizes shows.
struct TSectionPlaces {
  int64_t indexBase = 0;    // of the index section
  int64_t dataBase = 0;     // of the data section
  int64_t indexSizeAt = 0;  // where a wrong index size shows
  int64_t dataSizeAt = 0;   // where a wrong data size shows
};

// The first of them, on the index size alone (IPv4: rule 2; IPv6: rule 10).
template <class Family>
std::optional<TFormatViolation> CheckIndexSize(int64_t indexSize, const TSectionPlaces& places);

// The rules of one family's index and data sections (IPv4: 2 to 6; IPv6: 10 to 14) on their
// bytes; Family is TIpv4Family or TIpv6Family (AddressFamily.h). prefixCounts, when given,
// gets the prefix table on the top 16 bits of the starts (TPrefixTable, kCountSize counts).
template <class Family>
std::optional<TFormatViolation> CheckSections(std::string_view index, std::string_view data,
                                              const TSectionPlaces& places,
                                              uint32_t* prefixCounts = nullptr);

struct TExtension;  // Extension.h

// What the check leaves for a reader of a sound file, beside its verdict; each part when given.
struct TFormatScan {
  TFormatSummary* summary = nullptr;
  // TPrefixTable<uint32_t>::kCountSize counts, filled over the IPv4 starts.
  uint32_t* prefix4 = nullptr;
  // TPrefixTable<uint64_t>::kCountSize counts over the IPv6 starts' high halves; untouched
  // for a format 1 file.
  uint32_t* prefix6 = nullptr;
  TExtension* extension = nullptr;  // as CheckExtension leaves it
};

// Every rule; nothing for a sound file, whose counts then go to summary when given.
std::optional<TFormatViolation> CheckFormat(std::string_view file,
                                            TFormatSummary* summary = nullptr);
// The same, leaving scan's parts (on a violation, their contents are unspecified).
std::optional<TFormatViolation> CheckFormat(std::string_view file, const TFormatScan& scan);

}  // namespace geodex::format
