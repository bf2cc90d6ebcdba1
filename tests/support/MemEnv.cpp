/*
 * Keeps files in a sorted map from expanded name to a shared node that holds the bytes, inode
 * number, mode and lock counts. Open handles share ownership of the node, so removing or replacing
 * a name leaves them on the old bytes, while Resize and writes change what they see. Folders are
 * not stored: one exists as long as some file name lies below it.
 */
#include "support/MemEnv.h"

#include <cerrno>
#include <cstring>

namespace geodex::testing {
namespace {

// Reads what is there, up to count: from 10 bytes, position 8 with count 5 gives 2, and position
// 10 gives 0.
int32_t CopyOut(const std::string& bytes, int64_t position, void* buffer, int32_t count) {
  if (position < 0 || count <= 0 || position >= static_cast<int64_t>(bytes.size())) return 0;
  const auto available = static_cast<int64_t>(bytes.size()) - position;
  // The comparison is made in 64 bits, and the smaller value never exceeds count, so the narrowing
  // loses nothing.
  const auto n = static_cast<int32_t>(available < count ? available : count);
  std::memcpy(buffer, bytes.data() + position, static_cast<std::size_t>(n));
  return n;
}

class TMemReadableFile final : public TReadableFile {
 public:
  TMemReadableFile(std::shared_ptr<TMemEnv::TNode> node, TShareMode share)
      : FNode(std::move(node)), FShare(share) {
    // The lock is a count on the node, not on the name, and the destructor must undo exactly what
    // was added here. kUnlocked leaves no trace.
    if (FShare == TShareMode::kExclusive) ++FNode->exclusiveHolders;
    if (FShare == TShareMode::kShared) ++FNode->sharedHolders;
  }
  ~TMemReadableFile() override {
    if (FShare == TShareMode::kExclusive) --FNode->exclusiveHolders;
    if (FShare == TShareMode::kShared) --FNode->sharedHolders;
  }
  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
    return CopyOut(FNode->bytes, position, buffer, count);
  }
  int64_t Size() const override { return static_cast<int64_t>(FNode->bytes.size()); }

 private:
  std::shared_ptr<TMemEnv::TNode> FNode;
  TShareMode FShare;
};

class TMemWritableFile final : public TWritableFile {
 public:
  TMemWritableFile(std::string fileName, std::shared_ptr<TMemEnv::TNode> node)
      : FFileName(std::move(fileName)), FNode(std::move(node)) {
    // A writer holds the file exclusively until it is destroyed, even after a rename, since the
    // node moves to the new name with its counts.
    ++FNode->exclusiveHolders;
  }
  ~TMemWritableFile() override { --FNode->exclusiveHolders; }
  void Write(std::string_view bytes) override { FNode->bytes.append(bytes); }
  void Sync() override {}
  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
    return CopyOut(FNode->bytes, position, buffer, count);
  }
  const std::string& FileName() const noexcept override { return FFileName; }

 private:
  std::string FFileName;
  std::shared_ptr<TMemEnv::TNode> FNode;
};

}  // namespace

void TMemEnv::PutFile(std::string_view fileName, std::string bytes, uint32_t mode) {
  // A new node rather than new bytes in the old one: handles open on the earlier file keep its
  // contents, and their locks do not apply to this one.
  auto node = std::make_shared<TNode>();
  node->bytes = std::move(bytes);
  node->inode = FNextInode++;
  node->mode = mode;
  FFiles[ExpandFileName(fileName)] = std::move(node);
}

std::optional<std::string> TMemEnv::Contents(std::string_view fileName) const {
  const auto found = FFiles.find(ExpandFileName(fileName));
  if (found == FFiles.end()) return std::nullopt;
  return found->second->bytes;
}

void TMemEnv::Resize(std::string_view fileName, std::size_t size) {
  // A missing file makes at() throw std::out_of_range; growth adds zero bytes.
  FFiles.at(ExpandFileName(fileName))->bytes.resize(size);
}

int TMemEnv::CountFiles(std::string_view prefix) const {
  const std::string key = ExpandFileName(prefix);
  int count = 0;
  // The match is on text, not on folders: "/a/b" counts "/a/bc" as well as "/a/b/c".
  for (const auto& [name, node] : FFiles) count += name.starts_with(key) ? 1 : 0;
  return count;
}

std::unique_ptr<TReadableFile> TMemEnv::OpenForReading(std::string_view fileName,
                                                       TShareMode share) {
  const std::string key = ExpandFileName(fileName);
  const auto found = FFiles.find(key);
  if (found == FFiles.end()) {
    const bool folder = Status(fileName, true).kind == TFileKind::kFolder;
    RaiseOpenError(fileName, SystemErrorText(folder ? EISDIR : ENOENT));
  }
  const TNode& node = *found->second;
  // An exclusive holder blocks shared and exclusive opens; shared holders block only an exclusive
  // one. An unlocked open succeeds whatever is held.
  const bool held =
      node.exclusiveHolders > 0 || (share == TShareMode::kExclusive && node.sharedHolders > 0);
  if (held && share != TShareMode::kUnlocked) {
    RaiseOpenError(fileName, kFileInUse);
  }
  return std::make_unique<TMemReadableFile>(found->second, share);
}

std::unique_ptr<TWritableFile> TMemEnv::CreateUnique(std::string_view pathPrefix,
                                                     std::optional<uint32_t> mode) {
  std::string name;
  do {
    const std::string number = std::to_string(FNextUnique++);
    // Pads the number to six digits, so 42 becomes 000042. The min keeps the unsigned subtraction
    // from wrapping once the number is longer than six digits.
    name = std::string(pathPrefix) + std::string(6 - std::min<std::size_t>(6, number.size()), '0') +
           number;
  } while (FFiles.count(ExpandFileName(name)) != 0);
  auto node = std::make_shared<TNode>();
  node->inode = FNextInode++;
  node->mode = mode.value_or(0644);
  // The map takes its copy of the pointer and its key before name and node are moved into the
  // handle. The empty file is visible from here on.
  FFiles[ExpandFileName(name)] = node;
  return std::make_unique<TMemWritableFile>(std::move(name), std::move(node));
}

void TMemEnv::Rename(std::string_view from, std::string_view to) {
  const auto found = FFiles.find(ExpandFileName(from));
  if (found == FFiles.end()) RaiseFileError("rename to", to, ENOENT);
  // The node must be taken out before the erase, which invalidates found. Erasing first also lets
  // a file be renamed to its own name. Lock counts are not consulted.
  std::shared_ptr<TNode> node = found->second;
  FFiles.erase(found);
  FFiles[ExpandFileName(to)] = std::move(node);
}

bool TMemEnv::Remove(std::string_view fileName) noexcept {
  try {
    return FFiles.erase(ExpandFileName(fileName)) != 0;
  } catch (...) {
    // Expanding the name can throw, for instance when memory runs out; a noexcept function has to
    // turn that into a plain false.
    return false;
  }
}

void TMemEnv::SyncFolder(std::string_view) {}

TFileStatus TMemEnv::Status(std::string_view path, bool) {
  const std::string key = ExpandFileName(path);
  TFileStatus status;
  const auto found = FFiles.find(key);
  if (found != FFiles.end()) {
    status.kind = TFileKind::kRegular;
    status.kindName = "regular file";
    status.device = 1;
    status.inode = found->second->inode;
    status.mode = found->second->mode;
    status.size = static_cast<int64_t>(found->second->bytes.size());
    return status;
  }
  // The closing slash keeps "/a/b" from being taken for a folder because of "/a/bc"; the root
  // already ends in one.
  const std::string prefix = key == "/" ? key : key + "/";
  // Names with a common prefix are neighbours in the sorted map, so the first name not below the
  // prefix settles whether any file lies in the folder.
  const auto next = FFiles.lower_bound(prefix);
  if (next != FFiles.end() && next->first.starts_with(prefix)) {
    status.kind = TFileKind::kFolder;
    status.kindName = "folder";
  }
  return status;
}

std::string TMemEnv::RealPath(std::string_view path) {
  return Status(path, true).kind == TFileKind::kMissing ? std::string() : ExpandFileName(path);
}

std::vector<std::string> TMemEnv::ListFolder(std::string_view folder) {
  const std::string key = ExpandFileName(folder.empty() ? std::string_view(".") : folder);
  const std::string prefix = key == "/" ? key : key + "/";
  std::vector<std::string> names;
  for (auto it = FFiles.lower_bound(prefix); it != FFiles.end() && it->first.starts_with(prefix);
       ++it) {
    const std::string rest = it->first.substr(prefix.size());
    // Only files directly in the folder are listed, in name order: with "/a/b" and "/a/c/d",
    // listing "/a" gives just "b".
    if (rest.find('/') == std::string::npos) names.push_back(rest);
  }
  return names;
}

}  // namespace geodex::testing
