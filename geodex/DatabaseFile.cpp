#include "geodex/DatabaseFile.h"

#include <algorithm>
#include <new>

#include "geodex/AddressFamily.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"
#include "geodex/Extension.h"
#include "geodex/GeodexError.h"

namespace geodex::format {
namespace {

// Appends count bytes from position to bytes; a read that falls short makes the file invalid.
void ReadPart(TReadableFile& file, std::string_view fileName, int64_t fileSize, int64_t position,
              int64_t count, std::string& bytes) {
  const std::size_t at = bytes.size();
  try {
    bytes.resize(at + static_cast<std::size_t>(count));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  // The sizes are checked against a signed 32-bit file size before any read.
  const int32_t got =
      count > 0 ? file.ReadAt(position, bytes.data() + at, static_cast<int32_t>(count)) : 0;
  if (got != count) {
    throw EGeodexError("Invalid database file \"" + ExpandFileName(fileName) + "\": only " +
                       std::to_string(position + std::max(got, 0)) + " of its " +
                       std::to_string(fileSize) + " bytes could be read");
  }
}

// What a file that is not a database is, when its bytes say so: the files a user may give where
// a database is asked for. Empty when they say nothing. part(position, count) gives the file's
// bytes there.
template <class Part>
std::string OtherKind(Part&& part, int64_t size) {
  // An MMDB file ends with its metadata, which a marker opens within the last 128 KiB.
  constexpr int64_t kMmdbMetadataReach = 128 * 1024;
  const int64_t tailSize = std::min(size, kMmdbMetadataReach);
  if (part(size - tailSize, tailSize).find("\xab\xcd\xefMaxMind.com") != std::string::npos) {
    return "it is an MMDB file, not a geodex database; `geodex build` reads it as a source";
  }
  const std::string head = part(0, std::min<int64_t>(size, 4096));
  if (head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b') {
    return "it is a gzip file, not a geodex database; `geodex build` reads a gzipped source";
  }
  const auto isCode = [](char c) { return (c >= 'A' && c <= 'Z') || c == '-'; };
  bool records = size % kRecordSize == 0;
  for (std::size_t r = 0; records && r + kRecordSize <= head.size(); r += kRecordSize) {
    records = isCode(head[r + kRecordCodeOffset]) && isCode(head[r + kRecordCodeOffset + 1]);
  }
  if (records) {
    return "it is a test data file (6-byte records of an address and its code), not a geodex "
           "database; geodex-test reads it as its test data";
  }
  const bool text = std::all_of(head.begin(), head.end(), [](char c) {
    return c == '\t' || c == '\n' || c == '\r' || static_cast<unsigned char>(c) >= 0x20;
  });
  if (text) {
    return std::string("it is ") +
           (head.substr(0, head.find('\n')).find(',') != std::string::npos ? "a CSV" : "a text") +
           " file, not a geodex database; `geodex build` reads a source table of ranges";
  }
  return std::string();
}

void AddOtherKind(std::string_view kind, TFormatViolation& refusal) {
  if (!kind.empty()) refusal.what = std::string(kind) + " (" + refusal.what + ")";
}

}  // namespace

void NameOtherKind(std::string_view file, TFormatViolation& refusal) {
  const auto part = [file](int64_t position, int64_t count) {
    return std::string(
        file.substr(static_cast<std::size_t>(position), static_cast<std::size_t>(count)));
  };
  AddOtherKind(OtherKind(part, static_cast<int64_t>(file.size())), refusal);
}

void RaiseInvalidDatabase(std::string_view name, const TFormatViolation& violation) {
  throw EGeodexError("Invalid database file \"" + std::string(name) + "\": " + violation.Message());
}

namespace {

TDatabaseBytes ReadParts(TReadableFile& file, std::string_view fileName) {
  TDatabaseBytes result;
  const int64_t size = file.Size();
  if (size < 0) {
    throw EGeodexError("Invalid database file \"" + ExpandFileName(fileName) +
                       "\": its size cannot be told");
  }
  result.fileSize = size;
  if ((result.refused = CheckFileSize(size))) return result;
  // The header, then a format 2 file's extension header where the header's sizes end, then
  // the rest; the caller checks the whole.
  std::string& bytes = result.bytes;
  ReadPart(file, fileName, size, 0, kHeaderSize, bytes);
  if ((result.refused = CheckHeader(bytes, size))) return result;
  const int64_t ipv4End = Ipv4End(bytes);
  if ((result.refused = CheckIndexSize<TIpv4Family>(
           ReadInt32(bytes.data() + kIndexSizeOffset),
           TSectionPlaces{kHeaderSize, 0, kIndexSizeOffset, kDataSizeOffset}))) {
    return result;
  }
  if (size > ipv4End) {
    std::string extension;
    ReadPart(file, fileName, size, ipv4End, std::min<int64_t>(kExtensionHeaderSize, size - ipv4End),
             extension);
    if (auto violation = CheckExtensionHeader(extension, ipv4End, size)) {
      // A rule of the IPv4 sections, which come first, is the one the whole check names.
      ReadPart(file, fileName, size, kHeaderSize, ipv4End - kHeaderSize, bytes);
      result.refused = CheckFormat(bytes);
      if (!result.refused) result.refused = violation;
      return result;
    }
  }
  // Every byte is declared now: one allocation and one read for the rest.
  try {
    bytes.reserve(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
  ReadPart(file, fileName, size, kHeaderSize, size - kHeaderSize, bytes);
  return result;
}

}  // namespace

TDatabaseBytes ReadDatabaseFile(std::string_view fileName, TEnv& env, TShareMode share) {
  const std::unique_ptr<TReadableFile> file = env.OpenForReading(fileName, share);
  TDatabaseBytes result = ReadParts(*file, fileName);
  // A file refused by its headers may be another kind that a user gave by mistake: say so.
  if (result.refused && result.fileSize <= kMaxFileSize) {
    const auto part = [&file](int64_t position, int64_t count) {
      std::string bytes(static_cast<std::size_t>(count), '\0');
      const int32_t got = file->ReadAt(position, bytes.data(), static_cast<int32_t>(count));
      bytes.resize(static_cast<std::size_t>(std::max(got, 0)));
      return bytes;
    };
    AddOtherKind(OtherKind(part, result.fileSize), *result.refused);
  }
  return result;
}

}  // namespace geodex::format
