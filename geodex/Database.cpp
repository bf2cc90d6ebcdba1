/*
 * Makes Database objects from a mapped file, a file read whole or bytes in memory, and answers the
 * lookups that raise errors. Each way in fills a TImpl, runs Prepare on it, which checks the
 * format and fills the search tables, and only then passes it to Make. The Database keeps raw
 * pointers into its TImpl, so the TImpl must be prepared first and stay unchanged afterwards. The
 * Lookup functions turn their input into a number, call the inline Find and raise ENoRangeError
 * when it gives false.
 */
#include "geodex/Database.h"

#include <algorithm>
#include <new>
#include <optional>
#include <vector>

#include "geodex/AddressGrammar.h"
#include "geodex/DatabaseFile.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/FormatCheck.h"
#include "geodex/GeodexError.h"
#include "geodex/PrefixTable.h"
#include "geodex/Quote.h"
#include "geodex/StrictAddress.h"
#include "platform/Env.h"
#include "platform/MappedFile.h"

namespace geodex {

// The file's bytes, read into ownedBytes or mapped, and what Find needs beside the records: the
// prefix tables over the starts (PrefixTable.h), filled by the format check's one pass over
// the records, and the IPv6 table's sampled high halves.
struct Database::TImpl {
  std::string fileName;
  // Empty when the file is mapped. Otherwise data points into this string, so it must not be
  // changed after Prepare; moving the unique_ptr that owns the TImpl leaves it in place.
  std::string ownedBytes;
  std::unique_ptr<TFileBytes> mapping;  // when mapped
  std::vector<uint32_t> prefixCounts;   // TPrefixTable<uint32_t>::kCountSize entries
  std::size_t records = 0;              // of the IPv4 data section, terminal included
  const char* data = nullptr;           // the IPv4 data section
  int formatVersion = format::kFormatVersionIpv4;
  format::TMetadata metadata;
  TIpv6Table ipv6;  // empty for a format 1 file

  std::string_view File() const noexcept {
    return mapping != nullptr ? mapping->Bytes() : std::string_view(ownedBytes);
  }
  // Checks the file and fills the tables; the violation of a file that breaks a rule.
  std::optional<format::TFormatViolation> Prepare();
};

// Needs mapping or ownedBytes set beforehand. On a violation it returns before records and data
// are set, so such a TImpl must not reach Make.
std::optional<format::TFormatViolation> Database::TImpl::Prepare() {
  const std::string_view file = File();
  // Sized before the check, which is given a bare pointer to these counts.
  prefixCounts.resize(TPrefixTable<uint32_t>::kCountSize);
  // The IPv6 counts only where bytes follow the IPv4 sections, which the check reads first.
  std::vector<uint32_t> prefix6;
  // The size test comes first because Ipv4End reads sizes out of the header, which a shorter file
  // does not hold in full. Those sizes are still unchecked here, so they decide only whether to
  // allocate.
  if (file.size() >= static_cast<std::size_t>(format::kHeaderSize) &&
      static_cast<int64_t>(file.size()) > format::Ipv4End(file)) {
    prefix6.resize(TPrefixTable<uint64_t>::kCountSize);
  }
  format::TFormatSummary summary;
  format::TExtension extension;
  if (auto violation = format::CheckFormat(
          file, format::TFormatScan{&summary, prefixCounts.data(),
                                    prefix6.empty() ? nullptr : prefix6.data(), &extension})) {
    return violation;
  }
  records = static_cast<std::size_t>(summary.records);
  // The records start after the header and the index. The index size is trusted for this pointer
  // only now that the check has passed.
  data =
      file.data() + format::kHeaderSize + format::ReadInt32(file.data() + format::kIndexSizeOffset);
  if (extension.present) {
    formatVersion = format::kFormatVersionIpv6;
    metadata = std::move(extension.metadata);
    ipv6 = TIpv6Table(extension.data6, std::move(prefix6));
  }
  return std::nullopt;
}

// FImpl is declared first in the class and so is initialized first; the other members read through
// it because impl is null after the move. At least one record is required, or records - 1 would
// wrap around. FIpv6 is never null, even for a format 1 file.
Database::Database(std::unique_ptr<TImpl> impl) noexcept
    : FImpl(std::move(impl)),
      FRecords(FImpl->data),
      FTerminal(FImpl->records - 1),
      FPrefix(FImpl->prefixCounts.data()),
      FIpv6(&FImpl->ipv6) {}
// Defined here because unique_ptr needs the complete TImpl to delete it, and the header only
// declares that type.
Database::~Database() = default;

std::shared_ptr<const Database> Database::Make(std::unique_ptr<TImpl> impl) {
  // The constructor is private, so make_shared cannot reach it.
  return std::shared_ptr<const Database>(new Database(std::move(impl)));
}

std::shared_ptr<const Database> Database::Map(std::string_view fileName) {
  return MapWith(fileName, TEnv::Default());
}

std::shared_ptr<const Database> Database::MapWith(std::string_view fileName, TEnv& env) {
  try {
    auto impl = std::make_unique<TImpl>();
    impl->fileName = ExpandFileName(fileName);
    impl->mapping = env.MapForReading(fileName, format::kMaxFileSize);
    // The size is judged before Prepare, so a file over the limit is refused without its records
    // being scanned.
    std::optional<format::TFormatViolation> violation =
        format::CheckFileSize(impl->mapping->Size());
    if (!violation) violation = impl->Prepare();
    if (violation) {
      // A user may have given another kind of file: say so, as Open does.
      if (impl->mapping->Size() <= format::kMaxFileSize) {
        // Rewords the violation in place before it is raised. Over the size limit, the size
        // violation stands as it is.
        format::NameOtherKind(impl->File(), *violation);
      }
      format::RaiseInvalidDatabase(impl->fileName, *violation);
    }
    return Make(std::move(impl));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

std::shared_ptr<const Database> Database::Open(std::string_view fileName) {
  return OpenWith(fileName, TEnv::Default());
}

std::shared_ptr<const Database> Database::OpenWith(std::string_view fileName, TEnv& env) {
  // Used for messages and FileName(); the env gets the name as the caller gave it.
  const std::string name = ExpandFileName(fileName);
  // Closed before the check of the rest: nothing stays open once Open returns.
  format::TDatabaseBytes file = format::ReadDatabaseFile(fileName, env, TShareMode::kUnlocked);
  // A refusal found from the headers is raised here; bytes that pass go through the full check in
  // FromBytes.
  if (file.refused) format::RaiseInvalidDatabase(name, *file.refused);
  return FromBytes(std::move(file.bytes), name);
}

std::shared_ptr<const Database> Database::FromBytes(std::string bytes, std::string_view name) {
  try {
    auto impl = std::make_unique<TImpl>();
    impl->fileName = std::string(name);
    // Must come before Prepare, which takes a pointer into these bytes.
    impl->ownedBytes = std::move(bytes);
    if (auto violation = impl->Prepare()) format::RaiseInvalidDatabase(name, *violation);
    return Make(std::move(impl));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory();
  }
}

CountryCode Database::Lookup(uint32_t address) const {
  Match match;
  if (!Find(address, match)) {
    throw ENoRangeError("No range holds " + FormatAddress(address) + " in \"" + FImpl->fileName +
                        "\": its first range starts at " + FormatAddress(StartOf(FRecords)));
  }
  return match.code;
}

CountryCode Database::Lookup6(Uint128 address) const {
  Match6 match;
  // Find answers an IPv4-mapped address from the IPv4 records, so this can succeed in a file
  // without IPv6 ranges.
  if (!Find(address, match)) {
    throw ENoRangeError("No range holds " + FormatIpv6(address) + " in \"" + FImpl->fileName +
                        (FImpl->ipv6.RangeCount() == 0 ? "\": the file holds no IPv6 range"
                                                       : "\": it lies below the first IPv6 range"));
  }
  return match.code;
}

CountryCode Database::LookupBin(std::string_view key) const {
  // Length alone picks the family: a four-character text would be taken as four raw address bytes,
  // so text belongs in the Lookup overload for text.
  if (key.size() == kIpv6AddressSize) return Lookup6(ReadIpv6(key.data()));
  if (key.size() != format::kAddressSize) {
    throw EAddressError("Invalid binary address: " + std::to_string(key.size()) +
                        " bytes, not 4 or 16");
  }
  return Lookup(format::ReadAddress(key.data()));
}

CountryCode Database::Lookup(std::string_view text) const {
  const TParsedAddress parsed = ParseAddressText(text);
  if (parsed.family == TAddressFamily::kIpv4) return Lookup(parsed.ipv4);
  if (parsed.family == TAddressFamily::kIpv6) return Lookup6(parsed.ipv6);
  // The whole text is searched for a colon here, while the parser looks at the first five bytes
  // only, so "12345:1" is reported as IPv6.
  throw EAddressError((text.find(':') != std::string_view::npos ? "Invalid IPv6 address "
                                                                : "Invalid IPv4 address ") +
                      QuoteText(text));
}

int Database::FormatVersion() const noexcept { return FImpl->formatVersion; }

// The reference points into FImpl, so it is valid only while this Database lives.
const format::TMetadata& Database::Metadata() const noexcept { return FImpl->metadata; }

int64_t Database::RangeCount6() const noexcept {
  return static_cast<int64_t>(FImpl->ipv6.RangeCount());
}

const std::string& Database::FileName() const noexcept { return FImpl->fileName; }

int64_t Database::RangeCount() const noexcept { return static_cast<int64_t>(FImpl->records); }

// Adds up capacities, not sizes, since capacity is what the strings and vectors have reserved.
std::size_t Database::MemoryBytes() const noexcept {
  return sizeof(Database) + sizeof(TImpl) + FImpl->fileName.capacity() +
         FImpl->ownedBytes.capacity() + FImpl->prefixCounts.capacity() * sizeof(uint32_t) +
         FImpl->ipv6.MemoryBytes();
}

}  // namespace geodex
