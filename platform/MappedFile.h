// TFileBytes: a whole file's bytes, read-only, for as long as the object lives: the
// operating system's shared mapping of the file (MapFile), or bytes held in memory (an
// in-memory env, or an env that has no mapping and reads the file instead).
//
// A mapping shares the file's pages with every other process that maps or reads the file,
// and reads them from the file as they are touched. It keeps the file open under its name's
// old inode: a file replaced by a rename (a new inode under the name) leaves the mapping
// answering from the old bytes; a file cut short in place under a mapping makes the next
// touch of a page past its new end fail with SIGBUS, so a mapped file is never rewritten in
// place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace geodex {

class TFileBytes {
 public:
  virtual ~TFileBytes() = default;  // unmaps or frees the bytes
  // The file's bytes; empty for an empty file, and for one larger than the size the caller
  // allowed (Size tells it then).
  virtual std::string_view Bytes() const noexcept = 0;
  // The file's size when it was opened.
  virtual int64_t Size() const noexcept = 0;
};

// Bytes in memory, as a file's.
class THeldFileBytes final : public TFileBytes {
 public:
  THeldFileBytes(std::string bytes, int64_t size) noexcept
      : FBytes(std::move(bytes)), FSize(size) {}
  std::string_view Bytes() const noexcept override { return FBytes; }
  int64_t Size() const noexcept override { return FSize; }

 private:
  std::string FBytes;
  int64_t FSize;
};

// The open regular file handle's first size bytes, mapped read-only and shared, its pages
// read in at once; the handle may be closed afterwards. A size of 0 maps nothing. Raises
// EInOutError "Cannot map "<fileName>". <reason>" when the system refuses.
std::unique_ptr<TFileBytes> MapFile(int handle, int64_t size, std::string_view fileName);

}  // namespace geodex
