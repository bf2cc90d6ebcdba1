// Sorted lookup tables: items of a signed 32-bit key and a pointer value in one growable
// array, put in key order lazily (by the first search after additions) and found by binary
// search.
//
//   TCustomLookup          storage, growth, lazy sort, search; order from virtual Compare
//   TCustomIntKeyLookup    keys ordered as signed integers; AddString stores byte strings
//   TIntToStrLookup        owns its byte-string values (the database's block cache)
//
// Searches are not read-only: the first search after an addition may reorder the items, so
// an index from IndexOf holds only until the next Add, and a table serves one thread.
// Equal keys are allowed; which of them a search lands on follows from the sort and the
// probe sequence, and is part of the behaviour.
#pragma once

#include <cstdint>

#include "geodex/ByteString.h"

namespace geodex {

struct TLookupItem {
  int32_t Key;
  void* Value;  // stored and handed back; the base table never reads through it
};

class TCustomLookup {
 public:
  TCustomLookup() = default;
  TCustomLookup(const TCustomLookup&) = delete;
  TCustomLookup& operator=(const TCustomLookup&) = delete;
  virtual ~TCustomLookup();

  // Appends the item and marks the table unsorted. When the storage cannot grow, raises
  // EOutOfMemory and leaves the table as it was.
  void Add(int32_t Key, void* Value);
  // Releases the values through FreeItems, then the storage.
  void Clear();
  // Index of an item with Key, or -1; puts the table in order first if needed.
  int32_t IndexOf(int32_t Key);
  bool Exists(int32_t Key) { return IndexOf(Key) != -1; }
  // The Value of an item with Key, or null.
  void* Find(int32_t Key);
  // true sorts the items if they are out of order; false only clears the flag.
  void SetSorted(bool On);

  int32_t Count() const noexcept { return FCount; }
  int32_t Capacity() const noexcept { return FCapacity; }
  bool Sorted() const noexcept { return FSorted; }
  const TLookupItem& Item(int32_t Index) const noexcept { return FItems[Index]; }

  // -1, 0 or 1: A orders before, with, or after B.
  virtual int32_t Compare(int32_t A, int32_t B) const = 0;
  // Releases what the values point to; called by Clear only while the table holds items.
  virtual void FreeItems() {}
  // The item's text form.
  virtual ByteString ItemText(int32_t Index) const = 0;

 protected:
  bool IsSorted() const;
  void QuickSort(int32_t L, int32_t R);
  void Exchange(int32_t I, int32_t J) noexcept;
  void Grow();
  void SetCapacity(int32_t N);

 private:
  TLookupItem* FItems = nullptr;
  int32_t FCount = 0;
  int32_t FCapacity = 0;
  bool FSorted = false;
};

class TCustomIntKeyLookup : public TCustomLookup {
 public:
  // Add of Key and a new string cell holding S.
  void AddString(int32_t Key, const ByteString& S);
  int32_t Compare(int32_t A, int32_t B) const override;
};

class TIntToStrLookup : public TCustomIntKeyLookup {
 public:
  ~TIntToStrLookup() override;

  // The string stored under Key, sharing its bytes; empty when Key is absent.
  ByteString GetValue(int32_t Key);
  void FreeItems() override;
  // The key in decimal, "=", the stored bytes.
  ByteString ItemText(int32_t Index) const override;
};

// A byte string on the heap by itself, holding a copy of S; the value a TIntToStrLookup
// stores. FreeStringCell releases the string, then the cell.
ByteString* NewStringCell(const ByteString& S);
void FreeStringCell(ByteString* cell) noexcept;

}  // namespace geodex
