// TMemEnv: an env whose files live in memory, for tests and fuzzers that would otherwise
// write a temporary file per case. Names are taken in their absolute, lexically normalised
// form; folders exist where files do; there are no links. Locks, open handles that keep the
// bytes of a replaced file, and the error texts behave as the operating system's env does.
// One thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Env.h"

namespace geodex::testing {

class TMemEnv : public TEnv {
 public:
  // A new file under fileName (a rename's outcome for a reader that holds the old one).
  void PutFile(std::string_view fileName, std::string bytes, uint32_t mode = 0644);
  // The bytes of fileName, or nothing when there is no such file.
  std::optional<std::string> Contents(std::string_view fileName) const;
  // Cuts or extends the file in place, under the handles open on it.
  void Resize(std::string_view fileName, std::size_t size);
  // Files whose name starts with prefix.
  int CountFiles(std::string_view prefix) const;

  std::unique_ptr<TReadableFile> OpenForReading(std::string_view fileName,
                                                TShareMode share) override;
  std::unique_ptr<TWritableFile> CreateUnique(std::string_view pathPrefix,
                                              std::optional<uint32_t> mode) override;
  void Rename(std::string_view from, std::string_view to) override;
  bool Remove(std::string_view fileName) noexcept override;
  void SyncFolder(std::string_view folder) override;
  TFileStatus Status(std::string_view path, bool followLinks) override;
  std::string RealPath(std::string_view path) override;
  std::vector<std::string> ListFolder(std::string_view folder) override;

  struct TNode {
    std::string bytes;
    uint64_t inode = 0;
    uint32_t mode = 0;
    int exclusiveHolders = 0;
    int sharedHolders = 0;
  };

 private:
  std::map<std::string, std::shared_ptr<TNode>> FFiles;  // by absolute name
  uint64_t FNextInode = 1;
  uint64_t FNextUnique = 0;
};

}  // namespace geodex::testing
