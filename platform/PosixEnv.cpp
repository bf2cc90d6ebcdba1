// The operating system's env: POSIX calls on the names as given.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "geodex/Exceptions.h"
#include "platform/Env.h"
#include "platform/MappedFile.h"

namespace geodex {
namespace {

// Opens, creates, locks, maps, renames and inspects files for the rest of the program, which
// reaches this env through TEnv::Default. Read-only opens go through OpenRegular, which checks the
// kind on the open handle, and the handle then passes to a file object or is closed once the file
// is mapped. New files come from CreateUnique under a random name and an exclusive lock, which
// lasts until the file object closes the handle. A writer replaces a file by writing such a file,
// then calling its Sync, Rename and SyncFolder in that order.
int32_t ReadAtHandle(int handle, int64_t position, void* buffer, int32_t count) {
  int32_t total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < count) {
    const ssize_t got = ::pread(handle, out + total, static_cast<std::size_t>(count - total),
                                static_cast<off_t>(position + total));
    if (got < 0 && errno == EINTR) continue;
    // End of file and a failed read both end the loop, so a short count does not tell the caller
    // which of the two happened.
    if (got <= 0) break;
    total += static_cast<int32_t>(got);
  }
  return total;
}

// Both kinds of file object are made before the file is opened, so that no failed
// allocation can leave an open (and locked) handle behind; Own() then hands them the handle.
class TPosixReadableFile final : public TReadableFile {
 public:
  ~TPosixReadableFile() override {
    if (FHandle >= 0) ::close(FHandle);  // closing drops the lock
  }
  // Takes over the handle, which the destructor closes. A handle already held would not be closed,
  // so it is called once for each object.
  void Own(int handle) noexcept { FHandle = handle; }

  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
    return ReadAtHandle(FHandle, position, buffer, count);
  }
  // Asks the system at each call, so the answer follows a file that grows or shrinks; -1 when the
  // system cannot tell.
  int64_t Size() const override {
    struct stat info {};
    if (::fstat(FHandle, &info) != 0) return -1;
    return static_cast<int64_t>(info.st_size);
  }

 private:
  int FHandle = -1;
};

class TPosixWritableFile final : public TWritableFile {
 public:
  explicit TPosixWritableFile(std::string fileName) : FFileName(std::move(fileName)) {}
  ~TPosixWritableFile() override {
    if (FHandle >= 0) ::close(FHandle);
  }
  void Own(int handle) noexcept { FHandle = handle; }

  // One call may take only part of the bytes: of 10 bytes with 4 taken, the next round offers the
  // 6 from offset 4. On an error the bytes already taken stay in the file.
  void Write(std::string_view bytes) override {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t wrote = ::write(FHandle, bytes.data() + done, bytes.size() - done);
      if (wrote < 0 && errno == EINTR) continue;
      // A write that takes nothing sets no errno, so it is reported as a full disk; looping on it
      // might never end.
      if (wrote <= 0) RaiseFileError("write", FFileName, wrote < 0 ? errno : ENOSPC);
      done += static_cast<std::size_t>(wrote);
    }
  }
  void Sync() override {
    if (::fsync(FHandle) != 0) RaiseFileError("sync", FFileName, errno);
  }
  // Reads by position without moving the file offset, so reading back between two writes does not
  // change where the next write lands.
  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
    return ReadAtHandle(FHandle, position, buffer, count);
  }
  const std::string& FileName() const noexcept override { return FFileName; }

 private:
  std::string FFileName;
  int FHandle = -1;
};

// A symbolic link shows up here only for a mode that came from lstat, since stat reports what the
// link leads to.
std::string_view KindName(mode_t mode) {
  if (S_ISREG(mode)) return "regular file";
  if (S_ISDIR(mode)) return "folder";
  if (S_ISLNK(mode)) return "symbolic link";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  if (S_ISFIFO(mode)) return "named pipe";
  if (S_ISSOCK(mode)) return "socket";
  return "special file";
}

// Six characters for a temporary name; uniqueness comes from O_EXCL, this only makes
// collisions rare.
std::string UniqueSuffix() {
  static uint64_t counter = 0;
  struct timespec now {};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // The nanoseconds stay below 2^30 and the process id starts at bit 40, so the two do not overlap
  // before the mixing steps.
  uint64_t z = (static_cast<uint64_t>(::getpid()) << 40) ^ static_cast<uint64_t>(now.tv_nsec) ^
               (++counter * 0x9e3779b97f4a7c15u);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
  z ^= z >> 31;
  constexpr std::string_view kAlphabet =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(6, 'x');
  for (char& c : suffix) {
    // Takes the digits of z in base 62, lowest first: z = 63 gives 1 and then 1 again, then zeros,
    // so the suffix is "bbaaaa".
    c = kAlphabet[z % kAlphabet.size()];
    z /= kAlphabet.size();
  }
  return suffix;
}

// Opens name read-only, refusing anything but a regular file, and fills info. Non-blocking,
// so that a named pipe is refused instead of waiting for a writer; it changes nothing for a
// regular file.
int OpenRegular(const std::string& name, struct stat& info) {
  const int handle = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (handle < 0) RaiseOpenError(name, SystemErrorText(errno));
  // The kind is read from the open handle, not from the name, so a rename in between cannot make
  // the check speak of another file.
  if (::fstat(handle, &info) != 0) {
    // Saved first, because close may overwrite errno.
    const int reason = errno;
    ::close(handle);
    RaiseOpenError(name, SystemErrorText(reason));
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(handle);
    RaiseOpenError(name, SystemErrorText(S_ISDIR(info.st_mode) ? EISDIR : EINVAL));
  }
  return handle;
}

class TPosixEnv final : public TEnv {
 public:
  // A file larger than maxSize is not mapped: with maxSize 100 and a file of 150 bytes the result
  // has empty Bytes and a Size of 150, which is how the caller notices.
  std::unique_ptr<TFileBytes> MapForReading(std::string_view fileName, int64_t maxSize) override {
    const std::string name(fileName);
    struct stat info {};
    const int handle = OpenRegular(name, info);
    const auto size = static_cast<int64_t>(info.st_size);
    std::unique_ptr<TFileBytes> bytes;
    try {
      // The mapping keeps the file; the handle is not needed past it.
      bytes = size > maxSize ? std::make_unique<THeldFileBytes>(std::string(), size)
                             : MapFile(handle, size, name);
    } catch (...) {
      ::close(handle);
      throw;
    }
    ::close(handle);
    return bytes;
  }

  std::unique_ptr<TReadableFile> OpenForReading(std::string_view fileName,
                                                TShareMode share) override {
    const std::string name(fileName);
    auto file = std::make_unique<TPosixReadableFile>();
    struct stat info {};
    const int handle = OpenRegular(name, info);
    const int lock = share == TShareMode::kExclusive ? LOCK_EX : LOCK_SH;
    // LOCK_NB makes a conflicting lock fail at once instead of waiting for its holder. The lock
    // belongs to the open handle, so it needs no separate release.
    if (share != TShareMode::kUnlocked && ::flock(handle, lock | LOCK_NB) != 0) {
      const int reason = errno;
      ::close(handle);
      if (reason == EWOULDBLOCK) RaiseOpenError(name, kFileInUse);
      RaiseOpenError(name, SystemErrorText(reason));
    }
    file->Own(handle);
    return file;
  }

  // Tries up to 100 names until one is new, locked and still linked in its folder. The caller gets
  // the file open for writing and reading back, with its lock held.
  std::unique_ptr<TWritableFile> CreateUnique(std::string_view pathPrefix,
                                              std::optional<uint32_t> mode) override {
    constexpr int kAttempts = 100;
    int reason = EEXIST;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // Made anew for each attempt, since the object carries the name being tried; until Own it
      // holds no handle and its destructor closes nothing.
      auto file = std::make_unique<TPosixWritableFile>(std::string(pathPrefix) + UniqueSuffix());
      const std::string& name = file->FileName();
      // O_EXCL makes the open fail with EEXIST when the name is taken, so an existing file is
      // never opened or cut. The process's umask still narrows 0666.
      const int handle = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (handle < 0) {
        reason = errno;
        if (reason == EEXIST || reason == EINTR) continue;
        RaiseCreateError(name, reason);
      }
      // Held from here on, so that a cleaner of stale temporaries passes it over. One that
      // removed the name before the lock was taken leaves no link: start again.
      struct stat info {};
      if (::flock(handle, LOCK_EX) != 0 || ::fstat(handle, &info) != 0 || info.st_nlink == 0) {
        reason = errno;
        ::close(handle);
        continue;
      }
      // fchmod is not narrowed by the umask, so a requested mode is set exactly. On failure the
      // file is removed as well, as no caller would learn its name.
      if (mode && ::fchmod(handle, static_cast<mode_t>(*mode)) != 0) {
        reason = errno;
        ::close(handle);
        ::unlink(name.c_str());
        RaiseCreateError(name, reason);
      }
      file->Own(handle);
      return file;
    }
    // All attempts are used up, so the message shows the name's pattern instead of one of the
    // names tried.
    RaiseCreateError(std::string(pathPrefix) + "XXXXXX", reason);
  }

  void Rename(std::string_view from, std::string_view to) override {
    const std::string source(from);
    const std::string target(to);
    if (::rename(source.c_str(), target.c_str()) != 0) RaiseFileError("rename to", target, errno);
  }

  bool Remove(std::string_view fileName) noexcept override {
    try {
      return ::unlink(std::string(fileName).c_str()) == 0;
    } catch (...) {
      return false;  // no storage for the name
    }
  }

  void SyncFolder(std::string_view folder) override {
    // An empty folder name, as a bare file name leaves, means the current folder.
    const std::string path(folder.empty() ? std::string_view(".") : folder);
    const int handle = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle < 0) RaiseFileError("sync", path, errno);
    const int result = ::fsync(handle);
    const int reason = errno;
    ::close(handle);
    if (result != 0) RaiseFileError("sync", path, reason);
  }

  TFileStatus Status(std::string_view path, bool followLinks) override {
    const std::string name(path);
    struct stat info {};
    const int result = followLinks ? ::stat(name.c_str(), &info) : ::lstat(name.c_str(), &info);
    TFileStatus status;
    if (result != 0) {
      // A missing name, or a path that runs through something that is not a folder, is an answer
      // and not an error: the status goes back as constructed.
      if (errno == ENOENT || errno == ENOTDIR) return status;
      RaiseFileError("inspect", name, errno);
    }
    status.kind = S_ISREG(info.st_mode)   ? TFileKind::kRegular
                  : S_ISDIR(info.st_mode) ? TFileKind::kFolder
                  : S_ISLNK(info.st_mode) ? TFileKind::kLink
                                          : TFileKind::kOther;
    status.device = static_cast<uint64_t>(info.st_dev);
    status.inode = static_cast<uint64_t>(info.st_ino);
    // Keeps the permission, set-id and sticky bits and drops the kind: 0100644 becomes 0644.
    status.mode = static_cast<uint32_t>(info.st_mode & 07777);
    status.size = static_cast<int64_t>(info.st_size);
    status.kindName = KindName(info.st_mode);
    return status;
  }

  std::string RealPath(std::string_view path) override {
    // realpath allocates the result with malloc, so it must be freed on both ways out, also when
    // copying it throws. A path that cannot be resolved gives an empty string.
    char* resolved = ::realpath(std::string(path).c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result;
    try {
      result = resolved;
    } catch (...) {
      std::free(resolved);
      throw;
    }
    std::free(resolved);
    return result;
  }

  std::vector<std::string> ListFolder(std::string_view folder) override {
    const std::string path(folder.empty() ? std::string_view(".") : folder);
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) RaiseFileError("list", path, errno);
    std::vector<std::string> names;
    try {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
      }
    } catch (...) {
      ::closedir(dir);
      throw;
    }
    ::closedir(dir);
    return names;
  }
};

}  // namespace

TEnv& TEnv::Default() {
  // Built at the first call, so static initialisers of other units can use it too.
  static TPosixEnv env;
  return env;
}

}  // namespace geodex
