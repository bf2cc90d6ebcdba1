#include "geodex/GeodexAccelerator.h"

#include <algorithm>

namespace geodex {
namespace {

// Past these sizes, out of reach of any real database, the accelerator declines: slots for
// the index entries, the range table's segments.
constexpr int32_t kMaxSlotEntries = int32_t{1} << 20;
constexpr std::size_t kMaxSegments = std::size_t{1} << 26;

// The cached blocks by offset, for building the range table without searching the cache
// itself, which would put it in order sooner than a lookup does.
class TCachedBlocks final : public TRangeTable::TBlockSource {
 public:
  explicit TCachedBlocks(const TIntToStrLookup& cache)
      : FItems(static_cast<std::size_t>(cache.Count())) {
    for (int32_t i = 0; i < cache.Count(); ++i) FItems[static_cast<std::size_t>(i)] = cache.Item(i);
    std::sort(FItems.Data(), FItems.Data() + FItems.Size(),
              [](const TLookupItem& a, const TLookupItem& b) { return a.Key < b.Key; });
  }
  // Every index entry's block is cached once the blocks are preloaded.
  std::string_view Block(int32_t blockOffset) const override {
    const TLookupItem* const end = FItems.Data() + FItems.Size();
    const TLookupItem* found =
        std::lower_bound(FItems.Data(), end, blockOffset,
                         [](const TLookupItem& item, int32_t key) { return item.Key < key; });
    if (found == end || found->Key != blockOffset) return {};
    return static_cast<const ByteString*>(found->Value)->View();
  }

 private:
  THeapArray<TLookupItem> FItems;
};

}  // namespace

void TGeodexAccelerator::Preloaded() {
  if (FRanges.IsEmpty()) FRanges.Build(FIndex, FEntryCount, TCachedBlocks(*FCache), kMaxSegments);
}

const char* TGeodexAccelerator::AnswerSpecial(uint32_t address, ByteString& lastRange) const {
  const uint32_t segment = FRanges.Find(address);
  if (!FRanges.IsSpecial(segment)) return PlainAnswer(segment, lastRange);
  const TRangeTable::TAnswer& special = FRanges.Special(segment);
  if (special.failure) return nullptr;  // the path raises
  lastRange = ByteString(special.bytes, special.length);
  return special.bytes + format::kRecordCodeOffset;
}

bool TGeodexAccelerator::PrepareIndex() {
  if (FIndexState == TState::kUnknown) {
    if (FEntryCount == 0 || FEntryCount > kMaxSlotEntries ||
        !StartsAscend(FIndex.data(), FEntryCount, format::kIndexEntrySize)) {
      FIndexState = TState::kDeclines;
    } else {
      THeapArray<TSlot> slots(static_cast<std::size_t>(FEntryCount));
      FIndexTable.Build(FIndex.data(), FEntryCount, format::kIndexEntrySize);
      FSlots = std::move(slots);
      FIndexState = TState::kReady;
    }
  }
  return FIndexState == TState::kReady;
}

bool TGeodexAccelerator::FillSlot(uint32_t entry) {
  TSlot& slot = FSlots[entry];
  if (slot.state == TState::kDeclines) return false;
  const char* const at = FIndex.data() + std::size_t{entry} * format::kIndexEntrySize;
  // The cache is in order, so this search changes nothing. A cached string stays in its cell,
  // unchanged, as long as the cache lives.
  const auto* cell = static_cast<const ByteString*>(
      FCache->Find(format::ReadInt32(at + format::kEntryBlockOffset)));
  if (cell == nullptr) return false;  // the path reads it from the file
  const std::string_view block = cell->View();
  const int64_t count = static_cast<int64_t>(block.size()) / format::kRecordSize;
  if (count == 0 || !StartsAscend(block.data(), count, format::kRecordSize)) {
    slot.state = TState::kDeclines;
    return false;
  }
  if (count > kDirectRecords) slot.table.Build(block.data(), count, format::kRecordSize);
  slot.records = block.data();
  slot.size = static_cast<uint32_t>(block.size());
  slot.count = static_cast<uint32_t>(count);
  slot.followed =
      block.size() < kRangeSize
          ? 0
          : static_cast<uint32_t>((block.size() - kRangeSize) / format::kRecordSize + 1);
  slot.first = StartAddress(block.data());
  slot.state = TState::kReady;
  return true;
}

std::size_t TGeodexAccelerator::MemoryBytes() const noexcept {
  std::size_t bytes = FRanges.MemoryBytes() + FIndexTable.MemoryBytes() + FSlots.Bytes();
  for (std::size_t i = 0; i < FSlots.Size(); ++i) bytes += FSlots[i].table.MemoryBytes();
  return bytes;
}

}  // namespace geodex
