/*
 * Tracks the read position itself over a file read by offset, so Seek never touches the file and a
 * position past the end shows only when Read gets nothing.
 */
#include "platform/FileStream.h"

namespace geodex {

TFileStream::TFileStream(std::string_view fileName, TEnv& env, TShareMode share)
    : FFileName(ExpandFileName(fileName)), FFile(env.OpenForReading(fileName, share)) {}

TFileStream::~TFileStream() = default;

bool TFileStream::Seek(int64_t position) {
  if (position < 0) return false;
  FPosition = position;
  return true;
}

int32_t TFileStream::Read(void* buffer, int32_t count) {
  int32_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < count) {
    const int32_t got = FFile->ReadAt(FPosition, out + total, count - total);
    // Bytes gathered before an end or failure still count in the result.
    if (got <= 0) break;
    total += got;
    FPosition += got;
  }
  return total;
}

int64_t TFileStream::Size() const { return FFile->Size(); }

}  // namespace geodex
