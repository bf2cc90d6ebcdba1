// The reader fuzz target's inputs, replayed in the ordinary test run: its seeds, and every
// input a fuzzer has found that broke a property (kept in tests/reliability/found/, beside
// its README.md), each read in both modes through the checks every file must pass
// (support/ReaderFuzzInput.h has the input's layout).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/ReaderRun.h"
#include "support/ReaderFuzzInput.h"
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
    const TReaderFuzzInput decoded = DecodeReaderFuzzInput(data);
    std::vector<uint32_t> addresses = {0, 0xffffffffu};
    for (const std::string& key : decoded.keys) addresses.push_back(KeyAddress(key));
    CheckBothModes(dir.File("input.dat"), std::string(decoded.file), addresses,
                   input.filename().string());
  }
}

}  // namespace
}  // namespace geodex::testing
