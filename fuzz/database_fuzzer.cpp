// The shared reader (Database) on any file bytes. Nothing may crash or trip a sanitizer; a
// refusal is an EGeodexError naming the rule; a file it takes answers, at every range start
// and the address before it, as TGeodex does on the same file in preload mode, with a range
// that holds the address.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "geodex/Database.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "support/MemEnv.h"

namespace {

using geodex::fuzzing::Check;
using geodex::fuzzing::Fail;

geodex::testing::TMemEnv gEnv;
constexpr const char* kPath = "/fuzz/geodex.dat";

// TGeodex's answer, or "!" for "Binary find failure".
std::string Reference(geodex::TGeodex& reference, uint32_t address) {
  char key[4];
  geodex::format::WriteAddress(key, address);
  try {
    return reference.LookupBin(std::string_view(key, 4)).ToStdString();
  } catch (const geodex::Exception& error) {
    if (error.Message() != "Binary find failure")
      Fail("TGeodex on a sound file: " + error.Message());
    return "!";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::shared_ptr<const geodex::Database> db;
  try {
    db = geodex::Database::FromBytes(bytes, kPath);
  } catch (const geodex::Exception& error) {
    Check(error.ClassName() == "EGeodexError", "refused as " + std::string(error.ClassName()));
    Check(error.Message().find(": rule ") != std::string::npos, "no rule: " + error.Message());
    return 0;
  } catch (...) {
    Fail("an error outside the system's kinds");
  }
  if (db->FormatVersion() != 1) return 0;  // TGeodex reads the IPv4 format alone

  gEnv.PutFile(kPath, bytes);
  const auto reference = geodex::TGeodex::Create(kPath, gEnv);
  reference->Preload();
  const int64_t dataStart = geodex::format::kHeaderSize + geodex::format::ReadInt32(bytes.data());
  std::vector<uint32_t> addresses = {0, 0xffffffffu};
  for (int64_t at = dataStart; at + geodex::format::kRecordSize <= static_cast<int64_t>(size);
       at += geodex::format::kRecordSize) {
    const uint32_t start = geodex::format::ReadAddress(bytes.data() + at);
    addresses.push_back(start);
    addresses.push_back(start - 1);
  }
  for (const uint32_t address : addresses) {
    geodex::Match match;
    const bool found = db->Find(address, match);
    const std::string expected = Reference(*reference, address);
    Check(found ? std::string(match.code.View()) == expected : expected == "!",
          "Database and TGeodex differ at " + std::to_string(address));
    Check(!found || (match.first <= address && address <= match.last),
          "a range that does not hold its address");
  }
  return 0;
}
