// ByteString: a counted sequence of bytes, any value allowed, passed and stored as a value.
//
// Strings of up to kInlineCapacity bytes live inside the object itself, so addresses, codes
// and search results never touch the heap. Longer strings live in one reference-counted heap
// block that copies share: storing a block in a cache and handing it out copies no bytes.
// Shared bytes are never changed; MutableData() gives the string bytes of its own first.
//
// Comparison is ordinal: unsigned bytes from the first, the first difference decides, and a
// proper prefix orders before the longer string.
//
// The reference count is not atomic: a string and its copies belong to one thread.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace geodex {

class ByteString {
 public:
  static constexpr int32_t kInlineCapacity = 20;

  ByteString() noexcept : FLength(0) {}
  explicit ByteString(std::string_view bytes) : ByteString(bytes.data(), bytes.size()) {}
  // Short strings, the ones lookups make, are built here without a call.
  ByteString(const char* bytes, std::size_t count) : FLength(0) {
    if (count > static_cast<std::size_t>(kInlineCapacity)) {
      InitShared(bytes, count);
      return;
    }
    if (count != 0) std::memcpy(FInline, bytes, count);
    FLength = static_cast<uint32_t>(count);
  }
  ByteString(const ByteString& other) noexcept : FLength(other.FLength) {
    std::memcpy(FInline, other.FInline, sizeof FInline);
    if (!IsInline()) ++GetShared()->refs;
  }
  ByteString(ByteString&& other) noexcept : FLength(other.FLength) {
    std::memcpy(FInline, other.FInline, sizeof FInline);
    other.FLength = 0;
  }
  ByteString& operator=(const ByteString& other) noexcept {
    if (this != &other) {
      ByteString copy(other);
      *this = std::move(copy);
    }
    return *this;
  }
  ByteString& operator=(ByteString&& other) noexcept {
    if (this != &other) {
      Release();
      FLength = other.FLength;
      std::memcpy(FInline, other.FInline, sizeof FInline);
      other.FLength = 0;
    }
    return *this;
  }
  ~ByteString() { Release(); }

  // A string of count zero bytes, to be filled through MutableData().
  static ByteString Zeroed(int32_t count);

  int32_t Length() const noexcept { return static_cast<int32_t>(FLength); }
  bool IsEmpty() const noexcept { return FLength == 0; }
  const char* Data() const noexcept { return IsInline() ? FInline : GetShared()->Bytes(); }
  std::string_view View() const noexcept { return {Data(), FLength}; }
  operator std::string_view() const noexcept { return View(); }
  unsigned char operator[](int32_t index) const noexcept {
    return static_cast<unsigned char>(Data()[index]);
  }

  // The bytes, unshared first if another string holds them too.
  char* MutableData();
  // Changes the length, keeping the first min(old, new) bytes; new bytes are zero.
  void SetLength(int32_t count);
  ByteString& Append(std::string_view bytes);
  ByteString& operator+=(std::string_view bytes) { return Append(bytes); }

  // count bytes from position (0-based), cut at the end of the string; empty when position
  // lies at or past the end.
  ByteString Copy(int32_t position, int32_t count) const;

  std::string ToStdString() const { return std::string(View()); }

 private:
  struct Shared {
    uint32_t refs;
    uint32_t capacity;
    char* Bytes() noexcept { return reinterpret_cast<char*>(this + 1); }
  };

  bool IsInline() const noexcept { return FLength <= kInlineCapacity; }
  static Shared* NewShared(uint32_t capacity);
  // The constructor's part for strings longer than kInlineCapacity.
  void InitShared(const char* bytes, std::size_t count);
  void Release() noexcept {
    if (!IsInline()) ReleaseShared();
    FLength = 0;
  }
  void ReleaseShared() noexcept;

  // Long strings keep their block's address in the inline bytes, at an 8-aligned place.
  Shared* GetShared() const noexcept {
    Shared* shared;
    std::memcpy(&shared, FInline + 4, sizeof shared);
    return shared;
  }
  void SetShared(Shared* shared) noexcept { std::memcpy(FInline + 4, &shared, sizeof shared); }

  uint32_t FLength;
  char FInline[kInlineCapacity];
};

// Ordinal three-way comparison: negative, zero or positive.
inline int CompareBytes(std::string_view a, std::string_view b) noexcept {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  if (common != 0) {
    const int c = std::memcmp(a.data(), b.data(), common);
    if (c != 0) return c;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

inline bool operator==(const ByteString& a, const ByteString& b) noexcept {
  return a.View() == b.View();
}
inline bool operator==(const ByteString& a, std::string_view b) noexcept { return a.View() == b; }

ByteString operator+(const ByteString& a, std::string_view b);

}  // namespace geodex
