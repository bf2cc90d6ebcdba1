// TEnv: everything the system asks of files, behind one interface, so that tests and fuzzers
// can put an in-memory file system or a failing one under the reader and the tools.
//
// TEnv::Default() is the operating system's. Names are handed to the system as given: the
// kernel resolves links and "..", and a relative name is taken against the working directory.
// The absolute, lexically normalised form (ExpandFileName) only ever appears in messages.
//
// Failures raise: EFOpenError "Cannot open file "<path>". <reason>" for a file that cannot be
// opened or "Cannot create file "<path>". <reason>" for one that cannot be made,
// EInOutError "Cannot <operation> "<path>". <reason>" for a failed write, sync, rename or
// folder listing. A read reports by its count instead (0 at the end or on failure).
//
// Files are locked as the system's readers need: an exclusive open fails while any other
// open of the file holds it, a shared one fails only while a file is held exclusively, and a
// file being written is held exclusively until it is destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace geodex {

class TFileBytes;  // MappedFile.h

// kExclusive and kShared take the matching lock and respect the others' locks; kUnlocked
// takes none and ignores them (a reader that must never be kept out, nor keep others out).
enum class TShareMode { kExclusive, kShared, kUnlocked };

enum class TFileKind { kMissing, kRegular, kFolder, kLink, kOther };

struct TFileStatus {
  TFileKind kind = TFileKind::kMissing;
  uint64_t device = 0;  // with inode: the same file under any name
  uint64_t inode = 0;
  uint32_t mode = 0;  // permission bits
  int64_t size = 0;
  std::string kindName;  // "character device", "named pipe", ... for messages
};

class TReadableFile {
 public:
  virtual ~TReadableFile() = default;  // closes the file and drops its lock
  // Up to count bytes from position; how many arrived (0 at the end or on a failed read).
  virtual int32_t ReadAt(int64_t position, void* buffer, int32_t count) = 0;
  // The current size in bytes, or -1 when it cannot be told.
  virtual int64_t Size() const = 0;
};

class TWritableFile {
 public:
  virtual ~TWritableFile() = default;  // closes the file if still open; it stays on disk
  // Appends all of bytes.
  virtual void Write(std::string_view bytes) = 0;
  // Makes what was written durable.
  virtual void Sync() = 0;
  // Up to count bytes of what was written, from position, as the system now holds them.
  virtual int32_t ReadAt(int64_t position, void* buffer, int32_t count) = 0;
  // The name the file was created under, as the system was given it.
  virtual const std::string& FileName() const noexcept = 0;
};

class TEnv {
 public:
  virtual ~TEnv() = default;
  // The operating system's; lives as long as the process.
  static TEnv& Default();

  // An existing regular file, read-only.
  virtual std::unique_ptr<TReadableFile> OpenForReading(std::string_view fileName,
                                                        TShareMode share) = 0;
  // The whole of an existing regular file, read-only and taking no lock: the operating
  // system's env maps it, shared (MappedFile.h); an env without mappings (this default) reads
  // it whole through OpenForReading. A file larger than maxSize is neither mapped nor read:
  // its Bytes() are empty and its Size() tells. Raises as OpenForReading, or EInOutError
  // when the mapping or a read fails.
  virtual std::unique_ptr<TFileBytes> MapForReading(std::string_view fileName, int64_t maxSize);
  // A new file named pathPrefix followed by six characters, of a name not yet taken, held
  // exclusively. mode gives its permission bits; without it the file gets what a new file
  // gets (0666 less the umask).
  virtual std::unique_ptr<TWritableFile> CreateUnique(std::string_view pathPrefix,
                                                      std::optional<uint32_t> mode) = 0;
  // Renames from over to in one step: to names either its old file or from's, never neither.
  virtual void Rename(std::string_view from, std::string_view to) = 0;
  // False when the file could not be removed (it may not exist).
  virtual bool Remove(std::string_view fileName) noexcept = 0;
  // Makes the folder's entries (a rename into it) durable.
  virtual void SyncFolder(std::string_view folder) = 0;
  // What path names; a symbolic link itself (kind kLink) unless followLinks.
  virtual TFileStatus Status(std::string_view path, bool followLinks) = 0;
  // The absolute path with every link and "." or ".." resolved by the system, for a path
  // that exists; empty otherwise.
  virtual std::string RealPath(std::string_view path) = 0;
  // The names (not paths) of the entries of folder.
  virtual std::vector<std::string> ListFolder(std::string_view folder) = 0;
};

// Hands every call to another env; a test env overrides the calls it changes.
class TEnvWrapper : public TEnv {
 public:
  explicit TEnvWrapper(TEnv& target) : FTarget(target) {}
  TEnv& Target() const noexcept { return FTarget; }

  std::unique_ptr<TReadableFile> OpenForReading(std::string_view fileName,
                                                TShareMode share) override {
    return FTarget.OpenForReading(fileName, share);
  }
  std::unique_ptr<TFileBytes> MapForReading(std::string_view fileName, int64_t maxSize) override;
  std::unique_ptr<TWritableFile> CreateUnique(std::string_view pathPrefix,
                                              std::optional<uint32_t> mode) override {
    return FTarget.CreateUnique(pathPrefix, mode);
  }
  void Rename(std::string_view from, std::string_view to) override { FTarget.Rename(from, to); }
  bool Remove(std::string_view fileName) noexcept override { return FTarget.Remove(fileName); }
  void SyncFolder(std::string_view folder) override { FTarget.SyncFolder(folder); }
  TFileStatus Status(std::string_view path, bool followLinks) override {
    return FTarget.Status(path, followLinks);
  }
  std::string RealPath(std::string_view path) override { return FTarget.RealPath(path); }
  std::vector<std::string> ListFolder(std::string_view folder) override {
    return FTarget.ListFolder(folder);
  }

 private:
  TEnv& FTarget;
};

// The absolute, lexically normalised form of a path against the working directory, for
// messages.
std::string ExpandFileName(std::string_view fileName);

// The system's text for an error number, trimmed as TrimReason does. Some systems and
// locales end these texts with a full stop or a line end; messages add their own.
std::string SystemErrorText(int errorNumber);
// text without its trailing blanks, line breaks and full stops.
std::string TrimReason(std::string_view text);

// The errors every env raises, so that their texts are the same whichever env is below.
[[noreturn]] void RaiseOpenError(std::string_view fileName, std::string_view reason);
[[noreturn]] void RaiseCreateError(std::string_view fileName, int errorNumber);
[[noreturn]] void RaiseFileError(std::string_view operation, std::string_view fileName,
                                 int errorNumber);

// The reason an exclusive open gives when another holds the file.
inline constexpr std::string_view kFileInUse =
    "The process cannot access the file because it is being used by another process";

}  // namespace geodex
