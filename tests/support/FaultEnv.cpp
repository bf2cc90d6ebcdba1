/*
 * Puts a countdown in front of another env: each override here asks Hits first and reaches the
 * target only when told not to fail. Files opened or created through it are wrapped and keep a
 * reference to the env, so a plan made after the opening still applies to them, and the env must
 * outlive them. Counts belong to a kind, not to a file.
 */
#include "support/FaultEnv.h"

#include <cerrno>

#include "platform/MappedFile.h"

namespace geodex::testing {
namespace {

class TFaultReadableFile final : public TReadableFile {
 public:
  TFaultReadableFile(std::unique_ptr<TReadableFile> file, TFaultEnv& env)
      : FFile(std::move(file)), FEnv(env) {}
  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
    // A failed read raises nothing: it returns 0 bytes and leaves the buffer untouched.
    if (FEnv.Hits(TFaultKind::kRead)) return 0;
    return FFile->ReadAt(position, buffer, count);
  }
  int64_t Size() const override { return FFile->Size(); }

 private:
  std::unique_ptr<TReadableFile> FFile;
  TFaultEnv& FEnv;
};

class TFaultWritableFile final : public TWritableFile {
 public:
  TFaultWritableFile(std::unique_ptr<TWritableFile> file, TFaultEnv& env)
      : FFile(std::move(file)), FEnv(env) {}
  void Write(std::string_view bytes) override {
    // Raised before the target is called, so none of these bytes reach the file.
    if (FEnv.Hits(TFaultKind::kWrite)) RaiseFileError("write", FileName(), ENOSPC);
    FFile->Write(bytes);
  }
  void Sync() override {
    if (FEnv.Hits(TFaultKind::kSync)) RaiseFileError("sync", FileName(), EIO);
    FFile->Sync();
  }
  int32_t ReadAt(int64_t position, void* buffer, int32_t count) override {
    if (FEnv.Hits(TFaultKind::kRead)) return 0;
    return FFile->ReadAt(position, buffer, count);
  }
  const std::string& FileName() const noexcept override { return FFile->FileName(); }

 private:
  std::unique_ptr<TWritableFile> FFile;
  TFaultEnv& FEnv;
};

}  // namespace

const char* FaultKindName(TFaultKind kind) {
  switch (kind) {
    case TFaultKind::kOpen:
      return "open";
    case TFaultKind::kRead:
      return "read";
    case TFaultKind::kCreate:
      return "create";
    case TFaultKind::kWrite:
      return "write";
    case TFaultKind::kSync:
      return "sync";
    case TFaultKind::kRename:
      return "rename";
    case TFaultKind::kCount:
      break;
  }
  return "?";
}

void TFaultEnv::FailNth(TFaultKind kind, int64_t nth, bool fromThenOn) {
  // Replacing the whole plan also resets calls and fired. An nth of zero or below is stored as 0,
  // which Hits takes as no failure, though it goes on counting.
  FPlans[static_cast<std::size_t>(kind)] = TPlan{nth > 0 ? nth : 0, fromThenOn, false, 0};
}

void TFaultEnv::Clear() { FPlans.fill(TPlan{}); }

bool TFaultEnv::Hits(TFaultKind kind) {
  TPlan& plan = FPlans[static_cast<std::size_t>(kind)];
  ++plan.calls;
  // With nth = 3, calls 1 and 2 pass here and call 3 fails; call 4 passes at the next check unless
  // fromThenOn is set.
  if (plan.nth == 0 || plan.calls < plan.nth) return false;
  if (plan.calls > plan.nth && !plan.fromThenOn) return false;
  plan.fired = true;
  return true;
}

std::unique_ptr<TReadableFile> TFaultEnv::OpenForReading(std::string_view fileName,
                                                         TShareMode share) {
  if (Hits(TFaultKind::kOpen)) RaiseOpenError(fileName, SystemErrorText(EMFILE));
  return std::make_unique<TFaultReadableFile>(Target().OpenForReading(fileName, share), *this);
}

std::unique_ptr<TFileBytes> TFaultEnv::MapForReading(std::string_view fileName, int64_t maxSize) {
  if (Hits(TFaultKind::kOpen)) RaiseOpenError(fileName, SystemErrorText(EMFILE));
  return Target().MapForReading(fileName, maxSize);
}

std::unique_ptr<TWritableFile> TFaultEnv::CreateUnique(std::string_view pathPrefix,
                                                       std::optional<uint32_t> mode) {
  if (Hits(TFaultKind::kCreate)) RaiseCreateError(std::string(pathPrefix) + "XXXXXX", ENOSPC);
  return std::make_unique<TFaultWritableFile>(Target().CreateUnique(pathPrefix, mode), *this);
}

void TFaultEnv::Rename(std::string_view from, std::string_view to) {
  if (Hits(TFaultKind::kRename)) RaiseFileError("rename to", to, EIO);
  Target().Rename(from, to);
}

void TFaultEnv::SyncFolder(std::string_view folder) {
  // Shares its count with Sync on files: with nth = 2, one file sync followed by this call fails
  // here.
  if (Hits(TFaultKind::kSync)) RaiseFileError("sync", folder.empty() ? "." : folder, EIO);
  Target().SyncFolder(folder);
}

}  // namespace geodex::testing
