/*
 * Keeps a string's bytes either inside the object or in a heap block whose refs counts its
 * holders; the release that brings refs to zero frees the block. MutableData, SetLength and Append
 * change bytes in place only when no other string holds them, and otherwise move to storage of
 * their own first. A length beyond the signed 32-bit range raises EOutOfMemory.
 */
#include "geodex/ByteString.h"

#include <limits>

#include "geodex/Exceptions.h"
#include "platform/Heap.h"

namespace geodex {

static_assert(sizeof(ByteString) == 24, "a byte string stays three words wide");

ByteString::Shared* ByteString::NewShared(uint32_t capacity) {
  auto* shared = static_cast<Shared*>(GetMem(sizeof(Shared) + capacity));
  shared->refs = 1;
  shared->capacity = capacity;
  return shared;
}

void ByteString::InitShared(const char* bytes, std::size_t count) {
  if (count > static_cast<std::size_t>(std::numeric_limits<int32_t>::max())) throw EOutOfMemory();
  SetShared(NewShared(static_cast<uint32_t>(count)));
  FLength = static_cast<uint32_t>(count);
  std::memcpy(GetShared()->Bytes(), bytes, count);
}

void ByteString::ReleaseShared() noexcept {
  if (--GetShared()->refs == 0) FreeMem(GetShared());
}

ByteString ByteString::Zeroed(int32_t count) {
  ByteString result;
  if (count > 0) result.SetLength(count);
  return result;
}

char* ByteString::MutableData() {
  if (!IsInline() && GetShared()->refs > 1) {
    Shared* own = NewShared(FLength);
    std::memcpy(own->Bytes(), GetShared()->Bytes(), FLength);
    // Cannot reach zero, as refs was above one: the other holders keep the old block.
    --GetShared()->refs;
    SetShared(own);
  }
  return IsInline() ? FInline : GetShared()->Bytes();
}

// A count below zero is taken as zero. Added bytes are zero, which Zeroed relies on.
void ByteString::SetLength(int32_t count) {
  const uint32_t length = count > 0 ? static_cast<uint32_t>(count) : 0;
  if (length <= static_cast<uint32_t>(kInlineCapacity)) {
    if (IsInline()) {
      if (length > FLength) std::memset(FInline + FLength, 0, length - FLength);
    } else {
      Shared* shared = GetShared();  // the copy below overwrites the pointer
      std::memcpy(FInline, shared->Bytes(), length);
      if (--shared->refs == 0) FreeMem(shared);
    }
    FLength = length;
    return;
  }
  // A sole holder with enough room stays in its block, and shrinking here leaves the capacity for
  // later growth.
  if (!IsInline() && GetShared()->refs == 1 && GetShared()->capacity >= length) {
    if (length > FLength) std::memset(GetShared()->Bytes() + FLength, 0, length - FLength);
    FLength = length;
    return;
  }
  const uint32_t keep = FLength < length ? FLength : length;
  Shared* fresh = NewShared(length);
  std::memcpy(fresh->Bytes(), Data(), keep);
  std::memset(fresh->Bytes() + keep, 0, length - keep);
  // Only now may the old block go: the copy above read from it.
  Release();
  SetShared(fresh);
  FLength = length;
}

ByteString& ByteString::Append(std::string_view bytes) {
  if (bytes.empty()) return *this;
  const uint64_t total = static_cast<uint64_t>(FLength) + bytes.size();
  if (total > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) throw EOutOfMemory();
  // bytes may point into this string: copy them out before the storage moves.
  if (total > static_cast<uint64_t>(kInlineCapacity) &&
      (IsInline() || GetShared()->refs > 1 || GetShared()->capacity < total)) {
    ByteString grown;
    // Half as much again is reserved so that repeated appends seldom reallocate: a total of 100
    // gets capacity 150. Where that would reach 0x7fffffff, the capacity is exactly total.
    grown.SetShared(NewShared(
        static_cast<uint32_t>(total + total / 2 < 0x7fffffffu ? total + total / 2 : total)));
    grown.FLength = static_cast<uint32_t>(total);
    std::memcpy(grown.GetShared()->Bytes(), Data(), FLength);
    std::memcpy(grown.GetShared()->Bytes() + FLength, bytes.data(), bytes.size());
    *this = std::move(grown);
    return *this;
  }
  char* base = MutableData();
  std::memmove(base + FLength, bytes.data(), bytes.size());
  FLength = static_cast<uint32_t>(total);
  return *this;
}

ByteString ByteString::Copy(int32_t position, int32_t count) const {
  if (position < 0 || count <= 0 || position >= Length()) return ByteString();
  // Comparing count with what is left avoids the sum of position and count, which could overflow:
  // position 3 and count 10 on 5 bytes give 2.
  const int32_t available = Length() - position;
  return ByteString(Data() + position,
                    static_cast<std::size_t>(count < available ? count : available));
}

ByteString operator+(const ByteString& a, std::string_view b) {
  ByteString result(a);
  result.Append(b);
  return result;
}

}  // namespace geodex
