#include "geodex/LiveDatabase.h"

#include <utility>

namespace geodex {
namespace {

// Generations are numbered across all LiveDatabase objects, so that a thread's cached
// database is never taken for the current one of another object, even of one made later at
// the same address.
std::atomic<uint64_t> gLastGeneration{0};

uint64_t NextGeneration() noexcept {
  return gLastGeneration.fetch_add(1, std::memory_order_relaxed) + 1;
}

// The database this thread last used through a LiveDatabase, and its generation.
struct TThreadCache {
  uint64_t generation = 0;
  std::shared_ptr<const Database> database;
};
thread_local TThreadCache tCache;

}  // namespace

LiveDatabase::LiveDatabase(std::string_view fileName)
    : FCurrent(Database::Map(fileName)),
      FGeneration(NextGeneration()),
      FFileName(FCurrent->FileName()) {}

void LiveDatabase::Reload() {
  const std::lock_guard<std::mutex> reload(FReloadLock);
  std::shared_ptr<const Database> next = Database::Map(FFileName);
  {
    const std::lock_guard<std::mutex> swap(FCurrentLock);
    FCurrent.swap(next);
    FGeneration.store(NextGeneration(), std::memory_order_release);
  }
  // next holds the old database now: freed here, after the swap, unless a reader holds it.
}

void LiveDatabase::Reload(std::string_view fileName) {
  const std::lock_guard<std::mutex> reload(FReloadLock);
  std::shared_ptr<const Database> next = Database::Map(fileName);
  std::string nextName = next->FileName();
  {
    const std::lock_guard<std::mutex> swap(FCurrentLock);
    FCurrent.swap(next);
    FGeneration.store(NextGeneration(), std::memory_order_release);
  }
  FFileName = std::move(nextName);
}

std::shared_ptr<const Database> LiveDatabase::Current() const noexcept {
  const std::lock_guard<std::mutex> lock(FCurrentLock);
  return FCurrent;
}

const Database& LiveDatabase::Latest() const noexcept {
  TThreadCache& cache = tCache;
  if (cache.generation != FGeneration.load(std::memory_order_acquire)) {
    const std::lock_guard<std::mutex> lock(FCurrentLock);
    cache.database = FCurrent;
    cache.generation = FGeneration.load(std::memory_order_relaxed);
  }
  return *cache.database;
}

}  // namespace geodex
