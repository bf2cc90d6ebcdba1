/*
 * Turns the ranges of both families into the bytes of an MMDB file. Building goes in two stages
 * that share one builder. The constructor checks the ranges, cuts them into segments that cover
 * the whole 128-bit space and folds these recursively into a graph of nodes, while the data maps
 * gather in a buffer. Serialising comes second, because a record's number depends on the final
 * node count and the record width on the final data size. The low-level helpers append encoded
 * values to a string, for the data maps and the metadata alike.
 */
#include "builder/MmdbWriter.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "builder/AtomicFile.h"
#include "geodex/Exceptions.h"
#include "geodex/Ipv6Address.h"

namespace geodex::tools {
namespace {

// The data section's types that the file uses (the format's type numbers).
enum TDataType : uint8_t {
  kUtf8String = 2,
  kUint16 = 5,
  kUint32 = 6,
  kMap = 7,
  kUint64 = 9,
  kArray = 11,
};

constexpr std::string_view kMetadataMarker = "\xAB\xCD\xEFMaxMind.com";
// Record values count these bytes too, so the tree's arithmetic and the bytes written must both
// use this constant.
constexpr std::size_t kDataSeparator = 16;  // zero bytes between the tree and the data

constexpr Uint128 kIpv4Last = 0xffffffffu;  // ::/96 ends here
constexpr Uint128 k6to4First = Uint128{0x2002} << 112;
constexpr Uint128 k6to4Last = (Uint128{0x2003} << 112) - 1;

// A piece of the address space and what its records point to.
enum class TKind : uint8_t { kEmpty, kData, kAlias };

// Both bounds are inclusive, so a segment can end at the very top address, which a past-the-end
// bound could not express in 128 bits.
struct TSegment {
  Uint128 first;
  Uint128 last;
  TKind kind;
  uint32_t data;  // the map's index, for kData
};

// A record before the node count is known: a node's index, a map's index or empty.
struct TRecord {
  TKind kind;  // kAlias is not used here: an alias copies the IPv4 subtree's record
  // When set, value is an index into the finished nodes and kind stays kEmpty, so that equal nodes
  // give equal keys.
  bool node;
  uint32_t value;
};

// Writes the control byte, then the extended type byte if there is one, then the size bytes;
// readers expect that order. Types above 7 do not fit the three type bits, which stay zero while a
// second byte holds type - 7: kArray (11) gives 4. Sizes below 29 sit in the low five bits; 29, 30
// and 31 there announce one, two or three more bytes. A size of 300 is written as 30, followed by
// 300 - 285 = 15 in two bytes.
void PutControl(std::string& out, uint8_t type, std::size_t size) {
  const uint8_t typeBits = type <= 7 ? static_cast<uint8_t>(type << 5) : 0;
  if (size < 29) {
    out.push_back(static_cast<char>(typeBits | size));
  } else if (size < 29 + 256) {
    out.push_back(static_cast<char>(typeBits | 29));
  } else if (size < 285 + 65536) {
    out.push_back(static_cast<char>(typeBits | 30));
  } else {
    out.push_back(static_cast<char>(typeBits | 31));
  }
  if (type > 7) out.push_back(static_cast<char>(type - 7));
  auto putBigEndian = [&out](std::size_t value, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
  };
  if (size >= 29 + 256 + 65536) {
    putBigEndian(size - 65821, 3);
  } else if (size >= 29 + 256) {
    putBigEndian(size - 285, 2);
  } else if (size >= 29) {
    putBigEndian(size - 29, 1);
  }
}

void PutString(std::string& out, std::string_view text) {
  PutControl(out, kUtf8String, text.size());
  out.append(text);
}

// Leading zero bytes are dropped and the size tells how many remain: 256 takes the two bytes 01
// 00, and 0 takes none. The limit of 8 in the loop also keeps the shift below 64 bits.
void PutUnsigned(std::string& out, uint8_t type, uint64_t value) {
  int bytes = 0;
  while (bytes < 8 && (value >> (8 * bytes)) != 0) ++bytes;
  PutControl(out, type, static_cast<std::size_t>(bytes));
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
}

std::string CountryMap(TCountryCode code, TMmdbSchema schema) {
  const std::string_view text = CodeView(code);
  std::string out;
  // A map's size counts key and value pairs, so it must match the branches below. For AU, kFlat
  // gives E1, 4C and "country_code", 42 and "AU".
  PutControl(out, kMap, schema == TMmdbSchema::kBoth ? 2 : 1);
  if (schema != TMmdbSchema::kFlat) {
    PutString(out, "country");
    PutControl(out, kMap, 1);
    PutString(out, "iso_code");
    PutString(out, text);
  }
  if (schema != TMmdbSchema::kNested) {
    PutString(out, "country_code");
    PutString(out, text);
  }
  return out;
}

// Comparing each range with the one before it is enough, since that one has already passed. Ranges
// that merely touch are accepted; a shared address is not.
template <class Address>
void CheckOrder(const std::vector<TBasicRange<Address>>& ranges, Address top, const char* family) {
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    if (ranges[i].first > ranges[i].last || ranges[i].last > top ||
        (i > 0 && ranges[i].first <= ranges[i - 1].last)) {
      throw Exception(std::string("MMDB writer: the ") + family + " ranges are not ascending" +
                      " and disjoint at range " + std::to_string(i));
    }
  }
}

class TTreeBuilder {
 public:
  explicit TTreeBuilder(const TMmdbContent& content, TMmdbReport& report);
  std::string Bytes(const TMmdbContent& content, TMmdbReport& report);

 private:
  uint32_t MapIndex(TCountryCode code);
  // IPv6 ranges outside the blocks that IPv4 takes; the parts inside with a country count
  // as unwritable.
  void AddIpv6(const TRange6& range, int64_t& unwritable);
  TRecord Build(Uint128 low, int bits);
  uint64_t Value(const TRecord& record) const;
  // Packs the three fields into separate bits (value below 32, kind from 32, node at 40), so two
  // records have the same key only if they are equal.
  static uint64_t Key(const TRecord& record) {
    return uint64_t{record.node} << 40 | uint64_t{static_cast<uint8_t>(record.kind)} << 32 |
           record.value;
  }

  // Held by reference: the content must outlive the builder.
  const TMmdbContent& FContent;
  std::vector<TSegment> FPieces;
  std::vector<TSegment> FSegments;  // the whole space, ascending, neighbours unequal
  // Index of the segment that Build is at; it only moves forward.
  std::size_t FCursor = 0;
  // Nodes in the order they were finished, children before parents: the root is the last,
  // and numbers run backwards in the file so that it is node 0.
  std::vector<std::pair<TRecord, TRecord>> FNodes;
  // Multiplying only the first key makes the hash depend on which child is left and which is
  // right. A collision costs time but never merges nodes, as the map compares whole pairs.
  struct TPairHash {
    std::size_t operator()(const std::pair<uint64_t, uint64_t>& pair) const noexcept {
      return std::hash<uint64_t>()(pair.first * 0x9E3779B97F4A7C15ull ^ pair.second);
    }
  };
  std::unordered_map<std::pair<uint64_t, uint64_t>, uint32_t, TPairHash> FNodeIndex;
  // The record for ::/96, set once Build has finished that subtree and handed out for each alias
  // after it.
  TRecord FIpv4Record{};
  std::map<TCountryCode, uint32_t> FMapIndex;
  // Offsets count from the start of the data section, indexed by map index.
  std::vector<uint32_t> FMapOffsets;
  std::string FData;
};

// Maps are numbered in the order their codes are first asked for, and the same code gets the same
// index again. The offset has to be taken before the map is appended.
uint32_t TTreeBuilder::MapIndex(TCountryCode code) {
  const auto [found, added] =
      FMapIndex.try_emplace(code, static_cast<uint32_t>(FMapOffsets.size()));
  if (added) {
    FMapOffsets.push_back(static_cast<uint32_t>(FData.size()));
    FData += CountryMap(code, FContent.schema);
  }
  return found->second;
}

// Walks the taken blocks in ascending order, keeping the part before each and moving first past
// it. A range from 2001:: to 2003:: leaves 2001:: up to just before 2002::, and then the single
// address 2003::. It adds one to unwritable however many blocks it meets; gap ranges add neither
// pieces nor counts.
void TTreeBuilder::AddIpv6(const TRange6& range, int64_t& unwritable) {
  const bool country = range.code != FContent.gapCode;
  const std::pair<Uint128, Uint128> taken[] = {
      {0, kIpv4Last}, {kIpv4MappedFirst, kIpv4MappedLast}, {k6to4First, k6to4Last}};
  Uint128 first = range.first;
  bool clipped = false;
  for (const auto& [takenFirst, takenLast] : taken) {
    if (first > range.last) break;
    if (takenLast < first || takenFirst > range.last) continue;
    clipped = true;
    if (first < takenFirst && country) {
      FPieces.push_back({first, takenFirst - 1, TKind::kData, MapIndex(range.code)});
    }
    if (takenLast == ~Uint128{0}) return;
    first = takenLast + 1;
  }
  if (clipped && country) ++unwritable;
  if (first <= range.last && country) {
    FPieces.push_back({first, range.last, TKind::kData, MapIndex(range.code)});
  }
}

TTreeBuilder::TTreeBuilder(const TMmdbContent& content, TMmdbReport& report) : FContent(content) {
  CheckOrder<uint32_t>(content.ipv4, 0xffffffffu, "IPv4");
  CheckOrder<Uint128>(content.ipv6, ~Uint128{0}, "IPv6");
  for (const TRange& range : content.ipv4) {
    if (range.code != content.gapCode) {
      FPieces.push_back({range.first, range.last, TKind::kData, MapIndex(range.code)});
    }
  }
  for (const TRange6& range : content.ipv6) AddIpv6(range, report.unwritableRanges6);
  // The aliases cannot overlap other pieces, because AddIpv6 has cut these blocks out of the IPv6
  // ranges. Sorting by first address alone therefore gives a definite order.
  FPieces.push_back({kIpv4MappedFirst, kIpv4MappedLast, TKind::kAlias, 0});
  FPieces.push_back({k6to4First, k6to4Last, TKind::kAlias, 0});
  std::sort(FPieces.begin(), FPieces.end(),
            [](const TSegment& a, const TSegment& b) { return a.first < b.first; });
  // The whole space: empty segments in the gaps, equal neighbours merged.
  Uint128 next = 0;
  // Needed because next cannot step past the top address: it would wrap to 0, and the closing
  // empty segment would cover the space again.
  bool atTop = false;
  // Merges a segment into the one before it when both give the same answer. The caller fills gaps
  // first, so the last segment stored always touches the new one. A merge may run across the end
  // of ::/96, which Build allows for.
  auto append = [this](const TSegment& segment) {
    if (!FSegments.empty() && segment.kind != TKind::kAlias &&
        FSegments.back().kind == segment.kind && FSegments.back().data == segment.data) {
      FSegments.back().last = segment.last;
    } else {
      FSegments.push_back(segment);
    }
  };
  for (const TSegment& piece : FPieces) {
    if (piece.first > next) append({next, piece.first - 1, TKind::kEmpty, 0});
    append(piece);
    if (piece.last == ~Uint128{0}) {
      atTop = true;
      break;
    }
    next = piece.last + 1;
  }
  if (!atTop) append({next, ~Uint128{0}, TKind::kEmpty, 0});
  FPieces.clear();
  // The root's record is not needed: the root is finished last, so it is the last entry of FNodes.
  Build(0, 128);
  // Counts merged data segments, so one that spans several prefixes counts once, and the aliases
  // add nothing.
  for (const TSegment& segment : FSegments) report.networks += segment.kind == TKind::kData;
}

// The record of the subtree of the 2^bits addresses from low: a leaf where one segment
// covers them all, a node otherwise. ::/96 is always a subtree of its own, so that the
// aliases can point at it.
TRecord TTreeBuilder::Build(Uint128 low, int bits) {
  // The whole space is a case of its own because shifting a 128-bit value by 128 is undefined.
  const Uint128 high = bits == 128 ? ~Uint128{0} : low + ((Uint128{1} << bits) - 1);
  while (FSegments[FCursor].last < low) ++FCursor;
  const TSegment& segment = FSegments[FCursor];
  TRecord record{};
  // The segments leave no gaps and the cursor stands at the first one ending at or after low, so
  // it contains low and only its end needs testing. The second condition forces a split down to
  // ::/96 even if one segment runs past it.
  if (segment.last >= high && !(low == 0 && bits > 32)) {
    // Both aliased blocks lie above ::/96, so its record is ready by now. Under 2002::/16 the
    // subtree hangs 16 bits deep, so the next 32 bits of the address select the IPv4 entry.
    if (segment.kind == TKind::kAlias) return FIpv4Record;
    record = {segment.kind, false, segment.data};
  } else {
    // Left must come before right: the cursor cannot go back, and the aliases rely on the lowest
    // addresses being done first.
    const TRecord left = Build(low, bits - 1);
    const TRecord right = Build(low | (Uint128{1} << (bits - 1)), bits - 1);
    // A subtree equal to one already built is that one: the tree becomes a graph, as
    // MaxMind's own files are, and readers walk it alike.
    const auto [found, added] =
        FNodeIndex.try_emplace({Key(left), Key(right)}, static_cast<uint32_t>(FNodes.size()));
    if (added) FNodes.emplace_back(left, right);
    record = {TKind::kEmpty, true, found->second};
  }
  if (low == 0 && bits == 32) FIpv4Record = record;
  return record;
}

// Valid only when the tree is complete. With 100 nodes, the root at index 99 becomes 0, an empty
// record becomes 100, which readers take as not found, and the map at offset 0 becomes 116.
uint64_t TTreeBuilder::Value(const TRecord& record) const {
  if (record.node) return FNodes.size() - 1 - record.value;
  const uint64_t nodeCount = FNodes.size();
  if (record.kind == TKind::kEmpty) return nodeCount;
  return nodeCount + kDataSeparator + FMapOffsets[record.value];
}

std::string TTreeBuilder::Bytes(const TMmdbContent& content, TMmdbReport& report) {
  const uint64_t nodeCount = FNodes.size();
  // An upper bound on every record value, as each map starts before the end of the data.
  const uint64_t largest = nodeCount + kDataSeparator + FData.size();
  int bits = largest < (uint64_t{1} << 24) ? 24 : largest < (uint64_t{1} << 28) ? 28 : 32;
  // The requested minimum can widen the records but never narrows them.
  if (content.minRecordBits > bits) bits = content.minRecordBits >= 32 ? 32 : 28;
  if (largest >= (uint64_t{1} << 32)) {
    throw Exception("MMDB writer: the tree and data need records wider than 32 bits");
  }
  // Two records of bits / 8 bytes each: 6, 7 or 8 bytes a node.
  const std::size_t nodeBytes = static_cast<std::size_t>(bits) / 4;
  std::string out;
  out.reserve(nodeCount * nodeBytes + kDataSeparator + FData.size() + 512);
  // Runs backwards to match Value, which numbers the last finished node 0.
  for (auto node = FNodes.rbegin(); node != FNodes.rend(); ++node) {
    const auto& [leftRecord, rightRecord] = *node;
    const uint64_t left = Value(leftRecord);
    const uint64_t right = Value(rightRecord);
    auto put = [&out](uint64_t value, int bytes) {
      for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<char>(value >> (8 * i)));
    };
    // The middle byte holds the top four bits of both records, the left one's in its high half.
    // Left 0x1234567 and right 0x89ABCDE are written as 23 45 67 18 9A BC DE.
    if (bits == 28) {
      put(left & 0xffffff, 3);
      out.push_back(static_cast<char>((left >> 24) << 4 | (right >> 24)));
      put(right & 0xffffff, 3);
    } else {
      put(left, bits / 8);
      put(right, bits / 8);
    }
  }
  out.append(kDataSeparator, '\0');
  out += FData;
  out += kMetadataMarker;
  // Must equal the number of pairs written below, or readers misread the metadata.
  PutControl(out, kMap, 9);
  PutString(out, "binary_format_major_version");
  PutUnsigned(out, kUint16, 2);
  PutString(out, "binary_format_minor_version");
  PutUnsigned(out, kUint16, 0);
  PutString(out, "build_epoch");
  // libmaxminddb refuses a build_epoch of 0 (it takes it for none): 1 is the earliest.
  PutUnsigned(out, kUint64, static_cast<uint64_t>(std::max<int64_t>(content.buildEpoch, 1)));
  PutString(out, "database_type");
  PutString(out, content.databaseType);
  PutString(out, "description");
  PutControl(out, kMap, 1);
  PutString(out, "en");
  PutString(out, content.description);
  PutString(out, "ip_version");
  PutUnsigned(out, kUint16, 6);
  PutString(out, "languages");
  PutControl(out, kArray, 1);
  PutString(out, "en");
  PutString(out, "node_count");
  PutUnsigned(out, kUint32, nodeCount);
  PutString(out, "record_size");
  PutUnsigned(out, kUint16, static_cast<uint64_t>(bits));
  report.nodes = static_cast<int64_t>(nodeCount);
  report.recordBits = bits;
  report.maps = static_cast<int64_t>(FMapOffsets.size());
  report.bytes = static_cast<int64_t>(out.size());
  return out;
}

}  // namespace

// Leaves schema untouched when the name is unknown.
bool ParseMmdbSchema(std::string_view name, TMmdbSchema& schema) {
  if (name == "both") {
    schema = TMmdbSchema::kBoth;
  } else if (name == "country.iso_code") {
    schema = TMmdbSchema::kNested;
  } else if (name == "country_code") {
    schema = TMmdbSchema::kFlat;
  } else {
    return false;
  }
  return true;
}

std::string BuildMmdb(const TMmdbContent& content, TMmdbReport& report) {
  // The builder adds to some of the counts, so a reused report has to start from zero.
  report = {};
  TTreeBuilder builder(content, report);
  return builder.Bytes(content, report);
}

TMmdbReport WriteMmdb(std::string_view fileName, const TMmdbContent& content, TEnv& env) {
  TMmdbReport report;
  // The whole file is built in memory first, so ranges that are refused raise before fileName is
  // touched.
  const std::string bytes = BuildMmdb(content, report);
  ReplaceFile(fileName, bytes, nullptr, env);
  return report;
}

}  // namespace geodex::tools
