/*
 * Checks and decodes whatever follows the IPv4 data of a database file, and encodes the metadata
 * part for writing. CheckExtension drives the reading: the header first, then the metadata, the
 * IPv6 sections, and last the range counts, returning at the first violation. The order matters,
 * because the header check proves that the declared sizes end exactly at the file's end, and the
 * later slices and reads rely on that. LocateExtension runs the same path again to get at the
 * views. EncodeMetadata writes the layout that ReadMetadata takes apart, so the two must change
 * together.
 */
#include "geodex/Extension.h"

#include <cstring>
#include <limits>

#include "geodex/AddressFamily.h"
#include "geodex/DatabaseFormat.h"

namespace geodex::format {
namespace {

std::optional<TFormatViolation> Fail(int rule, int64_t offset, std::string what) {
  return TFormatViolation{rule, offset, std::move(what)};
}

// The metadata at file offset base, metadataSize bytes (rule 9, but for the range counts).
std::optional<TFormatViolation> ReadMetadata(std::string_view bytes, int64_t base,
                                             TMetadata& metadata) {
  const int64_t size = static_cast<int64_t>(bytes.size());
  if (size < kMetaFixedSize) {
    return Fail(9, base,
                "metadata of " + std::to_string(size) + " bytes, fewer than its fixed " +
                    std::to_string(kMetaFixedSize));
  }
  // From here the fixed 44 bytes are known to be present, so they are read without further length
  // checks. The build time may have any value; a negative one is a time before 1970.
  const char* at = bytes.data();
  metadata.buildTime = ReadInt64(at + kMetaBuildTimeOffset);
  const struct {
    int64_t* field;
    int32_t offset;
    const char* name;
  } counts[] = {{&metadata.rows4, kMetaRows4Offset, "IPv4 rows"},
                {&metadata.rows6, kMetaRows6Offset, "IPv6 rows"},
                {&metadata.ranges4, kMetaRanges4Offset, "IPv4 ranges"},
                {&metadata.ranges6, kMetaRanges6Offset, "IPv6 ranges"}};
  for (const auto& count : counts) {
    *count.field = ReadInt64(at + count.offset);
    // The field is stored before it is tested, so after a violation metadata is partly filled and
    // must not be used.
    if (*count.field < 0) {
      return Fail(9, base + count.offset,
                  std::string("metadata: ") + count.name + " " + std::to_string(*count.field) +
                      " is negative");
    }
  }
  const int32_t sources = ReadInt32(at + kMetaSourceCountOffset);
  if (sources < 0) {
    return Fail(9, base + kMetaSourceCountOffset,
                "metadata: source count " + std::to_string(sources) + " is negative");
  }
  // The source count is not trusted for reserving memory: each source needs at least 12 bytes, so
  // a count that is too large ends at the first source that does not fit. With 44 bytes of
  // metadata and a count of 1, source 0 finds 0 bytes left and is refused.
  int64_t position = kMetaFixedSize;
  for (int32_t s = 0; s < sources; ++s) {
    const std::string name = "metadata: source " + std::to_string(s);
    if (size - position < kMetaSourceSizeSize + kMetaSourceNameLength) {
      return Fail(9, base + position, name + " runs past the metadata size");
    }
    TSourceFileInfo source;
    source.size = ReadInt64(at + position);
    if (source.size < 0) {
      return Fail(9, base + position,
                  name + ": size " + std::to_string(source.size) + " is negative");
    }
    position += kMetaSourceSizeSize;
    const int32_t length = ReadInt32(at + position);
    // position stands at the length field here, hence the 4 bytes taken off. In 60 bytes of
    // metadata the first source has its size at 44 and its length at 52, which leaves 60 - 52 - 4
    // = 4 bytes for the name. The check at the top of the loop keeps this difference from going
    // below 0.
    if (length < 0 || length > size - position - kMetaSourceNameLength) {
      return Fail(
          9, base + position,
          name + ": name length " + std::to_string(length) + " does not fit the metadata size");
    }
    position += kMetaSourceNameLength;
    source.name.assign(at + position, static_cast<std::size_t>(length));
    position += length;
    metadata.sources.push_back(std::move(source));
  }
  // The loop never moves position beyond size, so a difference here means bytes left over after
  // the last source.
  if (position != size) {
    return Fail(9, base + position,
                "metadata: " + std::to_string(size - position) +
                    " bytes after the last source, within the metadata size");
  }
  return std::nullopt;
}

}  // namespace

std::optional<TFormatViolation> CheckExtensionHeader(std::string_view header, int64_t base,
                                                     int64_t fileSize) {
  // The test uses the file's size, not header.size(): the caller must pass at least 28 bytes
  // whenever the file holds that many after base. A longer header is fine, as only its first 28
  // bytes are read.
  if (fileSize - base < kExtensionHeaderSize) {
    return Fail(7, base,
                std::to_string(fileSize - base) +
                    " bytes after the IPv4 data, fewer than the extension's " +
                    std::to_string(kExtensionHeaderSize) + "-byte header");
  }
  if (std::memcmp(header.data(), kExtensionMarker, kExtensionMarkerSize) != 0) {
    return Fail(7, base, "the bytes after the IPv4 data are not an extension marker");
  }
  const int32_t version = ReadInt32(header.data() + kExtensionVersionOffset);
  if (version != kFormatVersionIpv6) {
    return Fail(7, base + kExtensionVersionOffset,
                "format version " + std::to_string(version) + ", this reader knows " +
                    std::to_string(kFormatVersionIpv6));
  }
  const struct {
    int32_t offset;
    const char* name;
  } sizes[] = {{kExtensionSizeOffset, "extension size"},
               {kMetadataSizeOffset, "metadata size"},
               {kIndex6SizeOffset, "IPv6 index size"},
               {kData6SizeOffset, "IPv6 data size"}};
  // Negative sizes are refused before the sum, where one could cancel out another and still match
  // the extension size.
  for (const auto& field : sizes) {
    const int32_t value = ReadInt32(header.data() + field.offset);
    if (value < 0) {
      return Fail(8, base + field.offset,
                  std::string(field.name) + " " + std::to_string(value) + " is negative");
    }
  }
  const int64_t extensionSize = ReadInt32(header.data() + kExtensionSizeOffset);
  // Summed in 64 bits: each size may be near 2^31.
  const int64_t parts =
      int64_t{kExtensionHeaderSize} + ReadInt32(header.data() + kMetadataSizeOffset) +
      ReadInt32(header.data() + kIndex6SizeOffset) + ReadInt32(header.data() + kData6SizeOffset);
  if (extensionSize != parts) {
    return Fail(8, base + kExtensionSizeOffset,
                "extension size " + std::to_string(extensionSize) + ", its parts add up to " +
                    std::to_string(parts));
  }
  if (base + extensionSize > std::numeric_limits<int32_t>::max()) {
    return Fail(8, base + kExtensionSizeOffset,
                "the file of " + std::to_string(base + extensionSize) +
                    " bytes does not fit a signed 32-bit size");
  }
  // The offset reported is where the shorter of the two ends: an extension ending at 210 in a file
  // of 200 bytes gives 200, and so does one ending at 200 in a file of 210.
  if (base + extensionSize != fileSize) {
    return Fail(8, std::min(fileSize, base + extensionSize),
                "the extension ends at " + std::to_string(base + extensionSize) + ", the file at " +
                    std::to_string(fileSize));
  }
  return std::nullopt;
}

// ipv4End must not lie beyond the end of file, or substr throws. extension is reset first, so
// nothing from an earlier call survives.
std::optional<TFormatViolation> CheckExtension(std::string_view file, int64_t ipv4End,
                                               int64_t ipv4Records, TExtension& extension,
                                               uint32_t* prefix6) {
  extension = TExtension();
  const int64_t fileSize = static_cast<int64_t>(file.size());
  // Nothing after the IPv4 data is a valid format 1 file: success, with present left false and
  // prefix6 untouched.
  if (fileSize == ipv4End) return std::nullopt;
  const int64_t base = ipv4End;
  const std::string_view header = file.substr(static_cast<std::size_t>(base));
  if (auto violation = CheckExtensionHeader(header, base, fileSize)) return violation;
  const int64_t metadataSize = ReadInt32(header.data() + kMetadataSizeOffset);
  const int64_t index6Size = ReadInt32(header.data() + kIndex6SizeOffset);
  const int64_t data6Size = ReadInt32(header.data() + kData6SizeOffset);
  const int64_t metadataBase = base + kExtensionHeaderSize;
  const int64_t indexBase = metadataBase + metadataSize;
  const int64_t dataBase = indexBase + index6Size;
  const auto part = [&](int64_t from, int64_t size) {
    return file.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(size));
  };
  if (auto violation =
          ReadMetadata(part(metadataBase, metadataSize), metadataBase, extension.metadata)) {
    return violation;
  }
  const std::string_view index6 = part(indexBase, index6Size);
  const std::string_view data6 = part(dataBase, data6Size);
  if (auto violation = CheckSections<TIpv6Family>(
          index6, data6, TSectionPlaces{indexBase, dataBase, indexBase, dataBase}, prefix6)) {
    return violation;
  }
  const TMetadata& metadata = extension.metadata;
  // The counts are compared only after the IPv6 sections pass, so a broken section is reported
  // ahead of a wrong count. Terminal records count too: 36 bytes of IPv6 data are 2 ranges.
  if (metadata.ranges4 != ipv4Records) {
    return Fail(9, metadataBase + kMetaRanges4Offset,
                "metadata: IPv4 ranges " + std::to_string(metadata.ranges4) + ", the file holds " +
                    std::to_string(ipv4Records));
  }
  if (metadata.ranges6 != data6Size / kRecord6Size) {
    return Fail(9, metadataBase + kMetaRanges6Offset,
                "metadata: IPv6 ranges " + std::to_string(metadata.ranges6) + ", the file holds " +
                    std::to_string(data6Size / kRecord6Size));
  }
  // Set only once every check has passed, so present vouches for the fields below. The views
  // borrow the bytes behind file, which must outlive them.
  extension.present = true;
  extension.offset = base;
  extension.index6 = index6;
  extension.data6 = data6;
  extension.data6Offset = dataBase;
  return std::nullopt;
}

// Repeats the whole extension check rather than only computing offsets. The returned violation is
// dropped, which relies on the caller having checked the file before.
TExtension LocateExtension(std::string_view checkedFile) {
  const int32_t dataSize = ReadInt32(checkedFile.data() + kDataSizeOffset);
  const int64_t ipv4End =
      int64_t{kHeaderSize} + ReadInt32(checkedFile.data() + kIndexSizeOffset) + dataSize;
  TExtension extension;
  CheckExtension(checkedFile, ipv4End, dataSize / kRecordSize, extension);
  return extension;
}

std::string EncodeMetadata(const TMetadata& metadata) {
  std::string bytes(kMetaFixedSize, '\0');
  WriteInt64(bytes.data() + kMetaBuildTimeOffset, metadata.buildTime);
  WriteInt64(bytes.data() + kMetaRows4Offset, metadata.rows4);
  WriteInt64(bytes.data() + kMetaRows6Offset, metadata.rows6);
  WriteInt64(bytes.data() + kMetaRanges4Offset, metadata.ranges4);
  WriteInt64(bytes.data() + kMetaRanges6Offset, metadata.ranges6);
  WriteInt32(bytes.data() + kMetaSourceCountOffset, static_cast<int32_t>(metadata.sources.size()));
  // Each source adds 12 fixed bytes and its name, with no terminator or padding: one source with a
  // 5-byte name makes 44 + 12 + 5 = 61 bytes.
  for (const TSourceFileInfo& source : metadata.sources) {
    char fixed[kMetaSourceSizeSize + kMetaSourceNameLength];
    WriteInt64(fixed, source.size);
    WriteInt32(fixed + kMetaSourceSizeSize, static_cast<int32_t>(source.name.size()));
    bytes.append(fixed, sizeof fixed);
    bytes += source.name;
  }
  return bytes;
}

}  // namespace geodex::format
