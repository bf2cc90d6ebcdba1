/*
 * Resolves the numeric location ids of Blocks rows to country codes through a table read
 * beforehand from the Locations files. SplitOffLocations sorts the sources by their header, builds
 * that table and leaves it in the options. The constructor fills the table completely or raises,
 * and CodeOf afterwards only reads it, one row at a time. A location without a country is kept as
 * an entry of its own, so that it can be told from an unknown id.
 */
#include "builder/GeoLite2Locations.h"

#include <charconv>
#include <memory>

#include "builder/SourceError.h"
#include "builder/SourceLines.h"
#include "geodex/Quote.h"

namespace geodex::tools {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kBlocksHeader = "network,geoname_id,registered_country_geoname_id";
constexpr std::string_view kLocationsHeader = "geoname_id,locale_code,continent_code";

std::string_view WithoutMark(std::string_view line) {
  // substr stops at the end of the line, so a line shorter than the mark simply compares unequal.
  if (line.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    line.remove_prefix(kByteOrderMark.size());
  }
  return line;
}

// The whole text must be digits: "12a" stops early and fails, as do a sign, a leading space and a
// value above 4294967295. On failure id is not to be used, since "12a" has already set it to 12.
bool ParseGeonameId(std::string_view text, uint32_t& id) {
  if (text.empty()) return false;
  const auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), id);
  return failure == std::errc() && end == text.data() + text.size();
}

}  // namespace

bool IsBlocksHeader(std::string_view line) {
  return WithoutMark(line).substr(0, kBlocksHeader.size()) == kBlocksHeader;
}

bool IsLocationsHeader(std::string_view line) {
  return WithoutMark(line).substr(0, kLocationsHeader.size()) == kLocationsHeader;
}

TGeonameTable::TGeonameTable(const std::vector<std::string>& fileNames,
                             const TSourceOptions& options) {
  TEnv& env = options.env != nullptr ? *options.env : TEnv::Default();
  for (const std::string& fileName : fileNames) {
    TSourceLines lines(fileName, env);
    FNames += (FNames.empty() ? "" : ", ") + lines.Name();
    std::string_view line;
    bool tooLong = false;
    int64_t number = 0;
    std::size_t idColumn = 0;
    std::size_t codeColumn = 0;
    std::vector<std::string> fields;
    std::string reason;
    // Captures number by reference, so each message carries the line being read at that moment.
    auto fail = [&](const std::string& problem) {
      throw ESourceError(lines.Name() + ":" + std::to_string(number) + ": " + problem);
    };
    while (lines.Next(line, tooLong)) {
      ++number;
      if (tooLong) fail("line longer than " + std::to_string(kMaxSourceLine) + " bytes");
      // The mark has to go before the split, or it would become part of the first field's name.
      if (number == 1) line = WithoutMark(line);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      // Skipped lines have already been counted, so later messages still give the right line.
      if (line.empty()) continue;
      fields.clear();
      if (!SplitQuoted(line, fields, reason)) fail(reason);
      if (number == 1) {
        if (!IsLocationsHeader(line)) fail("not a GeoLite2 Locations header");
        // fields.size() stands for "not found", as no real column has that index.
        codeColumn = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (fields[i] == "country_iso_code") codeColumn = i;
        }
        if (codeColumn == fields.size()) fail("the header names no country_iso_code field");
        continue;
      }
      // The id is in column 0, as the header check demands, so this one test covers both columns.
      // With the code in column 4, a row needs at least 5 fields.
      if (fields.size() <= codeColumn) {
        fail("missing fields: " + std::to_string(codeColumn + 1) + " expected, " +
             std::to_string(fields.size()) + " found");
      }
      uint32_t id = 0;
      if (!ParseGeonameId(fields[idColumn], id)) {
        fail("field 1 (geoname_id) " + QuoteField(fields[idColumn]) + " is not a number");
      }
      // The dashes are only a filler: CodeOf puts the gap code in their place whenever country is
      // false.
      TLocation location{{'-', '-'}, false};
      if (!fields[codeColumn].empty()) {
        TSourceRow row{};
        if (!ParseCountryCode(fields[codeColumn], options.gapCode, row, reason)) {
          fail("field " + std::to_string(codeColumn + 1) + " (country_iso_code): " + reason);
        }
        // A code that the parser marks as "no country" is stored like an empty field.
        location = {row.code, !row.noCountry};
      }
      FCodes[id] = location;
    }
    if (number == 0) throw ESourceError(lines.Name() + ": an empty Locations file");
  }
}

bool TGeonameTable::CodeOf(const std::vector<std::string>& fields, TCountryCode gapCode,
                           TSourceRow& row, std::string& reason) const {
  if (fields.size() < 3) {
    reason = "missing fields: 3 expected (network,geoname_id,registered_country_geoname_id), " +
             std::to_string(fields.size()) + " found";
    return false;
  }
  static constexpr std::string_view kNames[] = {"geoname_id", "registered_country_geoname_id"};
  for (std::size_t field = 1; field <= 2; ++field) {
    const std::string& text = fields[field];
    if (text.empty()) continue;
    uint32_t id = 0;
    const std::string name =
        "field " + std::to_string(field + 1) + " (" + std::string(kNames[field - 1]) + ") ";
    if (!ParseGeonameId(text, id)) {
      reason = name + QuoteField(text) + " is not a number";
      return false;
    }
    const auto found = FCodes.find(id);
    if (found == FCodes.end()) {
      reason = name + QuoteField(text) + " is not in the Locations file " + FNames;
      return false;
    }
    row.code = found->second.country ? found->second.code : gapCode;
    row.noCountry = !found->second.country;
    return true;
  }
  row.code = gapCode;
  row.noCountry = true;
  return true;
}

std::vector<std::string> SplitOffLocations(const std::vector<std::string>& fileNames,
                                           TSourceOptions& options) {
  TEnv& env = options.env != nullptr ? *options.env : TEnv::Default();
  // Files named in the options come first and those found among the sources after them, so the
  // found ones win for an id that both hold.
  std::vector<std::string> locations = options.locationFiles;
  std::vector<std::string> tables;
  for (const std::string& name : fileNames) {
    bool isLocations = false;
    // Only a regular file is looked into twice: a pipe's bytes would be gone.
    if (name != "-" && env.Status(name, true).kind == TFileKind::kRegular) {
      TSourceLines lines(name, env);
      // Enough bytes for the header with a mark before it; without a mark the extra bytes are
      // ignored by the prefix test.
      const std::string_view head = lines.Head(kLocationsHeader.size() + kByteOrderMark.size());
      isLocations = IsLocationsHeader(head);
    }
    (isLocations ? locations : tables).push_back(name);
  }
  // Without any Locations file, options.locations stays as the caller set it.
  if (!locations.empty()) options.locations = std::make_shared<TGeonameTable>(locations, options);
  if (tables.empty()) throw ESourceError("the sources are all Locations files: no Blocks file");
  return tables;
}

}  // namespace geodex::tools
