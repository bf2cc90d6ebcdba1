// The answers of the two IPv4 readers as text that compares, for tests that hold
// geodex::Database to TGeodex on one file: the code, or "!" and the message of the error.
#pragma once

#include <cstdint>
#include <string>

#include "geodex/Database.h"
#include "geodex/Geodex.h"
#include "support/TestDatabase.h"

namespace geodex::testing {

inline std::string TGeodexAnswer(TGeodex& reader, uint32_t address) {
  try {
    return reader.LookupBin(Address(address)).ToStdString();
  } catch (const Exception& error) {
    return "!" + error.Message();
  }
}

// Where TGeodex raises "Binary find failure" (below the first range), Database finds nothing.
inline std::string DatabaseAnswer(const Database& database, uint32_t address) {
  Match match;
  return database.Find(address, match) ? std::string(match.code.View()) : "!Binary find failure";
}

}  // namespace geodex::testing
