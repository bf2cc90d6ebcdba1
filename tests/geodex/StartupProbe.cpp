// A program whose start-up runs the address self-test, optionally with a broken conversion
// registered after the real one; its entry routine only says that it ran.
#include <string>
#include <utility>

#include "geodex/Geodex.h"
#include "geodex/SelfTest.h"
#include "platform/Console.h"
#include "platform/Program.h"

namespace {

using geodex::ByteString;
using geodex::TGeodex;

ByteString ReversedToBinary(std::string_view text) {
  std::string b(TGeodex::a2bin(text).View());
  return ByteString(std::string(b.rbegin(), b.rend()));
}

ByteString ReversedToText(std::string_view binary) {
  std::string b(binary);
  return TGeodex::bin2a(std::string(b.rbegin(), b.rend()));
}

void Entry() { geodex::StdOut().WriteLine("entry ran"); }

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "good";
  if (mode == "bad-a2bin") {
    geodex::RegisterUnitStartup(
        [] { CheckAddressConversions(&ReversedToBinary, &TGeodex::bin2a); });
  } else if (mode == "bad-bin2a") {
    geodex::RegisterUnitStartup([] { CheckAddressConversions(&TGeodex::a2bin, &ReversedToText); });
  }
  return geodex::RunProgram(argv[0], &Entry);
}
