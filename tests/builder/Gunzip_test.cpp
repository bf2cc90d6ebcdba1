// The gzip reader on its own: every way the compressed bytes and the reads of the inflated
// ones can fall (one byte at a time, members meeting at a read's end), and each broken stream
// refused with the source's name.
#include "builder/Gunzip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "builder/SourceError.h"
#include "support/Gzip.h"

namespace geodex::tools {
namespace {

using geodex::testing::Gzip;

// All of packed inflated, the compressed bytes handed over readPiece at a time and the
// inflated ones taken outPiece at a time; the first two bytes go in as the head.
std::string Inflate(const std::string& packed, int32_t readPiece, int32_t outPiece) {
  std::size_t at = std::min<std::size_t>(2, packed.size());
  TGunzip gunzip(
      [&](char* buffer, int32_t count) {
        const auto got = static_cast<int32_t>(
            std::min<std::size_t>({static_cast<std::size_t>(count),
                                   static_cast<std::size_t>(readPiece), packed.size() - at}));
        packed.copy(buffer, static_cast<std::size_t>(got), at);
        at += static_cast<std::size_t>(got);
        return got;
      },
      std::string_view(packed).substr(0, at), "src.gz");
  std::string text;
  std::string buffer(static_cast<std::size_t>(outPiece), '\0');
  for (;;) {
    const int32_t got = gunzip.Read(buffer.data(), outPiece);
    if (got == 0) return text;
    text.append(buffer, 0, static_cast<std::size_t>(got));
  }
}

std::string Text(std::size_t bytes) {
  std::mt19937 random(7);
  std::string text;
  while (text.size() < bytes) text += std::to_string(random() % 100000) + ",AU\n";
  return text;
}

TEST(Gunzip, InflatesOneMemberOrManyHoweverTheReadsFall) {
  const std::string text = Text(300000);
  const std::string half = text.substr(0, 150001);
  const std::pair<std::string, std::string> cases[] = {
      {Gzip(text), text},
      {Gzip(half) + Gzip(text.substr(half.size())), text},  // two members, as cat gives
      {Gzip("") + Gzip("a\n") + Gzip(""), "a\n"},           // empty members among them
      {Gzip(""), ""},
  };
  for (const auto& [packed, expected] : cases) {
    for (const int32_t readPiece : {1, 7, 1 << 16}) {
      for (const int32_t outPiece : {1, 13, 1 << 16}) {
        if ((readPiece == 1 || outPiece == 1) && expected.size() > 1000 &&
            readPiece + outPiece != 1 + (1 << 16)) {
          continue;  // byte at a time on both sides only where it stays quick
        }
        EXPECT_TRUE(Inflate(packed, readPiece, outPiece) == expected)
            << expected.size() << " bytes, reads of " << readPiece << ", out " << outPiece;
      }
    }
  }
  // A member that ends exactly where a read ends, and the next one in the following read.
  const std::string first = Gzip(half);
  const std::string both = first + Gzip("tail\n");
  EXPECT_TRUE(Inflate(both, static_cast<int32_t>(first.size() - 2), 1 << 16) == half + "tail\n");
}

TEST(Gunzip, RefusesABrokenStreamNamingTheSource) {
  const std::string packed = Gzip(Text(20000));
  std::string corrupt = packed;
  corrupt[corrupt.size() - 6] = static_cast<char>(corrupt[corrupt.size() - 6] ^ 0x55);  // the CRC
  const std::pair<std::string, const char*> cases[] = {
      {packed.substr(0, packed.size() - 1), "src.gz: the gzip stream ends early"},
      {packed.substr(0, 10), "src.gz: the gzip stream ends early"},
      {"\x1f\x8b", "src.gz: the gzip stream ends early"},
      {corrupt, "src.gz: not a valid gzip stream (incorrect data check)"},
      {packed + "trailing text\n", "src.gz: not a valid gzip stream (incorrect header check)"},
  };
  for (const auto& [bytes, message] : cases) {
    for (const int32_t readPiece : {3, 1 << 16}) {
      try {
        Inflate(bytes, readPiece, 4096);
        ADD_FAILURE() << "accepted: " << message;
      } catch (const ESourceError& e) {
        EXPECT_EQ(e.Message(), message);
      }
    }
  }
}

}  // namespace
}  // namespace geodex::tools
