/*
 * Turns range maps into the bytes of a database file and puts them over a target. BuildDatabase
 * measures the families before it allocates, so the limits are checked in 64 bits and the later
 * narrowing to 32-bit fields loses nothing; it then fills the sections at the offsets those
 * measurements gave. WriteDatabase hands the result to ReplaceFile with a check against the same
 * maps, and draws its report from the maps and the finished bytes. Measure and LayOut must get the
 * same map and block size, or the sections would not match their room.
 */
#include "builder/DatabaseBuilder.h"

#include <algorithm>
#include <limits>

#include "builder/AtomicFile.h"
#include "builder/Verifier.h"
#include "geodex/AddressFamily.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"
#include "geodex/FormatCheck.h"

namespace geodex::tools {
namespace {

using namespace geodex::format;

// One family's sections: how many records (the terminal included) and blocks, and their sizes.
struct TSections {
  int64_t records = 0;
  int64_t blocks = 0;
  // Both sizes are in bytes; dataSize includes the terminal record, which no index entry covers.
  int64_t indexSize = 0;
  int64_t dataSize = 0;
};

// A map of a single range gets a second record at the top with the same code.
template <class Address>
int64_t RecordCount(const TBasicRangeMap<Address>& map) {
  return std::max<int64_t>(static_cast<int64_t>(map.Size()), 2);
}

template <class Layout>
TSections Measure(const TBasicRangeMap<typename Layout::TAddress>& map, int32_t recordsPerBlock) {
  TSections sections;
  sections.records = RecordCount(map);
  const int64_t blockRecords = sections.records - 1;  // all but the terminal
  // Rounds up, so a partly filled last block counts: 10 records at 4 per block leave 9 block
  // records, (9 + 3) / 4 = 3 blocks. RecordCount gives at least 2 records, so there is at least
  // one block.
  sections.blocks = (blockRecords + recordsPerBlock - 1) / recordsPerBlock;
  sections.indexSize = sections.blocks * Layout::kEntrySize;
  sections.dataSize = blockRecords * Layout::kRecord + Layout::kRecord;
  if (kHeaderSize + sections.indexSize + sections.dataSize > kMaxFileSize) {
    throw Exception("a database of " + std::to_string(sections.records) +
                    " records does not fit the format's 32-bit sizes");
  }
  return sections;
}

// The index and data sections, written where they go in the file, straight from the ranges.
template <class Layout>
void LayOut(const TBasicRangeMap<typename Layout::TAddress>& map, int32_t recordsPerBlock,
            const TSections& sections, char* index, char* data) {
  using Address = typename Layout::TAddress;
  // Past the map's end lies just the added second record of a single-range map, which starts at
  // the top address.
  const auto start = [&](int64_t record) {
    const auto at = static_cast<std::size_t>(record);
    return at < map.Size() ? map.First(at) : map.kTop;
  };
  const int64_t blockRecords = sections.records - 1;
  for (int64_t block = 0; block < sections.blocks; ++block) {
    const int64_t first = block * recordsPerBlock;
    // The last block takes what is left: with 9 block records at 4 per block, block 2 starts at
    // record 8 and holds 1.
    const int64_t count = std::min<int64_t>(recordsPerBlock, blockRecords - first);
    char* entry = index + block * Layout::kEntrySize;
    Layout::Write(entry + Layout::kEntryStart, start(first));
    // Offset and length are in bytes, the offset counted from the start of the data section, not
    // of the file.
    WriteInt32(entry + Layout::kEntryOffset, static_cast<int32_t>(first * Layout::kRecord));
    WriteInt32(entry + Layout::kEntryLength, static_cast<int32_t>(count * Layout::kRecord));
  }
  // Runs over all records, the terminal included, which therefore lies directly after the last
  // block.
  for (int64_t record = 0; record < sections.records; ++record) {
    const auto at = static_cast<std::size_t>(record);
    // The added record repeats the code of range 0, so the top address answers as the rest of the
    // single range does.
    const TCountryCode code = map.Code(at < map.Size() ? at : 0);
    char* out = data + record * Layout::kRecord;
    Layout::Write(out + Layout::kRecordStart, static_cast<Address>(start(record)));
    out[Layout::kRecordCode] = code[0];
    out[Layout::kRecordCode + 1] = code[1];
  }
}

}  // namespace

// The file is sized first and written once in place, so that a build holds no second copy of
// it while it is made.
std::string BuildDatabase(const TDatabaseContent& content, int32_t recordsPerBlock) {
  // Measure divides by this value, so it has to be checked first.
  if (recordsPerBlock < 1) throw Exception("records per block must be 1 or more");
  const TSections ipv4 = Measure<TIpv4Family>(content.map, recordsPerBlock);
  const int64_t ipv4Size = kHeaderSize + ipv4.indexSize + ipv4.dataSize;
  TSections ipv6;
  std::string metadata;
  int64_t extensionSize = 0;
  if (content.map6 != nullptr) {
    ipv6 = Measure<TIpv6Family>(*content.map6, recordsPerBlock);
    TMetadata values = content.metadata;
    // These are record counts, not map sizes: a map of one range is entered as 2. They go in
    // before encoding, since the encoded length is part of the extension's size.
    values.ranges4 = ipv4.records;
    values.ranges6 = ipv6.records;
    metadata = EncodeMetadata(values);
    extensionSize = kExtensionHeaderSize + static_cast<int64_t>(metadata.size()) + ipv6.indexSize +
                    ipv6.dataSize;
    if (extensionSize > kMaxFileSize)
      throw Exception("the IPv6 sections do not fit the format's 32-bit sizes");
    // The parts may fit one by one and still be too large together.
    if (ipv4Size + extensionSize > kMaxFileSize) {
      throw Exception("a database of " + std::to_string(ipv4.records) + " IPv4 and " +
                      std::to_string(ipv6.records) +
                      " IPv6 records does not fit the format's 32-bit sizes");
    }
  }
  // Zero-filled, so a byte that nothing below writes has a fixed value and equal input gives equal
  // files.
  std::string file(static_cast<std::size_t>(ipv4Size + extensionSize), '\0');
  char* out = file.data();
  WriteInt32(out + kIndexSizeOffset, static_cast<int32_t>(ipv4.indexSize));
  WriteInt32(out + kDataSizeOffset, static_cast<int32_t>(ipv4.dataSize));
  LayOut<TIpv4Family>(content.map, recordsPerBlock, ipv4, out + kHeaderSize,
                      out + kHeaderSize + ipv4.indexSize);
  if (content.map6 == nullptr) return file;
  char* extension = out + ipv4Size;
  std::copy(kExtensionMarker, kExtensionMarker + kExtensionMarkerSize, extension);
  WriteInt32(extension + kExtensionVersionOffset, kFormatVersionIpv6);
  WriteInt32(extension + kExtensionSizeOffset, static_cast<int32_t>(extensionSize));
  WriteInt32(extension + kMetadataSizeOffset, static_cast<int32_t>(metadata.size()));
  WriteInt32(extension + kIndex6SizeOffset, static_cast<int32_t>(ipv6.indexSize));
  WriteInt32(extension + kData6SizeOffset, static_cast<int32_t>(ipv6.dataSize));
  // The copy returns the end of the metadata, which is where the IPv6 index begins; its data
  // follows directly.
  char* index6 = std::copy(metadata.begin(), metadata.end(), extension + kExtensionHeaderSize);
  LayOut<TIpv6Family>(*content.map6, recordsPerBlock, ipv6, index6, index6 + ipv6.indexSize);
  return file;
}

TBuildReport WriteDatabase(std::string_view fileName, const TDatabaseContent& content,
                           int32_t recordsPerBlock, TEnv& env) {
  const std::string bytes = BuildDatabase(content, recordsPerBlock);
  ReplaceFile(
      fileName, bytes,
      [&](std::string_view written) {
        // Runs before the rename, so raising here leaves the old target in place.
        const TVerifyResult result = VerifyDatabase(written, &content.map, content.map6);
        if (!result.ok) throw Exception("the written database fails its check: " + result.message);
      },
      env);
  TBuildReport report;
  // Counts the map's ranges, so a single-range map reports 1 here although the file holds 2
  // records.
  report.ranges = static_cast<int64_t>(content.map.Size());
  report.blocks = ReadInt32(bytes.data() + kIndexSizeOffset) / kIndexEntrySize;
  if (content.map6 != nullptr) {
    // The extension starts where the IPv4 data ends; its offset is worked out again from the
    // header's two sizes.
    const int64_t extension = kHeaderSize + ReadInt32(bytes.data() + kIndexSizeOffset) +
                              ReadInt32(bytes.data() + kDataSizeOffset);
    report.ranges6 = static_cast<int64_t>(content.map6->Size());
    report.blocks6 = ReadInt32(bytes.data() + extension + kIndex6SizeOffset) / kIndex6EntrySize;
  }
  report.bytes = static_cast<int64_t>(bytes.size());
  return report;
}

}  // namespace geodex::tools
