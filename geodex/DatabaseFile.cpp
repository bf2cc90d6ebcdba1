#include "geodex/DatabaseFile.h"

#include <algorithm>
#include <new>

#include "geodex/AddressFamily.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/GeodexError.h"
#include "platform/Exceptions.h"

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

}  // namespace

void RaiseInvalidDatabase(std::string_view name, const TFormatViolation& violation) {
  throw EGeodexError("Invalid database file \"" + std::string(name) + "\": " + violation.Message());
}

TDatabaseBytes ReadDatabaseFile(std::string_view fileName, TEnv& env, TShareMode share) {
  TDatabaseBytes result;
  const std::unique_ptr<TReadableFile> file = env.OpenForReading(fileName, share);
  const int64_t size = file->Size();
  if (size < 0) {
    throw EGeodexError("Invalid database file \"" + ExpandFileName(fileName) +
                       "\": its size cannot be told");
  }
  result.fileSize = size;
  if ((result.refused = CheckFileSize(size))) return result;
  // The header, then the IPv4 sections it declares, checked in file order as CheckFormat
  // does, then a format 2 file's extension header, then the rest.
  std::string& bytes = result.bytes;
  ReadPart(*file, fileName, size, 0, kHeaderSize, bytes);
  if ((result.refused = CheckHeader(bytes, size))) return result;
  const int64_t ipv4End = Ipv4End(bytes);
  if ((result.refused = CheckIndexSize<TIpv4Family>(
           ReadInt32(bytes.data() + kIndexSizeOffset),
           TSectionPlaces{kHeaderSize, 0, kIndexSizeOffset, kDataSizeOffset}))) {
    return result;
  }
  ReadPart(*file, fileName, size, kHeaderSize, ipv4End - kHeaderSize, bytes);
  if ((result.refused = CheckFormat(bytes))) return result;
  if (size > ipv4End) {
    const int64_t length = std::min<int64_t>(kExtensionHeaderSize, size - ipv4End);
    ReadPart(*file, fileName, size, ipv4End, length, bytes);
    if ((result.refused = CheckExtensionHeader(
             std::string_view(bytes).substr(static_cast<std::size_t>(ipv4End)), ipv4End, size))) {
      return result;
    }
    ReadPart(*file, fileName, size, ipv4End + length, size - ipv4End - length, bytes);
  }
  return result;
}

}  // namespace geodex::format
