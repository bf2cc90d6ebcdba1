// The reader against the plain steps of ReferenceReader.h on random sound and broken files, in
// dynamic mode, preload mode and preload after dynamic lookups: every lookup gives the same
// answer or the same error kind and message and leaves the same number of cached blocks, the
// cache in order or not alike, and the same FLastRange (looked at after most lookups, so that
// one left unread must come out the same later); in the end the cache holds the same blocks.
// A block enters the cache through exactly one read, so equal caches after every lookup mean
// equal file reads.
//
// The files reach every case of the accelerator: the range table's plain segments, in
// prefixes with and without other segments, its other answers and its failures; small blocks
// searched in place and large ones through their tables, with and without the 4 bytes after
// the found record; and the declines: a cache out of order after Preload, an index or a block
// whose starts do not ascend, a block not yet read, a key below the first entry or below its
// block's first record.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ReaderFixture.h"
#include "ReferenceReader.h"

namespace geodex::testing {
namespace {

enum class TRun { kDynamic, kPreload, kPreloadMidway };

template <class F>
std::string OutcomeOf(F&& step) {
  try {
    return step();
  } catch (const Exception& error) {
    return "!" + std::string(error.ClassName()) + ": " + error.Message();
  }
}

int32_t Int32At(const std::string& bytes, std::size_t at) {
  uint32_t value = 0;
  for (std::size_t i = 4; i-- > 0;) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return static_cast<int32_t>(value);
}
void SetInt32(std::string& bytes, std::size_t at, int32_t value) {
  for (std::size_t i = 0; i < 4; ++i) {
    bytes[at + i] = static_cast<char>((static_cast<uint32_t>(value) >> (8 * i)) & 0xff);
  }
}

// A sound file of random ranges, codes from a small alphabet so that neighbours repeat.
std::string SoundFile(std::mt19937& random) {
  std::set<uint32_t> starts;
  const int count = static_cast<int>(random() % 120);
  if (random() % 2) starts.insert(0);
  while (static_cast<int>(starts.size()) < count) starts.insert(static_cast<uint32_t>(random()));
  std::vector<TestRange> ranges;
  for (uint32_t start : starts) ranges.push_back({start, std::string{"ABC"[random() % 3], 'x'}});
  const uint32_t last = ranges.empty() ? 0 : ranges.back().start;
  const uint32_t terminal = last + 1 + static_cast<uint32_t>(random() % (0xffffffffu - last));
  // Mostly small blocks, now and then blocks large enough for a table of their own.
  const int perBlock = static_cast<int>(random() % 4 == 0 ? 17 + random() % 24 : 1 + random() % 9);
  return MakeDatabase(ranges, perBlock, {terminal == 0 ? 0xffffffffu : terminal, "TT"});
}

// The sound file with a few of the faults a hostile file can hold.
std::string BrokenFile(std::mt19937& random) {
  std::string file = SoundFile(random);
  const int32_t indexSize = Int32At(file, 0);
  const std::size_t entries = static_cast<std::size_t>(indexSize) / 12;
  const int faults = 1 + static_cast<int>(random() % 3);
  for (int f = 0; f < faults; ++f) {
    const std::size_t entry = 8 + 12 * (entries == 0 ? 0 : random() % entries);
    switch (random() % 9) {
      case 0:  // any byte after the header
        if (file.size() > 8) file[8 + random() % (file.size() - 8)] ^= static_cast<char>(random());
        break;
      case 1:  // an entry's start
        if (entries != 0) SetInt32(file, entry, static_cast<int32_t>(random()));
        break;
      case 2:  // another entry's block
        if (entries > 1)
          SetInt32(file, entry + 4, Int32At(file, 8 + 12 * (random() % entries) + 4));
        break;
      case 3: {  // a block length: cut, stretched, odd, negative or huge
        const int32_t lengths[] = {0,  1,         5, 7, 6 * static_cast<int32_t>(random() % 20),
                                   -6, 0x7fffffff};
        if (entries != 0) SetInt32(file, entry + 8, lengths[random() % 7]);
        break;
      }
      case 4: {  // a block offset: negative, past the data, unaligned
        const int32_t offsets[] = {-6, Int32At(file, 4), Int32At(file, entry + 4) + 1, 0x7ffffff0};
        if (entries != 0) SetInt32(file, entry + 4, offsets[random() % 4]);
        break;
      }
      case 5:  // two entries swapped
        if (entries > 1) {
          const std::size_t other = 8 + 12 * (random() % entries);
          for (std::size_t i = 0; i < 12; ++i) std::swap(file[entry + i], file[other + i]);
        }
        break;
      case 6: {  // a record's start copied onto the next
        const std::size_t data = 8 + static_cast<std::size_t>(indexSize);
        const std::size_t records = (file.size() - data) / 6;
        if (records > 1) {
          const std::size_t at = data + 6 * (random() % (records - 1));
          std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(at), 4,
                      file.begin() + static_cast<std::ptrdiff_t>(at + 6));
        }
        break;
      }
      case 7:  // a data size that cuts the data section
        SetInt32(file, 4,
                 static_cast<int32_t>(random() % (static_cast<uint32_t>(Int32At(file, 4)) + 1)));
        break;
      default:  // an index size that is no multiple of 12
        if (indexSize > 0) {
          SetInt32(file, 0, indexSize - 1 - static_cast<int32_t>(random() % 11));
          SetInt32(file, 4, static_cast<int32_t>(file.size()) - 8 - Int32At(file, 0));
        }
        break;
    }
  }
  return file;
}

// Keys around every start the file holds, where answers change, then random ones, each now
// and then followed by a neighbour that the last range may answer; a few keys of other
// lengths.
std::vector<std::string> Keys(const std::string& file, std::mt19937& random) {
  std::vector<uint32_t> addresses = {0, 1, 0xffffffffu};
  for (std::size_t at = 8; at + 4 <= file.size(); at += 6) {
    const uint32_t start = static_cast<uint32_t>(static_cast<unsigned char>(file[at])) << 24 |
                           static_cast<uint32_t>(static_cast<unsigned char>(file[at + 1])) << 16 |
                           static_cast<uint32_t>(static_cast<unsigned char>(file[at + 2])) << 8 |
                           static_cast<uint32_t>(static_cast<unsigned char>(file[at + 3]));
    for (uint32_t near : {start - 1, start, start + 1}) addresses.push_back(near);
  }
  for (int i = 0; i < 60; ++i) addresses.push_back(static_cast<uint32_t>(random()));
  std::shuffle(addresses.begin(), addresses.end(), random);
  std::vector<std::string> keys;
  for (uint32_t address : addresses) {
    keys.push_back(Address(address));
    if (random() % 4 == 0) keys.push_back(Address(address + static_cast<uint32_t>(random() % 3)));
    if (random() % 40 == 0) keys.push_back(Address(address).substr(0, random() % 4));
    if (random() % 40 == 0) keys.push_back(Address(address) + "\x01");
  }
  return keys;
}

class DifferentialTest : public DatabaseTest {
 protected:
  void Compare(const std::string& file, TRun run, const std::vector<std::string>& keys,
               const std::string& label) {
    const std::string path = Write(file);
    std::unique_ptr<TGeodex> db;
    if (!ErrorOf([&] { db = TGeodex::Create(path); }).empty()) return;  // Create is not at stake
    TReferenceReader reference(file, db->FileName());
    const auto preload = [&] {
      const std::string got = OutcomeOf([&] { return (db->Preload(), std::string()); });
      const std::string want = OutcomeOf([&] { return (reference.Preload(), std::string()); });
      EXPECT_EQ(got, want) << label << ": Preload";
      EXPECT_EQ(db->CacheSorted(), reference.CacheSorted()) << label << ": Preload";
    };
    if (run == TRun::kPreload) preload();
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (run == TRun::kPreloadMidway && i == keys.size() / 2) preload();
      const std::string& key = keys[i];
      const std::string got = OutcomeOf([&] { return db->LookupBin(key).ToStdString(); });
      const std::string want = OutcomeOf([&] { return reference.LookupBin(key); });
      ASSERT_EQ(got, want) << label << ": lookup " << i;
      if (i % 3 != 1 || i + 1 == keys.size()) {
        ASSERT_EQ(db->LastRange().ToStdString(), reference.LastRange())
            << label << ": lookup " << i;
      }
      ASSERT_EQ(db->CachedBlockCount(), static_cast<int32_t>(reference.Cache().size()))
          << label << ": lookup " << i;
      ASSERT_EQ(db->CacheSorted(), reference.CacheSorted()) << label << ": lookup " << i;
    }
    for (const auto& [offset, block] : reference.Cache()) {
      EXPECT_EQ(db->GetBlock(offset, 0).ToStdString(), block) << label << ": block " << offset;
    }
  }

  void CompareAllRuns(const std::string& file, std::mt19937& random, const std::string& label) {
    const std::vector<std::string> keys = Keys(file, random);
    Compare(file, TRun::kDynamic, keys, label + ", dynamic");
    Compare(file, TRun::kPreload, keys, label + ", preload");
    Compare(file, TRun::kPreloadMidway, keys, label + ", preload midway");
  }
};

TEST_F(DifferentialTest, SoundFilesAnswerAsTheSteps) {
  std::mt19937 random(20261218);
  for (int i = 0; i < 150; ++i) {
    CompareAllRuns(SoundFile(random), random, "sound file " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

TEST_F(DifferentialTest, BrokenFilesAnswerAndFailAsTheSteps) {
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    CompareAllRuns(BrokenFile(random), random, "broken file " + std::to_string(i));
    if (HasFatalFailure()) return;
  }
}

// The reliability sweep's kind of file: several small blocks, each byte changed in turn.
TEST_F(DifferentialTest, EveryByteChangedInTurnAnswersAsTheSteps) {
  std::vector<TestRange> ranges;
  for (uint32_t i = 0; i < 10; ++i) {
    ranges.push_back({i * 0x18000000u, std::string{static_cast<char>('A' + i), 'x'}});
  }
  const std::string file = MakeDatabase(ranges, 3, {0xf0000000u, "TT"});
  std::mt19937 random(11);
  for (std::size_t at = 0; at < file.size(); ++at) {
    for (const int mask : {0xff, 0x80, 0x01}) {
      std::string changed = file;
      changed[at] = static_cast<char>(changed[at] ^ mask);
      CompareAllRuns(changed, random, "byte " + std::to_string(at) + " ^ " + std::to_string(mask));
      if (HasFatalFailure()) return;
    }
  }
}

// A block stretched by 4 bytes past a whole record, those 4 bytes below the record's start:
// the ranges of entry 0's records reach past entry 1's start, so a key there must be answered
// by entry 0's last range, which the steps check before they search the index.
TEST_F(DifferentialTest, ARangeReachingIntoTheNextEntryIsCheckedBeforeTheSearch) {
  const std::string data = Record(0x00, "AA") + Record(0x20, "BB") + Record(0x30, "CC") +
                           Record(0x01, "EE") + Record(0x25, "DD") + Record(0xf0, "TT");
  const std::string index = IndexEntry(0x00, 0, 16) + IndexEntry(0x25, 24, 6);
  const std::string file =
      MakeRaw(static_cast<int32_t>(index.size()), static_cast<int32_t>(data.size()), index + data);
  const std::vector<std::string> keys = {Address(0x26), Address(0x01), Address(0x21),
                                         Address(0x27), Address(0x2f), Address(0x26)};
  for (TRun run : {TRun::kDynamic, TRun::kPreload, TRun::kPreloadMidway}) {
    Compare(file, run, keys, "stretched block, run " + std::to_string(static_cast<int>(run)));
  }
}

}  // namespace
}  // namespace geodex::testing
