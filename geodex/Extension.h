// The extension section of a format 2 file (DatabaseFormat.h): its metadata and its IPv6
// sections, read and checked against rules 7 to 14, and the metadata's bytes for the builder.
//
// CheckExtension works on the bytes of a whole file whose IPv4 sections already keep rules 1
// to 6 (CheckFormat, FormatCheck.h, calls it last). It reports the first rule the extension
// breaks with the byte offset, counted from the start of the file, where it shows; on success
// the views in TExtension point into file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "geodex/FormatCheck.h"
#include "geodex/Metadata.h"

namespace geodex::format {

struct TExtension {
  bool present = false;  // false: a format 1 file, and nothing below is set
  int64_t offset = 0;    // of the marker, in the file
  TMetadata metadata;
  std::string_view index6;  // the IPv6 index section
  std::string_view data6;   // the IPv6 data section
  int64_t data6Offset = 0;  // of the IPv6 data section, in the file
};

// Rules 7 and 8 on the extension's header (its first 28 bytes, or what the file holds of
// them) at file offset base, against the file's size: the sizes it declares are checked
// before the rest of the extension is read.
std::optional<TFormatViolation> CheckExtensionHeader(std::string_view header, int64_t base,
                                                     int64_t fileSize);

// ipv4End: 8 + index size + data size; ipv4Records: the IPv4 data section's records;
// prefix6, when given, as TFormatScan's.
std::optional<TFormatViolation> CheckExtension(std::string_view file, int64_t ipv4End,
                                               int64_t ipv4Records, TExtension& extension,
                                               uint32_t* prefix6 = nullptr);

// The extension of a file that passed CheckFormat.
TExtension LocateExtension(std::string_view checkedFile);

std::string EncodeMetadata(const TMetadata& metadata);

}  // namespace geodex::format
