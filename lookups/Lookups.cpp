/*
 * Keeps key and pointer pairs in a growable array, appends them unordered, and sorts at the first
 * search that finds the sorted flag down. Searches then bisect through the virtual Compare, whose
 * results must be exactly -1, 0 or 1 because several callers test for those values. The string
 * table stores heap cells as its values and releases them through the FreeItems hook before the
 * array itself is freed.
 */
#include "lookups/Lookups.h"

#include <new>

#include "platform/Decimal.h"
#include "platform/Heap.h"

namespace geodex {

TCustomLookup::~TCustomLookup() { Clear(); }

void TCustomLookup::Add(int32_t Key, void* Value) {
  if (FCount == FCapacity) Grow();
  FItems[FCount] = TLookupItem{Key, Value};
  ++FCount;
  FSorted = false;
}

void TCustomLookup::Clear() {
  if (FCount == 0) return;
  FreeItems();
  FCount = 0;
  FSorted = false;
  SetCapacity(0);
}

void TCustomLookup::Grow() {
  // Adds 16 slots up to a capacity of 64 and a quarter beyond it: 0, 16, 32, 48, 64, 80, 100, 125.
  SetCapacity(FCapacity <= 64 ? FCapacity + 16 : FCapacity + FCapacity / 4);
}

void TCustomLookup::SetCapacity(int32_t N) {
  if (N == 0) {
    FreeMem(FItems);
    FItems = nullptr;
  } else {
    // FCapacity must still hold the old count here, since ReallocMem is given the old size as well
    // as the new one.
    FItems = static_cast<TLookupItem*>(
        ReallocMem(FItems, static_cast<std::size_t>(FCapacity) * sizeof(TLookupItem),
                   static_cast<std::size_t>(N) * sizeof(TLookupItem)));
  }
  FCapacity = N;
}

void TCustomLookup::SetSorted(bool On) {
  if (On == FSorted) return;
  // The scan spares a sort when the items were added in order, and so leaves equal keys in their
  // present places. It also accepts tables of fewer than two items, so QuickSort starts with L
  // below R.
  if (On && !IsSorted()) QuickSort(0, FCount - 1);
  FSorted = On;
}

bool TCustomLookup::IsSorted() const {
  for (int32_t i = 1; i < FCount; ++i) {
    if (Compare(FItems[i].Key, FItems[i - 1].Key) == -1) return false;
  }
  return true;
}

// Hoare partition around the pivot item, which is followed by its position rather than
// copied, so the scans need no bounds: the pivot item stops them.
void TCustomLookup::QuickSort(int32_t L, int32_t R) {
  int32_t I;
  do {
    I = L;
    int32_t J = R;
    int32_t P = static_cast<int32_t>((static_cast<uint32_t>(L) + static_cast<uint32_t>(R)) >> 1);
    do {
      while (Compare(FItems[I].Key, FItems[P].Key) < 0) ++I;
      while (Compare(FItems[J].Key, FItems[P].Key) > 0) --J;
      if (I <= J) {
        Exchange(I, J);
        if (P == I) {
          P = J;
        } else if (P == J) {
          P = I;
        }
        ++I;
        --J;
      }
    } while (I <= J);
    if (L < J) QuickSort(L, J);
    L = I;
  } while (I < R);
}

void TCustomLookup::Exchange(int32_t I, int32_t J) noexcept {
  const TLookupItem item = FItems[I];
  FItems[I] = FItems[J];
  FItems[J] = item;
}

int32_t TCustomLookup::IndexOf(int32_t Key) {
  SetSorted(true);
  if (FCount == 0) return -1;
  if (Compare(Key, FItems[0].Key) == -1) return -1;
  if (Compare(Key, FItems[FCount - 1].Key) == 1) return -1;
  int32_t lo = 0;
  int32_t hi = FCount - 1;
  while (lo <= hi) {
    const int32_t mid =
        static_cast<int32_t>((static_cast<uint32_t>(lo) + static_cast<uint32_t>(hi)) >> 1);
    const int32_t c = Compare(FItems[mid].Key, Key);
    if (c == -1) {
      lo = mid + 1;
    } else if (c == 1) {
      hi = mid - 1;
    } else {
      // With equal keys the first probe that hits wins: for keys 5, 5, 5 this is index 1.
      return mid;
    }
  }
  return -1;
}

void* TCustomLookup::Find(int32_t Key) {
  const int32_t i = IndexOf(Key);
  // A stored null gives the same answer as an absent key; Exists tells the two apart.
  return i == -1 ? nullptr : FItems[i].Value;
}

int32_t TCustomIntKeyLookup::Compare(int32_t A, int32_t B) const {
  return A < B ? -1 : (A > B ? 1 : 0);
}

void TCustomIntKeyLookup::AddString(int32_t Key, const ByteString& S) {
  ByteString* cell = NewStringCell(S);
  try {
    Add(Key, cell);
  } catch (...) {
    // Until Add succeeds the table does not own the cell, so a failed Add must release it here.
    FreeStringCell(cell);
    throw;
  }
}

TIntToStrLookup::~TIntToStrLookup() {
  // Clear here, while FreeItems is still this class's: the base destructor would only reach
  // the base version.
  Clear();
}

ByteString TIntToStrLookup::GetValue(int32_t Key) {
  const auto* cell = static_cast<const ByteString*>(Find(Key));
  return cell == nullptr ? ByteString() : *cell;
}

void TIntToStrLookup::FreeItems() {
  // Every value has to be a cell from NewStringCell, because a pointer put in through plain Add is
  // released the same way. Clear resets the count only after this call.
  for (int32_t i = 0; i < Count(); ++i) FreeStringCell(static_cast<ByteString*>(Item(i).Value));
}

ByteString TIntToStrLookup::ItemText(int32_t Index) const {
  ByteString text = IntToStr(Item(Index).Key);
  text += "=";
  text += *static_cast<const ByteString*>(Item(Index).Value);
  return text;
}

ByteString* NewStringCell(const ByteString& S) {
  void* storage = GetMem(sizeof(ByteString));
  // The copy constructor cannot throw, so the storage cannot be lost here; a long string shares
  // its block with S.
  return new (storage) ByteString(S);
}

void FreeStringCell(ByteString* cell) noexcept {
  cell->~ByteString();
  FreeMem(cell);
}

}  // namespace geodex
