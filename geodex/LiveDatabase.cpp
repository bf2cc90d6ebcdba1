#include "geodex/LiveDatabase.h"

namespace geodex {

LiveDatabase::LiveDatabase(std::string_view fileName) {
  std::shared_ptr<const Database> first = Database::Open(fileName);
  FFileName = first->FileName();
  FCurrent.store(std::move(first), std::memory_order_release);
}

void LiveDatabase::Reload() {
  const std::lock_guard<std::mutex> lock(FReloadLock);
  FCurrent.store(Database::Open(FFileName), std::memory_order_release);
}

void LiveDatabase::Reload(std::string_view fileName) {
  const std::lock_guard<std::mutex> lock(FReloadLock);
  std::shared_ptr<const Database> next = Database::Open(fileName);
  FFileName = next->FileName();
  FCurrent.store(std::move(next), std::memory_order_release);
}

std::shared_ptr<const Database> LiveDatabase::Current() const noexcept {
  return FCurrent.load(std::memory_order_acquire);
}

}  // namespace geodex
