// The table of bad database files, each named after the check it trips, with what TGeodex
// does on each in both loading modes, and the small sound file the reliability sweeps change
// prefix by prefix and byte by byte. Shared by the tests of every reader.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/TestDatabase.h"

namespace geodex::testing {

// The base file: records 0.0.0.0 AA, 1.0.0.0 BB | 2.0.0.0 CC, terminal 3.0.0.0 TT, in two
// blocks (offsets 0 and 12, lengths 12 and 6). Its sections are 24 bytes each.
inline const std::string kA = Record(0, "AA");
inline const std::string kB = Record(Ip(1, 0, 0, 0), "BB");
inline const std::string kC = Record(Ip(2, 0, 0, 0), "CC");
inline const std::string kT = Record(Ip(3, 0, 0, 0), "TT");
inline const std::string kData = kA + kB + kC + kT;
inline const std::string kEntry0 = IndexEntry(0, 0, 12);
inline const std::string kEntry1 = IndexEntry(Ip(2, 0, 0, 0), 12, 6);
inline const std::string kIndex = kEntry0 + kEntry1;
inline const std::string kBase = MakeRaw(24, 24, kIndex + kData);

// Looked up in this order on one object, so the last-range record carries from one to the
// next: a range start, inside a range, a block's first record, the terminal record, the top
// of the space, then back to the first block after a spent last range.
inline const std::vector<uint32_t> kProbes = {
    0, Ip(1, 0, 0, 5), Ip(2, 0, 0, 0), Ip(3, 0, 0, 0), Ip(255, 255, 255, 255), Ip(0, 0, 0, 1)};
inline constexpr const char* kSoundAnswers = "AA BB CC TT TT AA";

inline std::string Entry1(int32_t offset, int32_t length) {
  return IndexEntry(Ip(2, 0, 0, 0), offset, length);
}
inline std::string WithEntry1(const std::string& entry1) {
  return MakeRaw(24, 24, kEntry0 + entry1 + kData);
}

struct TBadFile {
  std::string name;
  std::string bytes;
  std::string create;   // a part of Create's EGeodexError message, or "" when it opens
  std::string preload;  // a part of Preload's EGeodexError message, or ""
  // The lookups, space-separated: a code; "find" for "Binary find failure"; "block" for an
  // EGeodexError; "*" for a file whose answers the format leaves open (the checks every
  // file passes still apply).
  std::string dynamic;
  std::string preloaded;  // "=" for the same as dynamic
};

inline std::vector<TBadFile> BadFiles() {
  std::vector<TBadFile> files = {
      {"Empty", "", "shorter than its 8-byte header", "", "", ""},
  };
  for (std::size_t size = 1; size < 8; ++size) {
    files.push_back({"HeaderCutTo" + std::to_string(size) + "Bytes", kBase.substr(0, size),
                     "shorter than its 8-byte header", "", "", ""});
  }
  const std::vector<TBadFile> more = {
      // Header sizes.
      {"IndexSizeMinus1", MakeRaw(-1, 24, kIndex + kData), "negative index size -1", "", "", ""},
      {"DataSizeMinus1", MakeRaw(24, -1, kIndex + kData), "negative data size -1", "", "", ""},
      {"IndexSizeInt32Max", MakeRaw(0x7fffffff, 24, kIndex + kData), "past 2 GiB", "", "", ""},
      {"DataSizeInt32Max", MakeRaw(24, 0x7fffffff, kIndex + kData), "past 2 GiB", "", "", ""},
      {"SizesSumPastInt32", MakeRaw(0x40000000, 0x40000000, kIndex + kData), "past 2 GiB", "", "",
       ""},
      // 8 + both sizes is 2^32 + 6: a 32-bit sum would wrap to 6, inside the file.
      {"SizesSumWrapsBelowFileSize", MakeRaw(0x7fffffff, 0x7fffffff, kIndex + kData), "past 2 GiB",
       "", "", ""},
      {"IndexPastTheFile", MakeRaw(1000, 24, kIndex + kData), "the header describes", "", "", ""},
      {"DataPastTheFile", MakeRaw(24, 25, kIndex + kData), "the header describes", "", "", ""},
      {"BothSizesZero", MakeRaw(0, 0, ""), "", "", "find find find find find find", "="},
      {"IndexSizeZero", MakeRaw(0, 24, kData), "", "", "find find find find find find", "="},
      {"IndexShorterThanOneEntry", MakeRaw(11, 24, kIndex.substr(0, 11) + kData), "", "",
       "find find find find find find", "="},
      {"IndexSizeNotAMultipleOf12", MakeRaw(30, 24, kIndex + "\x7f\x7f\x7f\x7f\x7f\x7f" + kData),
       "", "", kSoundAnswers, "="},
      // Index entries.
      {"NegativeBlockOffset", WithEntry1(Entry1(-6, 6)), "", "index entry 1 has a negative",
       "AA BB block block block AA", "="},
      {"BlockOffsetInt32Min", WithEntry1(Entry1(INT32_MIN, 6)), "", "index entry 1 has a negative",
       "AA BB block block block AA", "="},
      {"NegativeBlockLength", WithEntry1(Entry1(12, -6)), "", "index entry 1 has a negative",
       "AA BB block block block AA", "="},
      {"BlockOffsetPastTheFile", WithEntry1(Entry1(1000, 6)), "", "", "AA BB block block block AA",
       "AA BB find find find AA"},
      // The block lies after the data section, in bytes the file still holds: dynamic mode
      // reads them (records 5.0.0.0 XX, 6.0.0.0 YY), preload mode cuts it to nothing.
      {"BlockOffsetPastTheDataSection",
       WithEntry1(Entry1(24, 6)) + Record(Ip(5, 0, 0, 0), "XX") + Record(Ip(6, 0, 0, 0), "YY"), "",
       "", "AA BB find find YY AA", "AA BB find find find AA"},
      {"BlockLengthPastTheFile", WithEntry1(Entry1(12, 600)), "", "", "AA BB block block block AA",
       kSoundAnswers},
      {"BlockLengthInt32Max", WithEntry1(Entry1(12, 0x7fffffff)), "", "",
       "AA BB block block block AA", kSoundAnswers},
      {"BlockOffsetAndLengthWrap", WithEntry1(Entry1(0x7ffffffa, 0x7ffffffa)), "", "",
       "AA BB block block block AA", "AA BB find find find AA"},
      {"DataStartPlusOffsetWraps", WithEntry1(Entry1(0x7ffffff0, 6)), "", "",
       "AA BB block block block AA", "AA BB find find find AA"},
      // Blocks. A zero-length block is its successor record alone.
      {"ZeroLengthBlock", WithEntry1(Entry1(12, 0)), "", "", "AA BB CC CC CC AA", "="},
      // 7 bytes: two whole records and one stray byte, which spends the last range.
      {"OddLengthBlock", MakeRaw(24, 24, IndexEntry(0, 0, 7) + kEntry1 + kData), "", "",
       kSoundAnswers, "="},
      // 5 bytes: the block string holds one whole record, so 1.0.0.5 lands on 0.0.0.0.
      {"BlockShorterThanOneRecord", MakeRaw(24, 24, IndexEntry(0, 0, 5) + kEntry1 + kData), "", "",
       "AA AA CC TT TT AA", "="},
      // Order: the format leaves the answers open.
      {"RecordsOutOfOrder", MakeRaw(24, 24, kIndex + kB + kA + kC + kT), "", "", "* * * * * *",
       "="},
      {"RecordsRepeated",
       MakeRaw(24, 30, kEntry0 + IndexEntry(Ip(1, 0, 0, 0), 12, 12) + kA + kB + kB + kC + kT), "",
       "", "* * * * * *", "="},
      {"IndexEntriesOutOfOrder", MakeRaw(24, 24, kEntry1 + kEntry0 + kData), "", "", "* * * * * *",
       "="},
      {"EntryStartBelowItsBlock", WithEntry1(IndexEntry(Ip(1, 5, 0, 0), 12, 6)), "", "",
       "* * * * * *", "="},
      {"TwoEntriesOneOffset", WithEntry1(IndexEntry(Ip(2, 0, 0, 0), 0, 6)), "", "", "* * * * * *",
       "="},
      // A data size smaller than the blocks need.
      {"DataSizeShortFileEndsWithIt", MakeRaw(24, 12, kIndex + kA + kB), "", "",
       "block block block block block block", "AA BB find find find AA"},
      {"DataSizeShortFileHoldsTheRest", MakeRaw(24, 12, kIndex + kData), "", "", kSoundAnswers,
       "AA BB find find find AA"},
      // The cut falls inside the first block: both modes answer 1.0.0.5, differently.
      {"DataSizeCutsTheFirstBlock", MakeRaw(24, 6, kIndex + kData), "", "", kSoundAnswers,
       "AA AA find find find AA"},
  };
  files.insert(files.end(), more.begin(), more.end());
  return files;
}

// A file of several blocks, small enough to sweep byte by byte.
inline std::string SweepFile() {
  std::vector<TestRange> ranges;
  for (uint32_t i = 0; i < 10; ++i) {
    ranges.push_back({i * 0x18000000u, std::string{static_cast<char>('A' + i), 'x'}});
  }
  return MakeDatabase(ranges, 3, {0xf0000000u, "TT"});
}

inline std::vector<uint32_t> SweepProbes() {
  std::vector<uint32_t> probes = {0, 0xffffffffu, 0xf0000000u, 0xefffffffu};
  for (uint32_t i = 0; i < 10; ++i) {
    probes.push_back(i * 0x18000000u);
    probes.push_back(i * 0x18000000u + 0x01000000u);
  }
  return probes;
}

}  // namespace geodex::testing
