// THeapArray: a fixed-size array on the platform heap, its values value-initialised, owned
// and released by the object, so that running out of memory while building it is
// EOutOfMemory like every other allocation of the system.
#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/Heap.h"

namespace geodex {

template <class T>
class THeapArray {
 public:
  THeapArray() noexcept = default;
  // The caller keeps count * sizeof(T) within memory's reach.
  explicit THeapArray(std::size_t count)
      : FItems(static_cast<T*>(GetMem(count * sizeof(T)))), FCount(count) {
    for (std::size_t i = 0; i < count; ++i) new (FItems + i) T();
  }
  THeapArray(THeapArray&& other) noexcept
      : FItems(std::exchange(other.FItems, nullptr)), FCount(std::exchange(other.FCount, 0)) {}
  THeapArray& operator=(THeapArray&& other) noexcept {
    THeapArray gone(std::move(*this));
    FItems = std::exchange(other.FItems, nullptr);
    FCount = std::exchange(other.FCount, 0);
    return *this;
  }
  ~THeapArray() {
    for (std::size_t i = 0; i < FCount; ++i) FItems[i].~T();
    FreeMem(FItems);
  }

  T* Data() noexcept { return FItems; }
  const T* Data() const noexcept { return FItems; }
  T& operator[](std::size_t i) noexcept { return FItems[i]; }
  const T& operator[](std::size_t i) const noexcept { return FItems[i]; }
  std::size_t Size() const noexcept { return FCount; }
  bool IsEmpty() const noexcept { return FCount == 0; }
  std::size_t Bytes() const noexcept { return FCount * sizeof(T); }

 private:
  T* FItems = nullptr;
  std::size_t FCount = 0;
};

}  // namespace geodex
