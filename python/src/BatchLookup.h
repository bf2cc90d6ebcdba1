// Batch lookups over one Database, written to run while the Python module has released the
// interpreter lock: they touch no Python object, only keys the caller extracted beforehand
// (their bytes copied into buffers the batch owns) and output it allocated.
//
// A batch stops at its first failure or, when asked to go on, marks the keys it could not
// answer and answers the rest. The failure reported is always the one at the lowest index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "geodex/Database.h"
#include "geodex/Ipv6Address.h"

namespace geodex::python {

// One address taken from a Python object: text, a binary key, an IPv4 number or an IPv6
// number. kInvalid marks an object that was no address at all; the module has the reason.
struct TKey {
  enum class EKind : uint8_t { kText, kBinary, kNumber, kNumber6, kInvalid };
  const char* bytes = nullptr;  // kText, kBinary: size bytes, owned by the batch
  std::size_t size = 0;         // kText, kBinary; kNumber6: the index in the batch's numbers6
  uint32_t number = 0;          // kNumber
  EKind kind = EKind::kInvalid;
};

struct TBatchFailure {
  enum class EKind : uint8_t { kNone, kAddress, kNoRange, kInvalidKey };
  EKind kind = EKind::kNone;
  std::size_t index = 0;
  std::string message;  // the reader's message
  explicit operator bool() const noexcept { return kind != EKind::kNone; }
};

// codes and answered have keys.size() elements. With stopAtFailure the batch ends at the
// first key that cannot be answered; otherwise answered[i] tells which codes hold answers.
// numbers6 holds the kNumber6 keys' addresses. Large batches are split over up to threads
// threads.
TBatchFailure LookupKeys(const Database& db, std::span<const TKey> keys,
                         std::span<const Uint128> numbers6, std::span<CountryCode> codes,
                         std::span<bool> answered, bool stopAtFailure, unsigned threads);

// A slice of a batch of str and bytes objects as the module packs it while it holds the lock:
// for each element one tag, and the bytes of its text or binary key, side by side in element
// order. Elements tagged kOther are left to the caller (other objects, other text).
struct TPackedKeys {
  // Tags from 0 to kLongestAddressText give the length of a text; kBinary | n a binary key of n
  // (4 or 16) bytes.
  static constexpr uint8_t kBinary = 0x80;
  static constexpr uint8_t kOther = 0xff;
  std::unique_ptr<char[]> bytes;
  std::size_t byteCount = 0;
  std::size_t byteCapacity = 0;
  std::unique_ptr<uint8_t[]> tags;
  std::size_t tagCapacity = 0;

  // Room for count tags and about bytesPerTag bytes each; what was packed before is dropped.
  void Reset(std::size_t count, std::size_t bytesPerTag);
  // Room for more bytes after the byteCount packed.
  void Grow(std::size_t more);
};

// Text batches are split over threads, each slice this long at least; the module packs them in
// the same slices.
inline constexpr std::size_t kKeysPerThreadMin = std::size_t{1} << 16;

// Answers the keys of one packed slice of count elements, the batch's elements offset to
// offset + count - 1: codes and answered as LookupKeys gives them, answered false (and no
// failure) for elements tagged kOther.
TBatchFailure LookupPacked(const Database& db, const TPackedKeys& keys, std::size_t count,
                           std::span<CountryCode> codes, std::span<bool> answered,
                           bool stopAtFailure, std::size_t offset);

// Numbers of any integer type; values outside 0 to 2^32 - 1 are failures of kind kAddress.
// Large batches are answered in address order, so that each range is searched for once, and
// very large ones are split over up to threads threads.
template <class TNumber>
TBatchFailure LookupNumbers(const Database& db, std::span<const TNumber> numbers,
                            std::span<CountryCode> codes, std::span<bool> answered,
                            bool stopAtFailure, unsigned threads);

// How a batch of count elements is cut into slices, one a thread, each at least minPerSlice
// long (but for a batch shorter than that).
std::size_t SliceCount(std::size_t count, unsigned threads, std::size_t minPerSlice) noexcept;

// Runs work(part, begin, size) for each of parts contiguous slices of count elements, the
// first in the calling thread and each other in a thread of its own. A thread that cannot be
// started raises std::system_error once every started one has been joined; so does anything
// work raises, the first slice's first.
void RunSlices(
    std::size_t count, std::size_t parts,
    const std::function<void(std::size_t part, std::size_t begin, std::size_t size)>& work);

}  // namespace geodex::python
