#include "platform/SharedFile.h"

#include <algorithm>
#include <limits>

namespace geodex {

TSharedFile::TSharedFile(std::string_view fileName, TEnv& env)
    : FFileName(ExpandFileName(fileName)),
      FFile(env.OpenForReading(fileName, TShareMode::kUnlocked)),
      FSize(FFile->Size()) {}

TSharedFile::~TSharedFile() = default;

int64_t TSharedFile::ReadAt(int64_t position, char* buffer, int64_t count) {
  constexpr int64_t kChunk = std::numeric_limits<int32_t>::max();
  int64_t total = 0;
  while (total < count) {
    const int64_t left = count - total;
    const int32_t got = FFile->ReadAt(position + total, buffer + total,
                                      static_cast<int32_t>(std::min(left, kChunk)));
    if (got <= 0) break;
    total += got;
  }
  return total;
}

}  // namespace geodex
