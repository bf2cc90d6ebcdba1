/*
 * Turns a database into the content an MMDB writer takes: metadata from the options and the
 * database, then the ranges, gathered in walk order by the visitor's callbacks.
 */
#include "enrich/MmdbExport.h"

#include "enrich/RangeWalk.h"

namespace geodex::tools {

TMmdbContent MmdbContentOf(const Database& db, const TMmdbExportOptions& options) {
  TMmdbContent content;
  content.gapCode = options.gapCode;
  content.schema = options.schema;
  content.buildEpoch = db.FormatVersion() >= 2 ? db.Metadata().buildTime : options.buildEpoch;
  const std::string_view name = db.FileName();
  // Only the part after the last slash is named: "/data/geo.db" gives "geo.db".
  content.description =
      "Country codes from the geodex database " +
      std::string(name.substr(
          name.find_last_of('/') == std::string_view::npos ? 0 : name.find_last_of('/') + 1));
  auto code = [](CountryCode c) { return TCountryCode{c.bytes[0], c.bytes[1]}; };
  TRangeVisitor visitor;
  visitor.ipv4 = [&](CountryCode c, uint32_t first, uint32_t last) {
    // Ranges with the gap code are added here too; content.gapCode goes along with them.
    content.ipv4.push_back({first, last, code(c)});
  };
  visitor.ipv6 = [&](CountryCode c, Uint128 first, Uint128 last) {
    content.ipv6.push_back({first, last, code(c)});
  };
  visitor.progress = options.progress;
  WalkRanges(db, visitor);
  return content;
}

}  // namespace geodex::tools
