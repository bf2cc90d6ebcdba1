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

namespace geodex::format {

struct TSourceFileInfo {
  std::string name;  // as given to the build
  int64_t size = 0;  // bytes
};

struct TMetadata {
  int64_t buildTime = 0;  // seconds since 1970-01-01 00:00 UTC
  int64_t rows4 = 0;      // source rows used, per family
  int64_t rows6 = 0;
  int64_t ranges4 = 0;  // records of each data section, terminal included
  int64_t ranges6 = 0;
  std::vector<TSourceFileInfo> sources;
};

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

// ipv4End: 8 + index size + data size; ipv4Records: the IPv4 data section's records.
std::optional<TFormatViolation> CheckExtension(std::string_view file, int64_t ipv4End,
                                               int64_t ipv4Records, TExtension& extension);

// The extension of a file that passed CheckFormat.
TExtension LocateExtension(std::string_view checkedFile);

std::string EncodeMetadata(const TMetadata& metadata);

}  // namespace geodex::format
