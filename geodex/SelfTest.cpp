/*
 * Converts the stored sample address in each direction and raises at the first result that differs
 * from its stored counterpart.
 */
#include "geodex/SelfTest.h"

#include "geodex/Exceptions.h"

namespace geodex {

void CheckAddressConversions(AddressToBinary toBinary, BinaryToAddress toText) {
  if (toBinary(kSampleAddressText).View() != kSampleAddressBinary) {
    throw Exception("a2bin test failed");
  }
  if (toText(kSampleAddressBinary).View() != kSampleAddressText) {
    throw Exception("bin2a test failed");
  }
}

}  // namespace geodex
