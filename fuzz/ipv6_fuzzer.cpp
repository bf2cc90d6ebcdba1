// The IPv6 side on any bytes. As text: the strict parser takes exactly what inet_pton takes,
// with the same address, and its canonical form parses back to it. As a database file:
// Database either refuses it with EGeodexError or opens it, and then every IPv6 answer is the
// code of a record of the file's IPv6 data section whose range holds the address.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/FuzzCheck.h"
#include "geodex/Database.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/GeodexError.h"
#include "geodex/Ipv6Address.h"

namespace {

using geodex::Uint128;
using geodex::fuzzing::Fail;
namespace format = geodex::format;

void CheckText(std::string_view text) {
  Uint128 ours = 0;
  const bool accepted = geodex::ParseIpv6(text, ours);
  const std::string terminated(text);
  unsigned char theirs[16];
  const bool systemAccepts = terminated.size() == std::strlen(terminated.c_str()) &&
                             inet_pton(AF_INET6, terminated.c_str(), theirs) == 1;
  if (accepted != systemAccepts) Fail("parser and inet_pton disagree on '" + terminated + "'");
  if (!accepted) return;
  if (ours != geodex::ReadIpv6(reinterpret_cast<const char*>(theirs))) {
    Fail("parser and inet_pton give different addresses for '" + terminated + "'");
  }
  Uint128 again = 0;
  const std::string canonical = geodex::FormatIpv6(ours);
  if (!geodex::ParseIpv6(canonical, again) || again != ours) Fail("no round trip: " + canonical);
}

void CheckDatabase(std::string_view bytes) {
  std::shared_ptr<const geodex::Database> db;
  try {
    db = geodex::Database::FromBytes(std::string(bytes), "fuzz.dat");
  } catch (const geodex::EGeodexError&) {
    return;
  }
  const format::TExtension extension = format::LocateExtension(bytes);
  const std::string_view data = extension.data6;
  const std::size_t records = data.size() / format::kRecord6Size;
  // Each record's start, the address before it and one inside its range.
  for (std::size_t r = 0; r < records && r < 64; ++r) {
    const Uint128 start = geodex::ReadIpv6(data.data() + r * format::kRecord6Size);
    for (Uint128 address : {start, start - 1, start + 7}) {
      if (geodex::IsIpv4Mapped(address)) continue;
      geodex::Match6 match;
      if (!db->Find(address, match)) {
        if (address >= geodex::ReadIpv6(data.data())) Fail("no answer above the first range");
        continue;
      }
      // The floor record, found by walking the section.
      std::size_t floor = 0;
      while (floor + 1 < records &&
             geodex::ReadIpv6(data.data() + (floor + 1) * format::kRecord6Size) <= address) {
        ++floor;
      }
      const char* code = data.data() + floor * format::kRecord6Size + format::kRecord6CodeOffset;
      if (std::memcmp(match.code.bytes, code, 2) != 0) Fail("an answer from another record");
      if (match.first > address || address > match.last) Fail("a range that misses the address");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (size <= 64) CheckText(bytes);
  CheckDatabase(bytes);
  return 0;
}
