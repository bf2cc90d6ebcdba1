// The reader fuzz target's input layout, shared by the target and the test that replays its
// seeds and found inputs: a database file, then 4 bytes for each lookup address, then one
// byte n; the last n % 17 groups of 4 bytes before it are the addresses (fewer when the input
// is too short for them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace geodex::testing {

struct TReaderFuzzInput {
  std::string_view file;
  std::vector<std::string> keys;  // 4-byte binary addresses, in input order
};

inline TReaderFuzzInput DecodeReaderFuzzInput(std::string_view input) {
  TReaderFuzzInput decoded{input, {}};
  if (input.empty()) return decoded;
  std::size_t count = static_cast<unsigned char>(input.back()) % 17;
  if (count * 4 + 1 > input.size()) count = (input.size() - 1) / 4;
  const std::size_t fileSize = input.size() - 1 - count * 4;
  decoded.file = input.substr(0, fileSize);
  for (std::size_t i = 0; i < count; ++i) {
    decoded.keys.emplace_back(input.substr(fileSize + 4 * i, 4));
  }
  return decoded;
}

// A 4-byte key as the address number (1.2.3.4 is 0x01020304).
inline uint32_t KeyAddress(std::string_view key) {
  uint32_t address = 0;
  for (const char c : key.substr(0, 4)) address = address << 8 | static_cast<unsigned char>(c);
  return address;
}

}  // namespace geodex::testing
