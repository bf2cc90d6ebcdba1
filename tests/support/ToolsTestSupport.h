// Helpers of the tool tests: source rows in short form, a naive model of what a source table
// answers, and random source tables.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "builder/RangeMap.h"
#include "builder/SourceTable.h"
#include "support/TestDatabase.h"

namespace geodex::tools::testing {

constexpr uint32_t kTop = 0xffffffffu;

using geodex::testing::Ip;

inline TSourceRow Row(uint32_t first, uint32_t last, const char* code) {
  return TSourceRow{first, last, MakeCode(code), false};
}

inline TSourceRow NoCountryRow(uint32_t first, uint32_t last) {
  return TSourceRow{first, last, {'-', '-'}, true};
}

// The answer for one address straight from the rows: the last row that covers it.
inline std::string NaiveCode(const std::vector<TSourceRow>& rows, uint32_t address,
                             const std::string& gapCode = "--") {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (row->first <= address && address <= row->last) {
      return row->noCountry ? gapCode : std::string(CodeView(row->code));
    }
  }
  return gapCode;
}

// Rows crowded into a few narrow windows (so that they overlap, nest and touch), now and then
// reaching 0.0.0.0 or 255.255.255.255, with codes from a small alphabet.
inline std::vector<TSourceRow> RandomRows(std::mt19937& random, int count) {
  static const char* const kCodes[] = {"AA", "BB", "CC", "DD"};
  const uint32_t windows[] = {0, Ip(10, 0, 0, 0), Ip(200, 1, 2, 0), kTop - 300};
  std::vector<TSourceRow> rows;
  for (int i = 0; i < count; ++i) {
    const uint32_t base = windows[random() % 4];
    const uint32_t first = base + static_cast<uint32_t>(random() % 300);
    const uint32_t length = static_cast<uint32_t>(random() % 40);
    const uint32_t last = first > kTop - length ? kTop : first + length;
    if (random() % 10 == 0) {
      rows.push_back(NoCountryRow(first, last));
    } else {
      rows.push_back(Row(first, last, kCodes[random() % 4]));
    }
  }
  return rows;
}

// Every address where an answer may change, and its neighbours.
inline std::vector<uint32_t> EdgeAddresses(const std::vector<TSourceRow>& rows) {
  std::vector<uint32_t> addresses = {0, 1, kTop - 1, kTop};
  for (const TSourceRow& row : rows) {
    for (const auto a : {static_cast<uint32_t>(row.first), static_cast<uint32_t>(row.last)}) {
      addresses.push_back(a);
      if (a > 0) addresses.push_back(a - 1);
      if (a < kTop) addresses.push_back(a + 1);
    }
  }
  return addresses;
}

// The same for IPv6: rows crowded near ::, around and inside ::ffff:0:0/96 and near the top.
inline TRow6 Row6(Uint128 first, Uint128 last, const char* code) {
  return TRow6{first, last, MakeCode(code), false};
}

inline std::string NaiveCode6(const std::vector<TRow6>& rows, Uint128 address,
                              const std::string& gapCode = "--") {
  for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
    if (row->first <= address && address <= row->last) {
      return row->noCountry ? gapCode : std::string(CodeView(row->code));
    }
  }
  return gapCode;
}

inline std::vector<TRow6> RandomRows6(std::mt19937& random, int count) {
  static const char* const kCodes[] = {"AA", "BB", "CC", "DD"};
  const Uint128 windows[] = {0, kIpv4MappedFirst - 150, kIpv4MappedLast - 150,
                             Uint128{0x20010db8u} << 96, kIpv6Top - 300};
  std::vector<TRow6> rows;
  for (int i = 0; i < count; ++i) {
    const Uint128 first = windows[random() % 5] + random() % 300;
    const Uint128 length = random() % 40;
    const Uint128 last = first > kIpv6Top - length ? kIpv6Top : first + length;
    rows.push_back(TRow6{first, last, MakeCode(kCodes[random() % 4]), random() % 10 == 0});
  }
  return rows;
}

inline std::vector<Uint128> EdgeAddresses6(const std::vector<TRow6>& rows) {
  std::vector<Uint128> addresses = {0, 1, kIpv6Top - 1, kIpv6Top};
  for (const TRow6& row : rows) {
    for (Uint128 a : {row.first, row.last}) {
      addresses.push_back(a);
      if (a > 0) addresses.push_back(a - 1);
      if (a < kIpv6Top) addresses.push_back(a + 1);
    }
  }
  return addresses;
}

}  // namespace geodex::tools::testing
