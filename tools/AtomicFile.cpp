/*
 * Replaces a file by writing a temporary one, syncing it, reading it back, letting the caller
 * check it and only then renaming it over the target. A failure up to the rename removes the
 * temporary file and passes the exception on. A failure of the later folder sync is reported
 * differently, as the target is already new.
 */
#include "tools/AtomicFile.h"

#include <filesystem>
#include <string>

#include "platform/Exceptions.h"
#include "tools/WholeFile.h"

namespace geodex::tools {
namespace {

// The bytes the temporary file holds now, read back through its own handle.
std::string ReadBack(TWritableFile& file, std::size_t size) {
  std::string bytes(size, '\0');
  int64_t done = 0;
  while (done < static_cast<int64_t>(size)) {
    // ReadAt takes a 32-bit length, so large files are read in pieces of at most 16 MiB.
    constexpr int32_t kChunk = 1 << 24;
    const int64_t left = static_cast<int64_t>(size) - done;
    const int32_t got =
        file.ReadAt(done, bytes.data() + done, static_cast<int32_t>(left < kChunk ? left : kChunk));
    // An early end gives a shorter string, which the caller's comparison then rejects.
    if (got <= 0) break;
    done += got;
  }
  bytes.resize(static_cast<std::size_t>(done));
  return bytes;
}

}  // namespace

void ReplaceFile(std::string_view fileName, std::string_view bytes,
                 const std::function<void(std::string_view written)>& check, TEnv& env) {
  const std::string target(fileName);
  // The name extends the target's own path, which keeps both in one folder for the rename.
  std::unique_ptr<TWritableFile> temporary = env.CreateUnique(target + ".tmp-", std::nullopt);
  try {
    temporary->Write(bytes);
    temporary->Sync();
    const std::string written = ReadBack(*temporary, bytes.size());
    if (written != bytes) {
      throw EInOutError("Cannot read back \"" + ExpandFileName(temporary->FileName()) +
                        "\": it does not hold what was written");
    }
    if (check) check(written);
    env.Rename(temporary->FileName(), target);
  } catch (...) {
    env.Remove(temporary->FileName());
    throw;
  }
  temporary.reset();
  try {
    env.SyncFolder(std::filesystem::path(target).parent_path().string());
  } catch (const Exception& error) {
    // The new file is in place by now; say so rather than claim the old one stayed.
    throw EInOutError("\"" + ExpandFileName(target) +
                      "\" was replaced, but its folder could not be synced: " + error.Message());
  }
}

}  // namespace geodex::tools
