#include "builder/AtomicFile.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "geodex/Exceptions.h"
#include "platform/InterruptCleanup.h"

namespace geodex::tools {
namespace {

constexpr std::string_view kTemporaryInfix = ".tmp-";
constexpr std::size_t kTemporarySuffixSize = 6;

// The file to replace and the permission bits it has (none for a new file).
struct TTarget {
  std::string path;
  std::optional<uint32_t> mode;
};

[[noreturn]] void RaiseNotAFile(std::string_view fileName, const std::string& what) {
  throw EInOutError("Cannot replace \"" + ExpandFileName(fileName) + "\": it is " + what +
                    ", not a regular file");
}

TTarget ResolveTarget(std::string_view fileName, TEnv& env) {
  const TFileStatus own = env.Status(fileName, /*followLinks=*/false);
  switch (own.kind) {
    case TFileKind::kMissing:
      return {std::string(fileName), std::nullopt};
    case TFileKind::kRegular:
      return {std::string(fileName), own.mode};
    case TFileKind::kLink: {
      const TFileStatus named = env.Status(fileName, /*followLinks=*/true);
      if (named.kind == TFileKind::kMissing) RaiseNotAFile(fileName, "a symbolic link to nothing");
      if (named.kind != TFileKind::kRegular) {
        RaiseNotAFile(fileName, "a symbolic link to a " + named.kindName);
      }
      std::string path = env.RealPath(fileName);
      if (path.empty()) RaiseNotAFile(fileName, "a symbolic link that cannot be followed");
      return {std::move(path), named.mode};
    }
    case TFileKind::kFolder:
    case TFileKind::kOther:
      break;
  }
  RaiseNotAFile(fileName, "a " + own.kindName);
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Temporaries of path that no writer holds: a writer holds its own exclusively from creation
// to its end, so only one whose writer died can be opened exclusively here. Best effort: a
// temporary that cannot be removed now is met again by the next build.
void RemoveStaleTemporaries(const std::string& path, TEnv& env) {
  const std::string folder = FolderOf(path);
  const std::string prefix =
      std::filesystem::path(path).filename().string() + std::string(kTemporaryInfix);
  std::vector<std::string> names;
  try {
    names = env.ListFolder(folder);
  } catch (const EInOutError&) {
    return;
  }
  for (const std::string& name : names) {
    if (!name.starts_with(prefix) || name.size() != prefix.size() + kTemporarySuffixSize) {
      continue;
    }
    const std::string stale = (std::filesystem::path(folder) / name).string();
    try {
      const std::unique_ptr<TReadableFile> held = env.OpenForReading(stale, TShareMode::kExclusive);
      env.Remove(stale);
    } catch (const EFOpenError&) {
      // Held by a running writer, or gone already.
    }
  }
}

// Whether the temporary file holds bytes now, read back through its own handle a chunk at a
// time, so that a large file is never held twice.
bool HoldsBytes(TWritableFile& file, std::string_view bytes) {
  constexpr int64_t kChunk = 1 << 20;
  std::string chunk(std::min(static_cast<std::size_t>(kChunk), bytes.size()), '\0');
  int64_t done = 0;
  while (done < static_cast<int64_t>(bytes.size())) {
    const int64_t left = static_cast<int64_t>(bytes.size()) - done;
    const int32_t got =
        file.ReadAt(done, chunk.data(), static_cast<int32_t>(std::min(left, kChunk)));
    if (got <= 0) return false;
    if (bytes.substr(static_cast<std::size_t>(done), static_cast<std::size_t>(got)) !=
        std::string_view(chunk.data(), static_cast<std::size_t>(got))) {
      return false;
    }
    done += got;
  }
  return true;
}

}  // namespace

void ReplaceFile(std::string_view fileName, std::string_view bytes,
                 const std::function<void(std::string_view written)>& check, TEnv& env) {
  const TTarget target = ResolveTarget(fileName, env);
  RemoveStaleTemporaries(target.path, env);
  std::unique_ptr<TWritableFile> temporary;
  {
    // Created through its guard: no moment passes in which a signal would leave it behind.
    const std::string prefix = target.path + std::string(kTemporaryInfix);
    const TRemoveOnInterrupt removeOnInterrupt([&]() -> std::string_view {
      temporary = env.CreateUnique(prefix, target.mode);
      return temporary->FileName();
    });
    try {
      temporary->Write(bytes);
      temporary->Sync();
      if (!HoldsBytes(*temporary, bytes)) {
        throw EInOutError("Cannot read back \"" + ExpandFileName(temporary->FileName()) +
                          "\": it does not hold what was written");
      }
      // What was read back equals bytes, so the check reads bytes.
      if (check) check(bytes);
      env.Rename(temporary->FileName(), target.path);
    } catch (...) {
      env.Remove(temporary->FileName());
      throw;
    }
  }
  temporary.reset();
  try {
    env.SyncFolder(FolderOf(target.path));
  } catch (const Exception& error) {
    // The new file is in place by now; say so rather than claim the old one stayed.
    throw EInOutError("\"" + ExpandFileName(target.path) +
                      "\" was replaced, but its folder could not be synced: " + error.Message());
  }
}

}  // namespace geodex::tools
