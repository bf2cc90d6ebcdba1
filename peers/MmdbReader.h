// The libmaxminddb reader, the peer product that the benchmarks time and the real-data test
// checks answers against: an MMDB file opened memory-mapped, asked for the "country_code"
// string of an address, as its own lookup tool does. Built from MmdbAbsent.cpp instead when
// the library is not installed; Available() is then false and Open says why.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace geodex::peers {

class TMmdbReader {
 public:
  // False when geodex-bench was built without libmaxminddb.
  static bool Available();
  // Null, with whyNot set, when the file cannot be opened or the library is absent.
  static std::unique_ptr<TMmdbReader> Open(const std::string& path, std::string& whyNot);
  ~TMmdbReader();
  TMmdbReader(const TMmdbReader&) = delete;
  TMmdbReader& operator=(const TMmdbReader&) = delete;

  // MMDB_lookup_sockaddr, then the entry's country code. The two bytes go to code; false
  // when the address has no entry or no country code.
  bool LookupAddress(uint32_t address, char code[2]);
  // MMDB_lookup_string on a dotted address, then the country code.
  bool LookupText(const char* text, char code[2]);

 private:
  struct TState;
  explicit TMmdbReader(std::unique_ptr<TState> state);
  std::unique_ptr<TState> FState;
};

}  // namespace geodex::peers
