// TFaultEnv: an env over another one in which the n-th call of a kind fails, once or from
// then on, as a failing disk, a full file table or a lost device would make it fail. Each
// failure is the one the operating system's env would raise for it (or a short read), so the
// code above it meets exactly what it meets in the field.
//
//   TFaultEnv env;                            // over the operating system's env
//   env.FailNth(TFaultKind::kRead, 3);        // the third read from now delivers nothing
//   auto db = TGeodex::Create(path, env);
#pragma once

#include <array>
#include <cstdint>

#include "platform/Env.h"

namespace geodex::testing {

enum class TFaultKind { kOpen, kRead, kCreate, kWrite, kSync, kRename, kCount };

const char* FaultKindName(TFaultKind kind);

class TFaultEnv : public TEnvWrapper {
 public:
  explicit TFaultEnv(TEnv& target = TEnv::Default()) : TEnvWrapper(target) {}

  // The nth call of kind from now (1 = the next) fails; with fromThenOn every later one too.
  // Counting for the kind starts again.
  void FailNth(TFaultKind kind, int64_t nth, bool fromThenOn = false);
  // No call fails any more.
  void Clear();
  // Whether the planned failure of kind has happened.
  bool Fired(TFaultKind kind) const { return Plan(kind).fired; }
  // Calls of kind made since FailNth or Clear.
  int64_t Calls(TFaultKind kind) const { return Plan(kind).calls; }

  // Counts a call of kind; true when it is to fail.
  bool Hits(TFaultKind kind);

  std::unique_ptr<TReadableFile> OpenForReading(std::string_view fileName,
                                                TShareMode share) override;
  // Counts as an open; a mapping has no reads to fail.
  std::unique_ptr<TFileBytes> MapForReading(std::string_view fileName, int64_t maxSize) override;
  std::unique_ptr<TWritableFile> CreateUnique(std::string_view pathPrefix,
                                              std::optional<uint32_t> mode) override;
  void Rename(std::string_view from, std::string_view to) override;
  void SyncFolder(std::string_view folder) override;

 private:
  struct TPlan {
    int64_t nth = 0;  // 0: nothing planned
    bool fromThenOn = false;
    bool fired = false;
    int64_t calls = 0;
  };
  const TPlan& Plan(TFaultKind kind) const { return FPlans[static_cast<std::size_t>(kind)]; }

  std::array<TPlan, static_cast<std::size_t>(TFaultKind::kCount)> FPlans{};
};

}  // namespace geodex::testing
