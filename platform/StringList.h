// TStringList: a list of byte strings that can be appended to, counted and indexed. It keeps
// insertion order and duplicates; it owns its strings.
#pragma once

#include <cstdint>
#include <new>
#include <vector>

#include "geodex/ByteString.h"
#include "geodex/Exceptions.h"

namespace geodex {

class TStringList {
 public:
  void Add(ByteString item) {
    try {
      FItems.push_back(std::move(item));
    } catch (const std::bad_alloc&) {
      throw EOutOfMemory();
    }
  }
  int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
  const ByteString& operator[](int32_t index) const {
    return FItems[static_cast<std::size_t>(index)];
  }

 private:
  std::vector<ByteString> FItems;
};

}  // namespace geodex
