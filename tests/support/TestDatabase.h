// A small writer of database files for tests, written from the format description alone and
// independent of the reader, so that reader tests do not check the reader against itself.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace geodex::testing {

struct TestRange {
  uint32_t start;    // first address, as a number (1.2.3.4 = 0x01020304)
  std::string code;  // two bytes
};

inline void PutInt32(std::string& out, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline void PutAddress(std::string& out, uint32_t address) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((address >> shift) & 0xff));
}

inline std::string Address(uint32_t address) {
  std::string out;
  PutAddress(out, address);
  return out;
}

inline constexpr uint32_t Ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// The bytes of a well-formed database: ranges (ascending) grouped recordsPerBlock to a block,
// then terminal as the terminal record.
inline std::string MakeDatabase(const std::vector<TestRange>& ranges, int recordsPerBlock,
                                const TestRange& terminal) {
  std::string index;
  std::string data;
  const auto perBlock = static_cast<std::size_t>(recordsPerBlock);
  for (std::size_t first = 0; first < ranges.size(); first += perBlock) {
    const std::size_t last = std::min(ranges.size(), first + perBlock);
    PutAddress(index, ranges[first].start);
    PutInt32(index, static_cast<int32_t>(data.size()));
    PutInt32(index, static_cast<int32_t>(6 * (last - first)));
    for (std::size_t i = first; i < last; ++i) {
      PutAddress(data, ranges[i].start);
      data += ranges[i].code.substr(0, 2);
    }
  }
  PutAddress(data, terminal.start);
  data += terminal.code.substr(0, 2);
  std::string file;
  PutInt32(file, static_cast<int32_t>(index.size()));
  PutInt32(file, static_cast<int32_t>(data.size()));
  return file + index + data;
}

// Raw pieces, for files that break the rules on purpose.
inline std::string MakeRaw(int32_t indexSize, int32_t dataSize, std::string_view body) {
  std::string file;
  PutInt32(file, indexSize);
  PutInt32(file, dataSize);
  file.append(body);
  return file;
}

inline std::string IndexEntry(uint32_t start, int32_t offset, int32_t length) {
  std::string entry;
  PutAddress(entry, start);
  PutInt32(entry, offset);
  PutInt32(entry, length);
  return entry;
}

inline std::string Record(uint32_t start, std::string_view code) {
  std::string record;
  PutAddress(record, start);
  record.append(code.substr(0, 2));
  return record;
}

inline void WriteFile(const std::string& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace geodex::testing
