#include "platform/MappedFile.h"

#include <sys/mman.h>

#include <cerrno>

#include "platform/Env.h"

namespace geodex {
namespace {

class TMappedFileBytes final : public TFileBytes {
 public:
  explicit TMappedFileBytes(int64_t size) noexcept : FSize(size) {}
  ~TMappedFileBytes() override {
    if (FAddress != nullptr) ::munmap(FAddress, static_cast<std::size_t>(FSize));
  }
  TMappedFileBytes(const TMappedFileBytes&) = delete;
  TMappedFileBytes& operator=(const TMappedFileBytes&) = delete;

  std::string_view Bytes() const noexcept override {
    return {static_cast<const char*>(FAddress), static_cast<std::size_t>(FSize)};
  }
  int64_t Size() const noexcept override { return FSize; }
  void Own(void* address) noexcept { FAddress = address; }

 private:
  void* FAddress = nullptr;
  int64_t FSize;
};

}  // namespace

std::unique_ptr<TFileBytes> MapFile(int handle, int64_t size, std::string_view fileName) {
  if (size == 0) return std::make_unique<THeldFileBytes>(std::string(), 0);
  // Made before the mapping, so that a failed allocation leaves nothing mapped.
  auto bytes = std::make_unique<TMappedFileBytes>(size);
  // MAP_POPULATE: the reader's check touches every record at once, and one call that reads
  // the pages in costs less than a fault on each.
  void* address = ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ,
                         MAP_SHARED | MAP_POPULATE, handle, 0);
  if (address == MAP_FAILED) RaiseFileError("map", fileName, errno);
  bytes->Own(address);
  return bytes;
}

}  // namespace geodex
