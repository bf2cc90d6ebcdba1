#include "geodex/LiveDatabase.h"

#include <utility>

namespace geodex {

LiveDatabase::LiveDatabase(std::string_view fileName)
    : FCurrent(Database::Open(fileName)), FFileName(FCurrent->FileName()) {}

void LiveDatabase::Reload() {
  const std::lock_guard<std::mutex> reload(FReloadLock);
  std::shared_ptr<const Database> next = Database::Open(FFileName);
  {
    const std::lock_guard<std::mutex> swap(FCurrentLock);
    FCurrent.swap(next);
  }
  // next holds the old database now: freed here, after the swap, unless a reader holds it.
}

void LiveDatabase::Reload(std::string_view fileName) {
  const std::lock_guard<std::mutex> reload(FReloadLock);
  std::shared_ptr<const Database> next = Database::Open(fileName);
  std::string nextName = next->FileName();
  {
    const std::lock_guard<std::mutex> swap(FCurrentLock);
    FCurrent.swap(next);
  }
  FFileName = std::move(nextName);
}

std::shared_ptr<const Database> LiveDatabase::Current() const noexcept {
  const std::lock_guard<std::mutex> lock(FCurrentLock);
  return FCurrent;
}

}  // namespace geodex
