// geodex::LiveDatabase: a Database that can be replaced while other threads look up.
//
//   geodex::LiveDatabase live("data/geodex.dat");
//   // any thread:
//   geodex::CountryCode code = live.Lookup("192.0.2.1");
//   // one thread, on SIGHUP or a timer, after the file was rebuilt:
//   try { live.Reload(); } catch (const geodex::Exception& e) { /* old database kept */ }
//
// Reload opens and checks the new file completely before it swaps it in, atomically: each
// lookup sees the old or the new database whole, never a mixture, and a file that cannot be
// opened or breaks a rule raises and leaves the old one in place. A lookup that needs several
// answers from one database takes Current() once and asks it. Every member is safe from any
// number of threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "geodex/Database.h"

namespace geodex {

class LiveDatabase {
 public:
  explicit LiveDatabase(std::string_view fileName);  // raises as Database::Open

  void Reload();                           // the same file name again
  void Reload(std::string_view fileName);  // another file; later Reload() uses this name

  std::shared_ptr<const Database> Current() const noexcept;

  bool Find(uint32_t address, Match& match) const noexcept {
    return Current()->Find(address, match);
  }
  CountryCode Lookup(uint32_t address) const { return Current()->Lookup(address); }
  CountryCode Lookup(std::string_view text) const { return Current()->Lookup(text); }

 private:
  std::atomic<std::shared_ptr<const Database>> FCurrent;
  std::string FFileName;  // guarded by the reload lock in the implementation
};

}  // namespace geodex
