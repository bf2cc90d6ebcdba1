// Database and LiveDatabase from many threads at once: lookups while another thread reloads,
// and the IPv6 table shared by many threads. Built and run under ThreadSanitizer by the tsan
// preset, and in the plain suite.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "geodex/DatabaseFormat.h"
#include "geodex/Extension.h"
#include "geodex/Ipv6Table.h"
#include "geodex/LiveDatabase.h"
#include "support/TempDir.h"
#include "support/TestDatabase.h"

namespace geodex::testing {
namespace {

// Checks that answers fixed beforehand on one thread stay the same when eight threads ask at once.
// Version builds IPv4 files whose codes tell which file answered, WithIpv6 adds an IPv6 extension
// to one, and AnswerOf cuts a match down to what is compared. Threads only read the expectations,
// count mismatches in atomics and are joined before the totals are checked. Only the reload test
// changes its shared object while readers run.
constexpr int kReaders = 8;
// Kept even, so that the last reload, n = 99, goes to a.dat, as the closing check on FileName
// expects.
constexpr int kReloads = 100;
constexpr int kRanges = 3000;

// Two databases that answer differently nearly everywhere: other boundaries, other codes.
std::string Version(uint32_t stride, char letter) {
  std::vector<TestRange> ranges;
  for (uint32_t i = 0; i < kRanges; ++i) {
    // Range 27 of letter 'A' gets the code "Ab", as 27 % 26 = 1. The last start must stay below
    // the terminal record at 0xfff00000: with stride 1400017 it is 2999 * 1400017 = 4198650983,
    // below 4293918720.
    ranges.push_back({i * stride, std::string{letter, static_cast<char>('a' + i % 26)}});
  }
  return MakeDatabase(ranges, 64, {0xfff00000u, "--"});
}

// The start is compared as well as the code because codes repeat every 26 ranges.
struct TAnswer {
  CountryCode code;
  uint32_t first = 0;
  bool operator==(const TAnswer&) const = default;
};

TAnswer AnswerOf(const Database& db, uint32_t address) {
  Match match;
  EXPECT_TRUE(db.Find(address, match));
  return {match.code, match.first};
}

TEST(DatabaseThreads, LookupsWhileAnotherThreadReloadsSeeTheOldOrTheNewDatabaseWhole) {
  TempDir dir;
  const std::string pathA = dir.File("a.dat");
  const std::string pathB = dir.File("b.dat");
  WriteFile(pathA, Version(1000003, 'A'));
  WriteFile(pathB, Version(1400017, 'B'));
  const auto a = Database::Open(pathA);
  const auto b = Database::Open(pathB);

  std::mt19937 random(99);
  std::vector<uint32_t> addresses(4096);
  // The modulus keeps addresses below the terminal record, where both files would give the same
  // answer. Under it the codes begin with A in one file and B in the other, so an answer names its
  // database.
  for (uint32_t& address : addresses) address = static_cast<uint32_t>(random()) % 0xc0000000u;
  std::vector<TAnswer> answersA, answersB;
  for (const uint32_t address : addresses) {
    answersA.push_back(AnswerOf(*a, address));
    answersB.push_back(AnswerOf(*b, address));
  }

  LiveDatabase live(pathA);
  std::atomic<bool> done{false};
  std::atomic<int64_t> wrong{0}, sawA{0}, sawB{0}, mixed{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      std::size_t i = static_cast<std::size_t>(r) * 97;
      while (!done.load(std::memory_order_acquire)) {
        const std::size_t at = i++ % addresses.size();
        // One lookup through the holder: the old or the new answer.
        Match match;
        if (!live.Find(addresses[at], match)) {
          ++wrong;
          continue;
        }
        const TAnswer got{match.code, match.first};
        if (got == answersA[at]) {
          ++sawA;
        } else if (got == answersB[at]) {
          ++sawB;
        } else {
          ++wrong;
        }
        // Several lookups on one Current(): all from the same database.
        const std::shared_ptr<const Database> db = live.Current();
        // db keeps its database alive through later reloads, so the name read here settles which
        // answers all four lookups below must match.
        const bool isA = db->FileName() == a->FileName();
        for (std::size_t k = 0; k < 4; ++k) {
          const std::size_t j = (at + k * 1031) % addresses.size();
          if (!(AnswerOf(*db, addresses[j]) == (isA ? answersA[j] : answersB[j]))) ++mixed;
        }
      }
    });
  }
  // live starts on a.dat and even n loads b.dat, so each reload changes the answers.
  for (int n = 0; n < kReloads; ++n) live.Reload(n % 2 == 0 ? pathB : pathA);
  // The readers go on for a while after the last reload, on the last database.
  const int64_t atEnd = sawA.load() + sawB.load();
  while (sawA.load() + sawB.load() < atEnd + 100 * kReaders) std::this_thread::yield();
  // Pairs with the acquire load in the readers' loop; a reader finishes its current round before
  // it sees the flag.
  done.store(true, std::memory_order_release);
  for (std::thread& reader : readers) reader.join();

  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(mixed.load(), 0);
  EXPECT_GT(sawA.load(), 0);
  // b.dat is current only between two reloads, so a count above zero shows that lookups really ran
  // among them.
  EXPECT_GT(sawB.load(), 0);
  EXPECT_EQ(live.Current()->FileName(), a->FileName()) << "the last reload was to a.dat";
}

void ExpectSameAnswersFromEveryThread(const std::shared_ptr<const Database>& db) {
  std::vector<uint32_t> addresses;
  // The addresses climb from 2531011 to 19999 * 214013 + 2531011 = 4282576998, without wrapping
  // and still below the terminal record. With a.dat's stride of 1000003, a typical range gets four
  // or five of them.
  for (uint32_t i = 0; i < 20000; ++i) addresses.push_back(i * 214013u + 2531011u);
  std::vector<TAnswer> expected;
  for (const uint32_t address : addresses) expected.push_back(AnswerOf(*db, address));

  std::atomic<int64_t> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (!(AnswerOf(*db, addresses[i]) == expected[i])) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// Read into memory, and mapped: the records are searched where they lie either way.
TEST(DatabaseThreads, OneDatabaseAnswersTheSameFromEveryThread) {
  TempDir dir;
  const std::string path = dir.File("a.dat");
  WriteFile(path, Version(1000003, 'A'));
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "read");
    ExpectSameAnswersFromEveryThread(mapped ? Database::Map(path) : Database::Open(path));
  }
}

// The IPv4 sections of base, then an extension of IPv6 ranges at the given starts (ascending;
// the last is the terminal record), all in one block.
std::string WithIpv6(const std::string& base, const std::vector<Uint128>& starts) {
  // Bytes that WriteIpv6 leaves alone keep the filler, so the records differ only in their starts.
  std::string data(starts.size() * format::kRecord6Size, 'A');
  for (std::size_t r = 0; r < starts.size(); ++r) {
    WriteIpv6(data.data() + r * format::kRecord6Size, starts[r]);
  }
  std::string index(format::kIndex6EntrySize, '\0');
  WriteIpv6(index.data(), starts[0]);
  format::WriteInt32(index.data() + format::kEntry6BlockOffset, 0);
  // The block length leaves out the terminal record, which the data section still holds: 80000
  // starts give a block of 79999 records.
  format::WriteInt32(index.data() + format::kEntry6BlockLength,
                     static_cast<int32_t>(data.size()) - format::kRecord6Size);
  format::TMetadata metadata;
  metadata.ranges4 = format::ReadInt32(base.data() + format::kDataSizeOffset) / format::kRecordSize;
  metadata.ranges6 = static_cast<int64_t>(starts.size());
  const std::string meta = format::EncodeMetadata(metadata);
  std::string header(format::kExtensionHeaderSize, '\0');
  std::memcpy(header.data(), format::kExtensionMarker, format::kExtensionMarkerSize);
  format::WriteInt32(header.data() + format::kExtensionVersionOffset, format::kFormatVersionIpv6);
  const auto size = [](std::size_t n) { return static_cast<int32_t>(n); };
  // The extension size counts its own header along with the three sections.
  format::WriteInt32(header.data() + format::kExtensionSizeOffset,
                     size(header.size() + meta.size() + index.size() + data.size()));
  format::WriteInt32(header.data() + format::kMetadataSizeOffset, size(meta.size()));
  format::WriteInt32(header.data() + format::kIndex6SizeOffset, size(index.size()));
  format::WriteInt32(header.data() + format::kData6SizeOffset, size(data.size()));
  return base + header + meta + index + data;
}

// A file of 80,000 IPv6 ranges mapped from several threads at once while others look up in the
// first mapping.
TEST(DatabaseThreads, LargeFilesMappedFromManyThreadsAnswerAlike) {
  std::vector<Uint128> starts;
  // Consecutive /64 networks: i = 79999 (0x1387f) gives 2001:0:1:387f::.
  for (uint64_t i = 0; i < 80000; ++i) starts.push_back(Uint128{0x2001000000000000u + i} << 64);
  TempDir dir;
  const std::string path = dir.File("large.dat");
  const std::string bytes = WithIpv6(Version(1000003, 'A'), starts);
  ASSERT_GT(bytes.size(), std::size_t{1} << 20);
  WriteFile(path, bytes);
  const auto first = Database::Map(path);
  ASSERT_EQ(first->RangeCount6(), 80000);
  std::atomic<int64_t> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&, t] {
      // Even threads map the file anew while odd ones share the first mapping.
      const auto db = t % 2 == 0 ? Database::Map(path) : first;
      for (uint64_t i = 0; i < 80000; i += 7) {
        Match6 match;
        // t is at most 7, far inside a range 2^64 wide, so the match must still begin at
        // starts[i]; thread 0 asks for the start itself.
        const Uint128 address = starts[i] + static_cast<Uint128>(t);
        if (!db->Find(address, match) || match.first != starts[i]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(DatabaseThreads, OneIpv6TableAnswersTheSameFromEveryThread) {
  // 5,000 ranges in a few dense /16s, so that lookups take the searches as well as the
  // answers of empty /16s.
  std::mt19937_64 random(7);
  // A range from 0 gives every address a match, which the EXPECT_TRUE below needs.
  std::vector<Uint128> starts = {0};
  for (int i = 0; i < 5000; ++i) {
    // The top 16 bits are 0x2001 to 0x2004, the next 24 are zero and the 24 after them random, as
    // in 2002:0:ab:cdef::, followed by a random lower half.
    starts.push_back(Uint128{(0x2001u + random() % 4) << 48 | (random() & 0xffffff)} << 64 |
                     random());
  }
  // std::unique drops only equal neighbours, so the sort must come first; the starts then ascend
  // strictly.
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::string records(starts.size() * format::kRecord6Size, 'x');
  for (std::size_t r = 0; r < starts.size(); ++r) {
    WriteIpv6(records.data() + r * format::kRecord6Size + format::kRecord6StartOffset, starts[r]);
  }
  const TIpv6Table table(records);

  std::vector<Uint128> addresses;
  for (int i = 0; i < 20000; ++i) {
    // Even entries spread over the whole 128-bit space; odd ones lie 0 to 2 past a start, at the
    // edges of ranges.
    addresses.push_back(i % 2 == 0 ? Uint128{random()} << 64 | random()
                                   : starts[random() % starts.size()] + random() % 3);
  }
  // Taken from the table, not from starts, since an address 2 past one start may already lie in
  // the next range. The threads are thus held to agreement with a single-threaded run.
  std::vector<Uint128> expected;
  for (const Uint128 address : addresses) {
    TIpv6Match match;
    EXPECT_TRUE(table.Find(address, match));
    expected.push_back(match.first);
  }
  std::atomic<int64_t> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kReaders; ++t) {
    threads.emplace_back([&] {
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        TIpv6Match match;
        if (!table.Find(addresses[i], match) || match.first != expected[i]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace geodex::testing
