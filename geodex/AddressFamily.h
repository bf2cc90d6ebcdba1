// The two address families as the format lays out their sections (DatabaseFormat.h): the
// sizes and offsets of an index entry and a range record, how a start address is read and
// shown, and which numbered rules their sections keep. The checker and the verifier are
// written once over a family.
#pragma once

#include <cstdint>
#include <string>

#include "geodex/DatabaseFormat.h"
#include "geodex/Ipv6Address.h"
#include "geodex/StrictAddress.h"

namespace geodex::format {

// The numbers of the rules one family's index and data sections keep.
struct TSectionRules {
  int indexSize;     // a whole, non-zero number of entries
  int entryStart;    // entries ascend, each the start of its block's first record
  int nonEmpty;      // every block holds a record
  int layout;        // blocks back to back, then the terminal record
  int wholeRecords;  // a block length is a whole number of records
  int ascend;        // record starts ascend through the data section
};

struct TIpv4Family {
  using TAddress = uint32_t;
  static constexpr const char* kName = "";  // before "index", "record", ...
  static constexpr int32_t kEntrySize = kIndexEntrySize;
  static constexpr int32_t kEntryStart = kEntryStartOffset;
  static constexpr int32_t kEntryOffset = kEntryBlockOffset;
  static constexpr int32_t kEntryLength = kEntryBlockLength;
  static constexpr int32_t kRecord = kRecordSize;
  static constexpr int32_t kRecordStart = kRecordStartOffset;
  static constexpr int32_t kRecordCode = kRecordCodeOffset;
  static constexpr TAddress kTop = 0xffffffffu;
  static constexpr TSectionRules kRules{2, 3, 4, 6, 6, 5};
  static TAddress Read(const char* bytes) noexcept { return ReadAddress(bytes); }
  static std::string Format(TAddress address) { return FormatAddress(address); }
};

struct TIpv6Family {
  using TAddress = Uint128;
  static constexpr const char* kName = "IPv6 ";
  static constexpr int32_t kEntrySize = kIndex6EntrySize;
  static constexpr int32_t kEntryStart = kEntry6StartOffset;
  static constexpr int32_t kEntryOffset = kEntry6BlockOffset;
  static constexpr int32_t kEntryLength = kEntry6BlockLength;
  static constexpr int32_t kRecord = kRecord6Size;
  static constexpr int32_t kRecordStart = kRecord6StartOffset;
  static constexpr int32_t kRecordCode = kRecord6CodeOffset;
  static constexpr TAddress kTop = kIpv6Top;
  static constexpr TSectionRules kRules{10, 11, 12, 13, 12, 14};
  static TAddress Read(const char* bytes) noexcept { return ReadIpv6(bytes); }
  static std::string Format(TAddress address) { return FormatIpv6(address); }
};

}  // namespace geodex::format
