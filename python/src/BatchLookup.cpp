#include "BatchLookup.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>
#include <string_view>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "geodex/AddressGrammar.h"
#include "geodex/DatabaseFormat.h"

namespace geodex::python {

namespace {

// Addresses in logs come in runs from one network; the last range found answers them
// without a search.
class TRangeMemo {
 public:
  explicit TRangeMemo(const Database& db) noexcept : FDb(db) {}

  bool Find(uint32_t address, CountryCode& code) noexcept {
    if (!FValid || address < FLast.first || address > FLast.last) {
      FValid = FDb.Find(address, FLast);
      if (!FValid) return false;
    }
    code = FLast.code;
    return true;
  }

 private:
  const Database& FDb;
  Match FLast;
  bool FValid = false;
};

// The failure in the reader's own words; only reached for an address no range holds.
TBatchFailure NoRange(const Database& db, std::size_t index, uint32_t address) {
  try {
    db.Lookup(address);
  } catch (const ENoRangeError& e) {
    return {TBatchFailure::EKind::kNoRange, index, e.Message()};
  }
  return {TBatchFailure::EKind::kNoRange, index, "No range holds the address"};
}

// Below this many addresses the ranges they touch stay in cache anyway and sorting does not
// pay.
constexpr std::size_t kSortedBatchMin = std::size_t{1} << 14;

// Sorts keys (address << 32 | position) by address in three stable passes of 11, 11 and 10
// bits, so that equal addresses keep position order.
void SortByAddress(std::vector<uint64_t>& keys) {
  constexpr int kPasses = 3;
  constexpr int kShift[kPasses] = {32, 43, 54};
  constexpr std::size_t kBuckets = 2048;
  std::vector<std::size_t> counts(kPasses * kBuckets, 0);
  for (const uint64_t key : keys) {
    for (int pass = 0; pass < kPasses; ++pass) {
      ++counts[static_cast<std::size_t>(pass) * kBuckets + ((key >> kShift[pass]) & 2047u)];
    }
  }
  std::vector<uint64_t> scratch(keys.size());
  for (int pass = 0; pass < kPasses; ++pass) {
    std::size_t* bucket = &counts[static_cast<std::size_t>(pass) * kBuckets];
    std::size_t next = 0;
    for (std::size_t b = 0; b < kBuckets; ++b) {
      const std::size_t count = bucket[b];
      bucket[b] = next;
      next += count;
    }
    for (const uint64_t key : keys) scratch[bucket[(key >> kShift[pass]) & 2047u]++] = key;
    keys.swap(scratch);
  }
}

// The reader's answer for one key, or the failure it raises, in its own words.
TBatchFailure LookupKey(const Database& db, const TKey& key, std::span<const Uint128> numbers6,
                        CountryCode& code, std::size_t index) {
  try {
    switch (key.kind) {
      case TKey::EKind::kText:
        code = db.Lookup(std::string_view(key.bytes, key.size));
        break;
      case TKey::EKind::kBinary:
        code = db.LookupBin(std::string_view(key.bytes, key.size));
        break;
      case TKey::EKind::kNumber:
        code = db.Lookup(key.number);
        break;
      case TKey::EKind::kNumber6:
        code = db.Lookup6(numbers6[key.size]);
        break;
      case TKey::EKind::kInvalid:
        return {TBatchFailure::EKind::kInvalidKey, index, {}};
    }
  } catch (const ENoRangeError& e) {
    return {TBatchFailure::EKind::kNoRange, index, e.Message()};
  } catch (const EAddressError& e) {
    return {TBatchFailure::EKind::kAddress, index, e.Message()};
  }
  return {};
}

// Keys are answered this many at a time: first each is parsed (text, by the one grammar) and
// found, the finds of a group independent of one another, so that their reads from memory
// overlap; then, in order, whatever that left (no address, no range) goes to the reader's own
// lookup, which answers or raises as it always does.
constexpr std::size_t kKeyGroup = 32;

// Finds the first count addresses of parsed, independent of one another, so that their reads
// from memory overlap; answered false where the address was none or no range holds it.
void FindParsed(const Database& db, const TParsedAddress* parsed, std::size_t count,
                std::span<CountryCode> codes, std::span<bool> answered) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
    const TParsedAddress& address = parsed[i];
    if (address.family == TAddressFamily::kIpv4) {
      Match match;
      answered[i] = db.Find(address.ipv4, match);
      codes[i] = match.code;
    } else if (address.family == TAddressFamily::kIpv6) {
      Match6 match;
      answered[i] = db.Find(address.ipv6, match);
      codes[i] = match.code;
    } else {
      answered[i] = false;
    }
  }
}

// keys[i] is the batch's element offset + i.
TBatchFailure LookupKeySpan(const Database& db, std::span<const TKey> keys,
                            std::span<const Uint128> numbers6, std::span<CountryCode> codes,
                            std::span<bool> answered, bool stopAtFailure, std::size_t offset) {
  TBatchFailure first;
  for (std::size_t group = 0; group < keys.size(); group += kKeyGroup) {
    const std::size_t end = std::min(keys.size(), group + kKeyGroup);
    TParsedAddress parsed[kKeyGroup];
    for (std::size_t i = group; i < end; ++i) {
      const TKey& key = keys[i];
      TParsedAddress& address = parsed[i - group];
      if (key.kind == TKey::EKind::kText) {
        address = ParseAddressText(std::string_view(key.bytes, key.size));
      } else if (key.kind == TKey::EKind::kNumber) {
        address = {TAddressFamily::kIpv4, key.number, 0};
      } else if (key.kind == TKey::EKind::kNumber6) {
        address = {TAddressFamily::kIpv6, 0, numbers6[key.size]};
      } else if (key.kind == TKey::EKind::kBinary && key.size == format::kAddressSize) {
        address = {TAddressFamily::kIpv4, format::ReadAddress(key.bytes), 0};
      } else if (key.kind == TKey::EKind::kBinary && key.size == kIpv6AddressSize) {
        address = {TAddressFamily::kIpv6, 0, ReadIpv6(key.bytes)};
      } else {
        address = {};
      }
    }
    FindParsed(db, parsed, end - group, codes.subspan(group), answered.subspan(group));
    for (std::size_t i = group; i < end; ++i) {
      if (answered[i]) continue;
      TBatchFailure failure = LookupKey(db, keys[i], numbers6, codes[i], offset + i);
      answered[i] = !failure;
      if (failure && !first) {
        first = std::move(failure);
        if (stopAtFailure) return first;
      }
    }
  }
  return first;
}

// Runs lookup(begin, size) over the slices of count elements, one thread each. A failure in an
// earlier slice has a lower index, so the first slice's failure is the batch's.
template <class TLookupSlice>
TBatchFailure SplitOverThreads(std::size_t count, unsigned threads, std::size_t minPerThread,
                               const TLookupSlice& lookup) {
  const std::size_t parts = SliceCount(count, threads, minPerThread);
  if (parts == 1) return lookup(std::size_t{0}, count);
  std::vector<TBatchFailure> failures(parts);
  RunSlices(count, parts, [&](std::size_t part, std::size_t begin, std::size_t size) {
    failures[part] = lookup(begin, size);
  });
  for (TBatchFailure& failure : failures) {
    if (failure) return std::move(failure);
  }
  return {};
}

// Batches of numbers are split over threads only when each thread gets this many.
constexpr std::size_t kNumbersPerThreadMin = std::size_t{1} << 18;

// numbers[i] is the batch's element offset + i.
template <class TNumber>
TBatchFailure LookupNumberSpan(const Database& db, std::span<const TNumber> numbers,
                               std::span<CountryCode> codes, std::span<bool> answered,
                               bool stopAtFailure, std::size_t offset) {
  TBatchFailure first;
  std::size_t count = numbers.size();
  auto inRange = [](TNumber number) {
    bool valid = true;
    if constexpr (std::is_signed_v<TNumber>) valid = number >= 0;
    if constexpr (sizeof(TNumber) > sizeof(uint32_t)) {
      valid = valid && static_cast<uint64_t>(number) <= std::numeric_limits<uint32_t>::max();
    }
    return valid;
  };
  auto outOfRange = [&](std::size_t i) {
    answered[i] = false;
    first = {TBatchFailure::EKind::kAddress, offset + i,
             "Address out of range: " + std::to_string(numbers[i])};
    if (stopAtFailure) count = i;
  };

  if (count < kSortedBatchMin || count > std::numeric_limits<uint32_t>::max()) {
    TRangeMemo memo(db);
    for (std::size_t i = 0; i < count; ++i) {
      if (!inRange(numbers[i])) {
        if (!first) outOfRange(i);
        continue;
      }
      const auto address = static_cast<uint32_t>(numbers[i]);
      answered[i] = memo.Find(address, codes[i]);
      if (!answered[i] && !first) {
        first = NoRange(db, offset + i, address);
        if (stopAtFailure) break;
      }
    }
    return first;
  }

  // Large batches are answered in address order: each range is searched for once, and the
  // searches walk the table forwards instead of jumping about it.
  std::vector<uint64_t> keys;
  keys.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (inRange(numbers[i])) {
      keys.push_back(static_cast<uint64_t>(numbers[i]) << 32 | i);
    } else if (!first) {
      outOfRange(i);
    } else {
      answered[i] = false;
    }
  }
  SortByAddress(keys);
  TRangeMemo memo(db);
  for (const uint64_t key : keys) {
    const auto address = static_cast<uint32_t>(key >> 32);
    const auto i = static_cast<std::size_t>(key & 0xffffffffu);
    answered[i] = memo.Find(address, codes[i]);
    // Misses are the lowest addresses, so they come first, each in position order.
    if (!answered[i] && (!first || offset + i < first.index))
      first = NoRange(db, offset + i, address);
  }
  return first;
}

}  // namespace

void TPackedKeys::Reset(std::size_t count, std::size_t bytesPerTag) {
  if (tagCapacity < count) {
    tags = std::make_unique_for_overwrite<uint8_t[]>(count);
    tagCapacity = count;
  }
  const std::size_t wanted = std::max<std::size_t>(count * bytesPerTag, 64);
  if (byteCapacity < wanted) {
    bytes = std::make_unique_for_overwrite<char[]>(wanted);
    byteCapacity = wanted;
  }
  byteCount = 0;
}

void TPackedKeys::Grow(std::size_t more) {
  if (byteCapacity - byteCount >= more) return;
  const std::size_t capacity = std::max(byteCapacity * 2, byteCount + more);
  auto grown = std::make_unique_for_overwrite<char[]>(capacity);
  if (byteCount != 0) std::memcpy(grown.get(), bytes.get(), byteCount);
  bytes = std::move(grown);
  byteCapacity = capacity;
}

TBatchFailure LookupPacked(const Database& db, const TPackedKeys& keys, std::size_t count,
                           std::span<CountryCode> codes, std::span<bool> answered,
                           bool stopAtFailure, std::size_t offset) {
  constexpr uint8_t kBinary4 = TPackedKeys::kBinary | format::kAddressSize;
  constexpr uint8_t kBinary16 = TPackedKeys::kBinary | kIpv6AddressSize;
  // The key tagged tag whose bytes begin at at.
  auto keyOf = [](uint8_t tag, const char* at) {
    if (tag <= kLongestAddressText) return TKey{at, tag, 0, TKey::EKind::kText};
    if (tag == kBinary4 || tag == kBinary16) {
      return TKey{at, static_cast<std::size_t>(tag & ~TPackedKeys::kBinary), 0,
                  TKey::EKind::kBinary};
    }
    return TKey{at, 0, 0, TKey::EKind::kInvalid};
  };
  TBatchFailure first;
  const char* next = keys.bytes.get();
  for (std::size_t group = 0; group < count; group += kKeyGroup) {
    const std::size_t end = std::min(count, group + kKeyGroup);
    TParsedAddress parsed[kKeyGroup];
    const char* starts[kKeyGroup];  // where each key's bytes begin
    for (std::size_t i = group; i < end; ++i) {
      const uint8_t tag = keys.tags[i];
      TParsedAddress& address = parsed[i - group];
      starts[i - group] = next;
      if (tag <= kLongestAddressText) {
        address = ParseAddressText(std::string_view(next, tag));
        next += tag;
      } else if (tag == kBinary4) {
        address = {TAddressFamily::kIpv4, format::ReadAddress(next), 0};
        next += format::kAddressSize;
      } else if (tag == kBinary16) {
        address = {TAddressFamily::kIpv6, 0, ReadIpv6(next)};
        next += kIpv6AddressSize;
      } else {
        address = {};
      }
    }
    FindParsed(db, parsed, end - group, codes.subspan(group), answered.subspan(group));
    for (std::size_t i = group; i < end; ++i) {
      if (answered[i]) continue;
      const TKey key = keyOf(keys.tags[i], starts[i - group]);
      if (key.kind == TKey::EKind::kInvalid) continue;
      TBatchFailure failure = LookupKey(db, key, {}, codes[i], offset + i);
      answered[i] = !failure;
      if (failure && !first) {
        first = std::move(failure);
        if (stopAtFailure) return first;
      }
    }
  }
  return first;
}

std::size_t SliceCount(std::size_t count, unsigned threads, std::size_t minPerSlice) noexcept {
  return std::clamp<std::size_t>(count / std::max<std::size_t>(minPerSlice, 1), 1,
                                 std::max(threads, 1u));
}

void RunSlices(std::size_t count, std::size_t parts,
               const std::function<void(std::size_t, std::size_t, std::size_t)>& work) {
  const std::size_t slice = (count + parts - 1) / std::max<std::size_t>(parts, 1);
  std::vector<std::exception_ptr> errors(parts);
  auto run = [&](std::size_t part) {
    const std::size_t begin = std::min(count, part * slice);
    try {
      work(part, begin, std::min(slice, count - begin));
    } catch (...) {
      errors[part] = std::current_exception();
    }
  };
  std::vector<std::thread> workers;
  std::exception_ptr startFailure;
  try {
    workers.reserve(parts - 1);
    for (std::size_t part = 1; part < parts; ++part) workers.emplace_back(run, part);
  } catch (const std::system_error& e) {
    // Joined below with the rest: no thread may outlive the batch it works on.
    startFailure = std::make_exception_ptr(std::system_error(
        e.code(), "cannot start thread " + std::to_string(workers.size() + 2) + " of " +
                      std::to_string(parts) + " for the batch (pass threads=1 to use none)"));
  } catch (...) {
    startFailure = std::current_exception();
  }
  if (!startFailure) run(0);
  for (std::thread& worker : workers) worker.join();
  if (startFailure) std::rethrow_exception(startFailure);
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

TBatchFailure LookupKeys(const Database& db, std::span<const TKey> keys,
                         std::span<const Uint128> numbers6, std::span<CountryCode> codes,
                         std::span<bool> answered, bool stopAtFailure, unsigned threads) {
  return SplitOverThreads(
      keys.size(), threads, kKeysPerThreadMin, [&](std::size_t begin, std::size_t size) {
        return LookupKeySpan(db, keys.subspan(begin, size), numbers6, codes.subspan(begin, size),
                             answered.subspan(begin, size), stopAtFailure, begin);
      });
}

template <class TNumber>
TBatchFailure LookupNumbers(const Database& db, std::span<const TNumber> numbers,
                            std::span<CountryCode> codes, std::span<bool> answered,
                            bool stopAtFailure, unsigned threads) {
  return SplitOverThreads(
      numbers.size(), threads, kNumbersPerThreadMin, [&](std::size_t begin, std::size_t size) {
        return LookupNumberSpan(db, numbers.subspan(begin, size), codes.subspan(begin, size),
                                answered.subspan(begin, size), stopAtFailure, begin);
      });
}

#define GEODEX_LOOKUP_NUMBERS(TNumber)                                                         \
  template TBatchFailure LookupNumbers<TNumber>(const Database&, std::span<const TNumber>,     \
                                                std::span<CountryCode>, std::span<bool>, bool, \
                                                unsigned);
GEODEX_LOOKUP_NUMBERS(int8_t)
GEODEX_LOOKUP_NUMBERS(int16_t)
GEODEX_LOOKUP_NUMBERS(int32_t)
GEODEX_LOOKUP_NUMBERS(int64_t)
GEODEX_LOOKUP_NUMBERS(uint8_t)
GEODEX_LOOKUP_NUMBERS(uint16_t)
GEODEX_LOOKUP_NUMBERS(uint32_t)
GEODEX_LOOKUP_NUMBERS(uint64_t)
#undef GEODEX_LOOKUP_NUMBERS

}  // namespace geodex::python
