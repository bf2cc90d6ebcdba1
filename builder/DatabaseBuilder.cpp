#include "builder/DatabaseBuilder.h"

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

struct TSections {
  std::string index;
  std::string data;
  int64_t records = 0;  // terminal included
};

template <class Layout>
TSections LayOut(const TBasicRangeMap<typename Layout::TAddress>& map, int32_t recordsPerBlock) {
  using Address = typename Layout::TAddress;
  struct TRecord {
    Address start;
    TCountryCode code;
  };
  std::vector<TRecord> records;
  records.reserve(map.Ranges().size() + 1);
  for (const auto& range : map.Ranges()) records.push_back({range.first, range.code});
  if (records.size() == 1) records.push_back({map.kTop, records.front().code});
  const int64_t blockRecords = static_cast<int64_t>(records.size()) - 1;  // all but the terminal
  const int64_t blocks = (blockRecords + recordsPerBlock - 1) / recordsPerBlock;
  const int64_t indexSize = blocks * Layout::kEntrySize;
  const int64_t dataSize = blockRecords * Layout::kRecord + Layout::kRecord;
  if (kHeaderSize + indexSize + dataSize > kMaxFileSize) {
    throw Exception("a database of " + std::to_string(records.size()) +
                    " records does not fit the format's 32-bit sizes");
  }
  TSections sections;
  sections.records = static_cast<int64_t>(records.size());
  sections.index.assign(static_cast<std::size_t>(indexSize), '\0');
  sections.data.assign(static_cast<std::size_t>(dataSize), '\0');
  for (int64_t block = 0; block < blocks; ++block) {
    const int64_t first = block * recordsPerBlock;
    const int64_t count = std::min<int64_t>(recordsPerBlock, blockRecords - first);
    char* entry = sections.index.data() + block * Layout::kEntrySize;
    Layout::Write(entry + Layout::kEntryStart, records[static_cast<std::size_t>(first)].start);
    WriteInt32(entry + Layout::kEntryOffset, static_cast<int32_t>(first * Layout::kRecord));
    WriteInt32(entry + Layout::kEntryLength, static_cast<int32_t>(count * Layout::kRecord));
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    char* out = sections.data.data() + i * Layout::kRecord;
    Layout::Write(out + Layout::kRecordStart, records[i].start);
    out[Layout::kRecordCode] = records[i].code[0];
    out[Layout::kRecordCode + 1] = records[i].code[1];
  }
  return sections;
}

std::string Extension(const TSections& ipv6, const std::string& metadata) {
  const int64_t size = kExtensionHeaderSize +
                       static_cast<int64_t>(metadata.size() + ipv6.index.size() + ipv6.data.size());
  if (size > kMaxFileSize)
    throw Exception("the IPv6 sections do not fit the format's 32-bit sizes");
  std::string header(kExtensionHeaderSize, '\0');
  std::copy(kExtensionMarker, kExtensionMarker + kExtensionMarkerSize, header.begin());
  WriteInt32(header.data() + kExtensionVersionOffset, kFormatVersionIpv6);
  WriteInt32(header.data() + kExtensionSizeOffset, static_cast<int32_t>(size));
  WriteInt32(header.data() + kMetadataSizeOffset, static_cast<int32_t>(metadata.size()));
  WriteInt32(header.data() + kIndex6SizeOffset, static_cast<int32_t>(ipv6.index.size()));
  WriteInt32(header.data() + kData6SizeOffset, static_cast<int32_t>(ipv6.data.size()));
  return header + metadata + ipv6.index + ipv6.data;
}

}  // namespace

std::string BuildDatabase(const TDatabaseContent& content, int32_t recordsPerBlock) {
  if (recordsPerBlock < 1) throw Exception("records per block must be 1 or more");
  const TSections ipv4 = LayOut<TIpv4Family>(content.map, recordsPerBlock);
  std::string header(kHeaderSize, '\0');
  WriteInt32(header.data() + kIndexSizeOffset, static_cast<int32_t>(ipv4.index.size()));
  WriteInt32(header.data() + kDataSizeOffset, static_cast<int32_t>(ipv4.data.size()));
  std::string file = header + ipv4.index + ipv4.data;
  if (content.map6 == nullptr) return file;
  const TSections ipv6 = LayOut<TIpv6Family>(*content.map6, recordsPerBlock);
  TMetadata metadata = content.metadata;
  metadata.ranges4 = ipv4.records;
  metadata.ranges6 = ipv6.records;
  const std::string extension = Extension(ipv6, EncodeMetadata(metadata));
  if (static_cast<int64_t>(file.size() + extension.size()) > kMaxFileSize) {
    throw Exception("a database of " + std::to_string(ipv4.records) + " IPv4 and " +
                    std::to_string(ipv6.records) +
                    " IPv6 records does not fit the format's 32-bit sizes");
  }
  return file + extension;
}

TBuildReport WriteDatabase(std::string_view fileName, const TDatabaseContent& content,
                           int32_t recordsPerBlock, TEnv& env) {
  const std::string bytes = BuildDatabase(content, recordsPerBlock);
  ReplaceFile(
      fileName, bytes,
      [&](std::string_view written) {
        const TVerifyResult result = VerifyDatabase(written, &content.map, content.map6);
        if (!result.ok) throw Exception("the written database fails its check: " + result.message);
      },
      env);
  TBuildReport report;
  report.ranges = static_cast<int64_t>(content.map.Ranges().size());
  report.blocks = ReadInt32(bytes.data() + kIndexSizeOffset) / kIndexEntrySize;
  if (content.map6 != nullptr) {
    const int64_t extension = kHeaderSize + ReadInt32(bytes.data() + kIndexSizeOffset) +
                              ReadInt32(bytes.data() + kDataSizeOffset);
    report.ranges6 = static_cast<int64_t>(content.map6->Ranges().size());
    report.blocks6 = ReadInt32(bytes.data() + extension + kIndex6SizeOffset) / kIndex6EntrySize;
  }
  report.bytes = static_cast<int64_t>(bytes.size());
  return report;
}

}  // namespace geodex::tools
