// The MMDB tree walk through libmaxminddb (MmdbSource.h); MmdbTreeAbsent.cpp stands in
// where the library is not installed.
#include <maxminddb.h>

#include <optional>
#include <unordered_map>

#include "builder/MmdbSource.h"
#include "builder/SourceError.h"

namespace geodex::tools {
namespace {

// The shift puts 0x2002 in the top 16 bits of the 128, so this is the first address of 2002::/16.
constexpr Uint128 k6to4Network = Uint128{0x2002} << 112;

// What a data record's entry answers, decoded once per entry.
struct TEntryCode {
  bool coded = false;
  TCountryCode code{};
  bool noCountry = false;
  std::string reason;  // a bad code: not empty
};

// One side of a search node. The meaning of value follows type: it is a node number for
// MMDB_RECORD_TYPE_SEARCH_NODE, while entry counts only for MMDB_RECORD_TYPE_DATA.
struct TRecord {
  uint8_t type;
  uint64_t value;
  MMDB_entry_s entry;
};

// An IPv6 tree is walked twice: first the networks that reach into ::ffff:0:0/96, then the
// rest, so that the rows come in the order they answer (the mapped ones first, ::/96 wins)
// and go on as they are found, none kept. An IPv4 tree is walked once.
enum class TPass { kWhole, kMapped, kUnmapped };

class TTreeWalk {
 public:
  // The options and the database are kept by reference, so both must outlive the walk. Without
  // paths from the options, the nested country/iso_code is tried before the flat country_code.
  TTreeWalk(std::string_view name, const TSourceOptions& options, MMDB_s& db)
      : FName(name), FOptions(options), FDb(db) {
    FBits = db.metadata.ip_version == 6 ? 128 : 32;
    if (options.mmdbPaths.empty()) {
      FPaths = {{"country", "iso_code"}, {"country_code"}};
    } else {
      FPaths = options.mmdbPaths;
    }
  }

  // Hands each row to options.onRow when set, else appends it to rows.
  TSourceCounts Walk(std::vector<TSourceRow>& rows);

 private:
  [[noreturn]] void Fail(const std::string& problem) const {
    throw ESourceError(FName + ": " + problem);
  }
  std::string Network(Uint128 network, int length) const;
  MMDB_search_node_s ReadNode(uint32_t node) const;
  const TEntryCode& Decode(MMDB_entry_s entry, Uint128 network, int length);
  void Emit(const TSourceRow& row);
  void Data(const TRecord& record, Uint128 network, int length);
  // Whether the pass under way leaves out the record of network/length; a network that holds
  // :: and all of ::/96 left out so still gives its IPv4 row.
  bool LeftOut(const TRecord& record, Uint128 network, int length);
  std::optional<std::pair<uint8_t, uint64_t>> Ipv4Record() const;
  // Walks a record, and the subtree below it, of the network prefix/length.
  void Record(const TRecord& record, Uint128 network, int length);
  void Node(uint32_t number, int depth, Uint128 prefix);

  std::string FName;
  const TSourceOptions& FOptions;
  MMDB_s& FDb;
  int FBits = 32;
  std::vector<std::vector<std::string>> FPaths;
  std::unordered_map<uint32_t, TEntryCode> FCodes;  // by entry offset
  std::vector<TSourceRow>* FRows = nullptr;         // without options.onRow
  TPass FPass = TPass::kWhole;
  TSourceCounts FCounts;
  std::optional<std::pair<uint8_t, uint64_t>> FIpv4;  // the record of ::/96
  // Counts arrivals at nodes, not distinct nodes: a shared subtree counts again on each path that
  // leads to it.
  uint64_t FVisits = 0;
  uint64_t FVisitLimit = 0;
};

std::string TTreeWalk::Network(Uint128 network, int length) const {
  if (FBits == 32) {
    return FormatAddress(static_cast<uint32_t>(network)) + "/" + std::to_string(length);
  }
  std::string text = FormatIpv6(network) + "/" + std::to_string(length);
  // In an IPv6 tree, length 120 under ::/96 is shown as an IPv4 /24, with the IPv6 form in
  // brackets.
  if (network >> 32 == 0 && length >= 96) {  // IPv4, as readers look it up
    text = FormatAddress(static_cast<uint32_t>(network)) + "/" + std::to_string(length - 96) +
           " (" + text + ")";
  }
  return text;
}

MMDB_search_node_s TTreeWalk::ReadNode(uint32_t node) const {
  MMDB_search_node_s result;
  const int status = MMDB_read_node(&FDb, node, &result);
  if (status != MMDB_SUCCESS) {
    Fail("search tree node " + std::to_string(node) + ": " + MMDB_strerror(status));
  }
  return result;
}

// The record that stands for ::/96 in an IPv6 tree, where IPv4 lookups go: none when a
// shorter network covers it.
std::optional<std::pair<uint8_t, uint64_t>> TTreeWalk::Ipv4Record() const {
  if (FBits != 128) return std::nullopt;
  uint32_t node = 0;
  // Follows the zero bit 96 times. The left record of the node at depth 95 is the answer, whatever
  // its type; a leaf met earlier means that a shorter network covers ::/96.
  for (int depth = 0; depth < 96; ++depth) {
    const MMDB_search_node_s read = ReadNode(node);
    if (depth == 95) return std::pair{read.left_record_type, read.left_record};
    if (read.left_record_type != MMDB_RECORD_TYPE_SEARCH_NODE) return std::nullopt;
    node = static_cast<uint32_t>(read.left_record);
  }
  return std::nullopt;
}

// An entry shared by many networks is decoded at the first of them. Its reason is kept as well, so
// Data reports a bad entry again for each further network that uses it.
const TEntryCode& TTreeWalk::Decode(MMDB_entry_s entry, Uint128 network, int length) {
  const auto [found, added] = FCodes.try_emplace(entry.offset);
  TEntryCode& code = found->second;
  if (!added) return code;
  for (const std::vector<std::string>& path : FPaths) {
    std::vector<const char*> keys;
    for (const std::string& key : path) keys.push_back(key.c_str());
    // MMDB_aget_value reads keys until a null pointer. The pointers borrow from the strings in
    // FPaths, which do not change during the walk.
    keys.push_back(nullptr);
    MMDB_entry_data_s data;
    const int status = MMDB_aget_value(&entry, &data, keys.data());
    // An absent path lets the next one try. The first path that is present decides, even when its
    // value turns out bad.
    if (status == MMDB_LOOKUP_PATH_DOES_NOT_MATCH_DATA_ERROR ||
        (status == MMDB_SUCCESS && !data.has_data)) {
      continue;
    }
    std::string pathText;
    for (const std::string& key : path) pathText += (pathText.empty() ? "" : "/") + key;
    // An error from the library ends the whole read, while a value of the wrong type or a bad code
    // only sets reason and leaves the choice to Data.
    if (status != MMDB_SUCCESS) {
      Fail("network " + Network(network, length) + ": data at offset " +
           std::to_string(entry.offset) + ": " + MMDB_strerror(status));
    }
    if (data.type != MMDB_DATA_TYPE_UTF8_STRING) {
      code.reason = pathText + " holds no string (data type " + std::to_string(data.type) + ")";
      return code;
    }
    TSourceRow row{};
    const std::string_view text(data.utf8_string, data.data_size);
    if (!ParseCountryCode(text, FOptions.gapCode, row, code.reason)) {
      code.reason = pathText + ": " + code.reason;
      return code;
    }
    code.coded = true;
    code.code = row.code;
    code.noCountry = row.noCountry;
    return code;
  }
  // No path was present: the entry answers the gap code, and coded stays false so that Data counts
  // the network as uncoded.
  code.noCountry = true;
  code.code = FOptions.gapCode;
  return code;
}

void TTreeWalk::Emit(const TSourceRow& row) {
  ++FCounts.used;
  if (row.family == TFamily::kIpv6) ++FCounts.usedIpv6;
  if (FOptions.onRow) {
    FOptions.onRow(row);
  } else {
    FRows->push_back(row);
  }
}

void TTreeWalk::Data(const TRecord& record, Uint128 network, int length) {
  ++FCounts.networks;
  const TEntryCode& code = Decode(record.entry, network, length);
  if (!code.reason.empty()) {
    const std::string message =
        FName + ": network " + Network(network, length) + ": " + code.reason;
    if (!FOptions.skipBadRows) throw ESourceError(message);
    ++FCounts.skipped;
    if (FOptions.onBadRow) FOptions.onBadRow(message);
    return;
  }
  if (!code.coded) ++FCounts.uncoded;
  const int hostBits = FBits - length;
  const Uint128 last = network | (hostBits == 128 ? ~Uint128{0} : (Uint128{1} << hostBits) - 1);
  TSourceRow row{network, last, code.code, code.noCountry, TFamily::kIpv4};
  if (FBits == 32) {
    Emit(row);
    return;
  }
  // IPv4 lives under ::/96; a network that holds all of it answers IPv4 as well, in the pass
  // over the rest (LeftOut).
  if (network >> 32 == 0 && length >= 96) {
    Emit(row);
    return;
  }
  if (network == 0 && FPass != TPass::kMapped) {
    Emit({0, kTopIpv4, code.code, code.noCountry, TFamily::kIpv4});
  }
  row.family = TFamily::kIpv6;
  Emit(row);
}

bool TTreeWalk::LeftOut(const TRecord& record, Uint128 network, int length) {
  if (FPass == TPass::kWhole) return false;
  const int hostBits = FBits - length;
  const Uint128 last = network | (hostBits == 128 ? ~Uint128{0} : (Uint128{1} << hostBits) - 1);
  const bool touchesMapped = network <= kIpv4MappedLast && last >= kIpv4MappedFirst;
  if (FPass == TPass::kMapped) return !touchesMapped;
  // The first pass took this record whole: a network with data that reaches into the block,
  // or a subtree inside it.
  if (!touchesMapped || (record.type == MMDB_RECORD_TYPE_SEARCH_NODE && length < 96)) {
    return false;
  }
  if (record.type == MMDB_RECORD_TYPE_DATA && network == 0) {
    // Checked and counted in the first pass; the code is decoded once.
    const TEntryCode& code = Decode(record.entry, network, length);
    if (code.reason.empty()) Emit({0, kTopIpv4, code.code, code.noCountry, TFamily::kIpv4});
  }
  return true;
}

void TTreeWalk::Record(const TRecord& record, Uint128 network, int length) {
  if (LeftOut(record, network, length)) return;
  const bool aliasPlace = FBits == 128 && ((length == 96 && network == kIpv4MappedFirst) ||
                                           (length == 16 && network == k6to4Network));
  if (aliasPlace && FIpv4 && FIpv4->first == record.type && FIpv4->second == record.value) {
    ++FCounts.aliases;
    return;
  }
  switch (record.type) {
    case MMDB_RECORD_TYPE_SEARCH_NODE:
      if (length == FBits) {
        Fail("network " + Network(network, length) + ": the search tree runs deeper than " +
             std::to_string(FBits) + " bits");
      }
      Node(static_cast<uint32_t>(record.value), length, network);
      return;
    case MMDB_RECORD_TYPE_EMPTY:
      return;
    case MMDB_RECORD_TYPE_DATA:
      Data(record, network, length);
      return;
    default:
      Fail("network " + Network(network, length) + ": record " + std::to_string(record.value) +
           " is no node, no data and not empty");
  }
}

// Reads one node and hands both halves to Record, which calls back here for child nodes. The
// recursion is at most FBits deep, and left before right gives ascending networks.
void TTreeWalk::Node(uint32_t number, int depth, Uint128 prefix) {
  if (++FVisits > FVisitLimit) {
    Fail("the search tree reaches more than " + std::to_string(FVisitLimit) + " nodes of its " +
         std::to_string(FDb.metadata.node_count) + " (its nodes are shared in a lattice)");
  }
  const MMDB_search_node_s node = ReadNode(number);
  const int length = depth + 1;
  Record({node.left_record_type, node.left_record, node.left_record_entry}, prefix, length);
  Record({node.right_record_type, node.right_record, node.right_record_entry},
         prefix | Uint128{1} << (FBits - length), length);
}

TSourceCounts TTreeWalk::Walk(std::vector<TSourceRow>& rows) {
  FIpv4 = Ipv4Record();
  // Writers store equal subtrees once (GeoLite2-Country reaches 1.2 times the nodes it
  // holds, a geodex export about 3 times); a hostile file may share them in a lattice that
  // reaches 2^depth of them. The bound keeps its rows within about 800 MB.
  FVisitLimit = 8 * static_cast<uint64_t>(FDb.metadata.node_count) + (uint64_t{1} << 24);
  FRows = &rows;
  if (FBits == 32) {
    Node(0, 0, 0);
  } else {
    // The mapped networks first, so that ::/96 wins where they overlap.
    for (const TPass pass : {TPass::kMapped, TPass::kUnmapped}) {
      FPass = pass;
      Node(0, 0, 0);
    }
  }
  if (FCounts.used == 0) Fail("no network with data found");
  return FCounts;
}

}  // namespace

bool MmdbSourcesSupported() { return true; }

// Rows are appended after the whole tree has been walked, so a source error leaves the caller's
// rows as they were.
TSourceCounts ReadMmdbFile(std::string_view name, const std::string& path,
                           const TSourceOptions& options, std::vector<TSourceRow>& rows) {
  MMDB_s db;
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &db);
  if (status != MMDB_SUCCESS) {
    throw ESourceError(std::string(name) + ": not a readable MMDB file: " + MMDB_strerror(status));
  }
  // Declared after a successful open, so that a failed one is not closed; from here on the
  // database is closed on return and on a throw alike.
  struct TClose {
    MMDB_s& db;
    ~TClose() { MMDB_close(&db); }
  } close{db};
  // Must precede the walk, which takes any version other than 6 for a 32-bit tree.
  if (db.metadata.ip_version != 4 && db.metadata.ip_version != 6) {
    throw ESourceError(std::string(name) + ": MMDB ip_version " +
                       std::to_string(db.metadata.ip_version) + " is neither 4 nor 6");
  }
  TTreeWalk walk(name, options, db);
  return walk.Walk(rows);
}

}  // namespace geodex::tools
