/*
 * Turns the bytes of a database file into an immutable table in memory and answers lookups from
 * it. Open and OpenWith read the file and hand its bytes to FromBytes, which checks the format
 * before decoding anything. Binary keys and text are reduced to a numeric address, and the numeric
 * lookups turn a failed Find into ENoRangeError. The pointers the constructor takes into the
 * decoded arrays rely on those arrays never changing afterwards.
 */
#include "geodex/Database.h"

#include <new>
#include <vector>

#include "geodex/AddressGrammar.h"
#include "geodex/DatabaseFile.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/FormatCheck.h"
#include "geodex/GeodexError.h"
#include "geodex/Quote.h"
#include "geodex/StrictAddress.h"
#include "platform/Env.h"

namespace geodex {
namespace {}  // namespace

// The ranges decoded once into flat arrays: starts[i] and codes[i] for record i of the data
// section, terminal record included, and one 0 in starts after the last, so that every
// record's end is the next start less one. prefixCounts is the prefix table over the starts
// (PrefixTable.h): a handful of candidates per /16 on real data, searched without branches.
struct Database::TImpl {
  std::string fileName;
  std::vector<uint32_t> starts;
  std::vector<CountryCode> codes;
  std::vector<uint32_t> prefixCounts;  // TPrefixTable<uint32_t>::kCountSize entries
  // This default and the empty metadata stand unless FromBytes finds an extension in the file.
  int formatVersion = format::kFormatVersionIpv4;
  format::TMetadata metadata;
  TIpv6Table ipv6;  // empty for a format 1 file
};

// The pointers are taken from vectors that FImpl owns, so FImpl has to be initialised first, which
// the order of declaration in the class decides, and no vector may be resized once the object
// exists.
Database::Database(std::unique_ptr<TImpl> impl) noexcept
    : FImpl(std::move(impl)),
      FStarts(FImpl->starts.data()),
      FCodes(FImpl->codes.data()),
      FPrefix(FImpl->prefixCounts.data()),
      FIpv6(&FImpl->ipv6) {}
// Defined here because unique_ptr needs the complete TImpl to delete it.
Database::~Database() = default;

std::shared_ptr<const Database> Database::Open(std::string_view fileName) {
  return OpenWith(fileName, TEnv::Default());
}

// The expanded name serves error messages and FileName, while the read itself gets the name as the
// caller gave it.
std::shared_ptr<const Database> Database::OpenWith(std::string_view fileName, TEnv& env) {
  const std::string name = ExpandFileName(fileName);
  // Closed before the check of the rest: nothing stays open once Open returns.
  format::TDatabaseBytes file = format::ReadDatabaseFile(fileName, env, TShareMode::kUnlocked);
  if (file.refused) format::RaiseInvalidDatabase(name, *file.refused);
  std::string bytes = std::move(file.bytes);
  return FromBytes(std::move(bytes), name);
}

// The check has to come first: the decoding below takes the record count and the section offsets
// from the bytes without testing them again.
std::shared_ptr<const Database> Database::FromBytes(std::string bytes, std::string_view name) {
  format::TFormatSummary summary;
  if (const auto violation = format::CheckFormat(bytes, &summary)) {
    format::RaiseInvalidDatabase(name, *violation);
  }
  auto impl = std::make_unique<TImpl>();
  try {
    impl->fileName = std::string(name);
    const std::size_t count = static_cast<std::size_t>(summary.records);
    const char* data = bytes.data() + format::kHeaderSize +
                       format::ReadInt32(bytes.data() + format::kIndexSizeOffset);
    // The closing 0 makes the last range end at the top of the space, as 0 - 1 wraps to
    // 0xffffffff. With starts 0x01000000, 0x02000000, 0 the first range ends at 0x01ffffff and the
    // second at 255.255.255.255.
    impl->starts.resize(count + 1);  // starts[count] stays 0
    impl->codes.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
      const char* record = data + i * format::kRecordSize;
      impl->starts[i] = format::ReadAddress(record + format::kRecordStartOffset);
      impl->codes[i].bytes[0] = record[format::kRecordCodeOffset];
      impl->codes[i].bytes[1] = record[format::kRecordCodeOffset + 1];
    }
    impl->prefixCounts.resize(TPrefixTable<uint32_t>::kCountSize);
    // Runs after the loop because it reads the decoded starts. It is given count, not count + 1,
    // so the closing 0 is not indexed as a record.
    TPrefixTable<uint32_t>::Fill(impl->prefixCounts.data(), count,
                                 [&](std::size_t i) { return impl->starts[i]; });
    const format::TExtension extension = format::LocateExtension(bytes);
    if (extension.present) {
      impl->formatVersion = format::kFormatVersionIpv6;
      impl->metadata = extension.metadata;
      impl->ipv6 = TIpv6Table(extension);
    }
  } catch (const std::bad_alloc&) {
    // Callers see running out of memory during decoding as the library's own exception type.
    throw EOutOfMemory();
  }
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<const Database>(new Database(std::move(impl)));
}

CountryCode Database::Lookup(uint32_t address) const {
  Match match;
  if (!Find(address, match)) {
    throw ENoRangeError("No range holds " + FormatAddress(address) + " in \"" + FImpl->fileName +
                        "\": its first range starts at " + FormatAddress(FImpl->starts[0]));
  }
  return match.code;
}

// An empty IPv6 table and an address below its first range both make Find fail, so the range count
// picks which reason the message gives.
CountryCode Database::Lookup6(Uint128 address) const {
  Match6 match;
  if (!Find(address, match)) {
    throw ENoRangeError("No range holds " + FormatIpv6(address) + " in \"" + FImpl->fileName +
                        (FImpl->ipv6.RangeCount() == 0 ? "\": the file holds no IPv6 range"
                                                       : "\": it lies below the first IPv6 range"));
  }
  return match.code;
}

// The key's length alone picks the family. It is tested before either read because the readers get
// a bare pointer and cannot tell how many bytes lie behind it.
CountryCode Database::LookupBin(std::string_view key) const {
  if (key.size() == kIpv6AddressSize) return Lookup6(ReadIpv6(key.data()));
  if (key.size() != format::kAddressSize) {
    throw EAddressError("Invalid binary address: " + std::to_string(key.size()) +
                        " bytes, not 4 or 16");
  }
  return Lookup(format::ReadAddress(key.data()));
}

// The message looks for a colon in the whole text, the parser only in its first five bytes. So
// "12345:1" is tried as dotted IPv4 but reported as an invalid IPv6 address.
CountryCode Database::Lookup(std::string_view text) const {
  const TParsedAddress parsed = ParseAddressText(text);
  if (parsed.family == TAddressFamily::kIpv4) return Lookup(parsed.ipv4);
  if (parsed.family == TAddressFamily::kIpv6) return Lookup6(parsed.ipv6);
  throw EAddressError((text.find(':') != std::string_view::npos ? "Invalid IPv6 address "
                                                                : "Invalid IPv4 address ") +
                      QuoteText(text));
}

int Database::FormatVersion() const noexcept { return FImpl->formatVersion; }

const format::TMetadata& Database::Metadata() const noexcept { return FImpl->metadata; }

int64_t Database::RangeCount6() const noexcept {
  return static_cast<int64_t>(FImpl->ipv6.RangeCount());
}

const std::string& Database::FileName() const noexcept { return FImpl->fileName; }

// Counted from codes, since starts holds one element more than there are records.
int64_t Database::RangeCount() const noexcept { return static_cast<int64_t>(FImpl->codes.size()); }

// Uses capacities rather than sizes, so spare room the vectors hold is counted too.
std::size_t Database::MemoryBytes() const noexcept {
  return sizeof(Database) + sizeof(TImpl) + FImpl->fileName.capacity() +
         FImpl->starts.capacity() * sizeof(uint32_t) +
         FImpl->codes.capacity() * sizeof(CountryCode) +
         FImpl->prefixCounts.capacity() * sizeof(uint32_t) + FImpl->ipv6.MemoryBytes();
}

}  // namespace geodex
