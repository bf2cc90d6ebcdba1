// geodex::LiveDatabase: a Database that can be replaced while other threads look up.
//
//   geodex::LiveDatabase live("data/geodex.dat");
//   // any thread:
//   geodex::CountryCode code = live.Lookup("1.1.1.1");  // code.View() == "AU"
//   // one thread, on SIGHUP or a timer, after the file was rebuilt:
//   try { live.Reload(); } catch (const geodex::Exception& e) { /* old database kept */ }
//
// Reload opens and checks the new file completely before it swaps it in, atomically: each
// lookup sees the old or the new database whole, never a mixture, and a file that cannot be
// opened or breaks a rule raises and leaves the old one in place. Lookups never wait for a
// Reload's reading and checking, only for the swap of one pointer. Every member is safe from
// any number of threads at once.
//
// A lookup through LiveDatabase takes no lock and touches no shared counter: each thread
// keeps the database it last used and takes the current one (under a short lock) only when
// a Reload has swapped in another since. A thread therefore keeps an old database alive until
// its next lookup through any LiveDatabase, or until it ends. A request that needs several
// answers from one database takes Current() once and asks that Database directly; the old
// database is freed when the last holder lets it go.
//
// The pattern for a service:
//   - Build the new file beside the old and rename it over it (geodex build does this), so
//     the name always leads to a whole file; never write a database in place. The databases
//     are mapped (Database::Map): the old one answers from the old file until it is let go,
//     and one whose file is cut short in place dies by SIGBUS.
//   - Signal: the handler only sets a std::atomic<bool> (nothing else is safe there); the
//     service's own thread sees it and calls Reload(). Timer: the same thread calls Reload()
//     every interval, or when the file's modification time changed.
//   - Catch the Exception Reload raises, log it and keep serving: the old database stays.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "geodex/Database.h"

namespace geodex {

class LiveDatabase {
 public:
  explicit LiveDatabase(std::string_view fileName);  // raises as Database::Map

  void Reload();                           // the same file name again
  void Reload(std::string_view fileName);  // another file; later Reload() uses this name

  std::shared_ptr<const Database> Current() const noexcept;

  bool Find(uint32_t address, Match& match) const noexcept { return Latest().Find(address, match); }
  CountryCode Lookup(uint32_t address) const { return Latest().Lookup(address); }
  bool Find(Uint128 address, Match6& match) const noexcept { return Latest().Find(address, match); }
  CountryCode Lookup6(Uint128 address) const { return Latest().Lookup6(address); }
  CountryCode Lookup(std::string_view text) const { return Latest().Lookup(text); }

 private:
  // The current database as this thread last took it, taken again when FGeneration moved.
  const Database& Latest() const noexcept;
  // A plain lock around the pointer rather than std::atomic<std::shared_ptr>: the latter's
  // lock-bit implementation in GCC 12's library releases its lock without release order on
  // load, a race ThreadSanitizer reports and weakly ordered processors can act on.
  mutable std::mutex FCurrentLock;
  std::shared_ptr<const Database> FCurrent;  // guarded by FCurrentLock
  // Changes with FCurrent, to a number no LiveDatabase of the process has had before.
  std::atomic<uint64_t> FGeneration;
  std::mutex FReloadLock;  // one Reload at a time, so the last one wins
  std::string FFileName;   // absolute; guarded by FReloadLock
};

}  // namespace geodex
