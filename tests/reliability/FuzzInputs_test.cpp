// The reader fuzz target's inputs, replayed in the ordinary test run: its seeds, and every
// input a fuzzer has found that broke a property (kept in tests/reliability/found/, beside
// its README.md), each read in both modes through the checks every file must pass. An input
// is a database file, then 4 bytes for each lookup address, then one byte n: the last n % 17
// groups of 4 bytes before it are the addresses.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/ReaderRun.h"
#include "support/TempDir.h"

namespace geodex::testing {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> InputsIn(const fs::path& folder) {
  std::vector<fs::path> inputs;
  if (!fs::is_directory(folder)) return inputs;
  for (const auto& item : fs::directory_iterator(folder)) {
    const std::string name = item.path().filename().string();
    if (item.is_regular_file() && name[0] != '.' && item.path().extension() != ".md") {
      inputs.push_back(item.path());
    }
  }
  return inputs;
}

TEST(FuzzInputTest, EveryReaderSeedAndFoundInputPassesTheFileChecks) {
  std::vector<fs::path> inputs = InputsIn(fs::path(GEODEX_SOURCE_DIR) / "fuzz/seeds/fuzz_reader");
  ASSERT_FALSE(inputs.empty()) << "no reader seeds in " << GEODEX_SOURCE_DIR;
  for (const fs::path& found : InputsIn(fs::path(GEODEX_SOURCE_DIR) / "tests/reliability/found")) {
    inputs.push_back(found);
  }
  TempDir dir;
  for (const fs::path& input : inputs) {
    std::ifstream in(input, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string data = bytes.str();
    std::vector<uint32_t> addresses = {0, 0xffffffffu};
    std::size_t fileSize = data.size();
    if (!data.empty()) {
      std::size_t count = static_cast<unsigned char>(data.back()) % 17;
      if (count * 4 + 1 > data.size()) count = (data.size() - 1) / 4;
      fileSize = data.size() - 1 - count * 4;
      for (std::size_t i = 0; i < count; ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(data.data() + fileSize + 4 * i);
        addresses.push_back(static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
                            static_cast<uint32_t>(b[2]) << 8 | b[3]);
      }
    }
    CheckBothModes(dir.File("input.dat"), data.substr(0, fileSize), addresses,
                   input.filename().string());
  }
}

}  // namespace
}  // namespace geodex::testing
