// What a database file can make the reader answer, worked out from the file's bytes alone,
// without the reader: the country codes that sit at a record's code position in some block
// string the file can deliver (in dynamic mode the block and its successor as the file holds
// them, in preload mode the same cut at the end of the data section), and whether the two
// modes must see the same block strings. Shared by the corrupt-file tests and the fuzzer.
#pragma once

#include <algorithm>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace geodex::testing {

// A two-byte code as a number, for a bitset of every code.
inline std::size_t CodeIndex(char first, char second) {
  return std::size_t{static_cast<unsigned char>(first)} << 8 |
         std::size_t{static_cast<unsigned char>(second)};
}

class TFileOracle {
 public:
  explicit TFileOracle(std::string_view file) : FFile(file) {
    if (file.size() < 8) return;
    FIndexSize = Int32At(0);
    FDataSize = Int32At(4);
    const int64_t end = 8 + int64_t{FIndexSize} + FDataSize;
    FHeaderFits = FIndexSize >= 0 && FDataSize >= 0 && end <= static_cast<int64_t>(file.size());
    if (!FHeaderFits) return;
    FDataStart = 8 + int64_t{FIndexSize};
    std::map<int32_t, int32_t> lengthAt;
    for (int64_t entry = 8; entry + 12 <= FDataStart; entry += 12) {
      const int32_t offset = Int32At(entry + 4);
      const int32_t length = Int32At(entry + 8);
      FBlocks.push_back({offset, length});
      const bool inside =
          offset >= 0 && length >= 0 && int64_t{offset} + length + 6 <= int64_t{FDataSize};
      const auto [it, fresh] = lengthAt.emplace(offset, length);
      if (!inside || (!fresh && it->second != length)) FModesAgree = false;
    }
  }

  // The header's sizes are 0 or more and its sections lie inside the file.
  bool HeaderFits() const { return FHeaderFits; }
  int64_t DataStart() const { return FDataStart; }

  // Every block string is the same in both modes: each whole index entry's block and
  // successor lie inside the data section, and no offset comes with two lengths.
  bool ModesAgree() const { return FHeaderFits && FModesAgree; }

  // code is the two code bytes of a record of some block string of either mode.
  bool MayAnswer(std::string_view code) const {
    if (!FHeaderFits || code.size() != 2) return false;
    if (!FCodes) FCodes = Codes();
    return (*FCodes)[CodeIndex(code[0], code[1])];
  }

 private:
  struct TBlock {
    int32_t offset;
    int32_t length;
  };

  int32_t Int32At(int64_t at) const {
    const auto* b = reinterpret_cast<const unsigned char*>(FFile.data() + at);
    return static_cast<int32_t>(static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                                static_cast<uint32_t>(b[2]) << 16 |
                                static_cast<uint32_t>(b[3]) << 24);
  }

  // Record code positions come in runs of 6-byte steps; a difference array per residue
  // marks them in time linear in the file's size and the number of entries.
  std::unique_ptr<std::bitset<65536>> Codes() const {
    auto codes = std::make_unique<std::bitset<65536>>();
    const int64_t fileSize = static_cast<int64_t>(FFile.size());
    std::vector<int32_t> marks(static_cast<std::size_t>(fileSize + 7), 0);
    auto markRun = [&](int64_t from, int64_t stringLength) {
      const int64_t records = stringLength / 6;
      if (records <= 0) return;
      const int64_t first = from + 4;
      const int64_t past = first + records * 6;  // first position after the run
      marks[static_cast<std::size_t>(first)] += 1;
      if (past < fileSize + 6) marks[static_cast<std::size_t>(past)] -= 1;
    };
    for (const TBlock& block : FBlocks) {
      if (block.offset < 0 || block.length < 0) continue;
      const int64_t start = FDataStart + block.offset;
      const int64_t wanted = int64_t{block.length} + 6;
      if (start + wanted <= fileSize) markRun(start, wanted);  // dynamic mode reads it whole
      if (block.offset < FDataSize) {
        markRun(start, std::min<int64_t>(wanted, FDataSize - block.offset));  // preload cut
      }
    }
    std::vector<int32_t> running(6, 0);
    for (int64_t at = 0; at + 2 <= fileSize; ++at) {
      int32_t& open = running[static_cast<std::size_t>(at % 6)];
      open += marks[static_cast<std::size_t>(at)];
      if (open > 0) {
        const auto byte = static_cast<std::size_t>(at);
        codes->set(CodeIndex(FFile[byte], FFile[byte + 1]));
      }
    }
    return codes;
  }

  std::string_view FFile;
  int32_t FIndexSize = 0;
  int32_t FDataSize = 0;
  int64_t FDataStart = 0;
  bool FHeaderFits = false;
  bool FModesAgree = true;
  std::vector<TBlock> FBlocks;
  mutable std::unique_ptr<std::bitset<65536>> FCodes;
};

}  // namespace geodex::testing
