#include "platform/LineChunker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/Lines.h"

namespace geodex {
namespace {

// A stream that gives text in pieces of at most piece bytes, as a pipe does.
TLineChunker::TRead Pieces(std::string text, std::size_t piece) {
  return [text = std::move(text), piece, at = std::size_t{0}](std::span<char> buffer) mutable {
    const std::size_t got = std::min({buffer.size(), piece, text.size() - at});
    text.copy(buffer.data(), got, at);
    at += got;
    return got;
  };
}

std::vector<std::string> Chunks(TLineChunker& chunker) {
  std::vector<std::string> chunks;
  TLineChunk chunk;
  while (chunker.Next(chunk)) chunks.emplace_back(chunk.View());
  return chunks;
}

std::string Joined(const std::vector<std::string>& chunks) {
  std::string all;
  for (const std::string& chunk : chunks) all += chunk;
  return all;
}

TEST(LineChunker, ChunksHoldWholeLinesAndTogetherTheWholeInput) {
  const struct {
    const char* name;
    std::string input;
    std::size_t piece;
  } cases[] = {
      {"one piece", "1.1.1.1\n2.2.2.2\n3.3.3.3\n", 1000},
      {"byte by byte", "1.1.1.1\n2.2.2.2\n3.3.3.3\n", 1},
      {"no final line feed", "1.1.1.1\n22", 3},
      {"CR LF, blank lines and a NUL", std::string("a\r\n\n\nb\0c\n", 10), 4},
      {"a line across many chunks' worth", std::string(30, 'x') + "\n" + "y\n", 7},
  };
  for (const auto& c : cases) {
    TLineChunker chunker(Pieces(c.input, c.piece), 16, 40);
    const std::vector<std::string> chunks = Chunks(chunker);
    EXPECT_EQ(Joined(chunks), c.input) << c.name;
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
      EXPECT_EQ(chunks[i].back(), '\n') << c.name << ": chunk " << i << " ends within a line";
    }
  }
}

TEST(LineChunker, AFullChunkFromAFileWaitsForNoMoreThanItsSize) {
  std::string input;
  for (int i = 0; i < 100; ++i) input += "10.0.0." + std::to_string(i) + "\n";
  TLineChunker chunker(Pieces(input, input.size()), 64, 40);
  const std::vector<std::string> chunks = Chunks(chunker);
  EXPECT_EQ(Joined(chunks), input);
  EXPECT_GT(chunks.size(), input.size() / (64 + 40));
  for (const std::string& chunk : chunks) EXPECT_LE(chunk.size(), 64u + 40u) << chunk;
}

TEST(LineChunker, AShortReadHandsOutTheLinesSoFar) {
  // A pipe that has one line now and more later: the first line comes out on its own.
  TLineChunker chunker(Pieces("1.1.1.1\n2.2.2.2\n", 8), 1 << 20, 100);
  TLineChunk chunk;
  ASSERT_TRUE(chunker.Next(chunk));
  EXPECT_EQ(chunk.View(), "1.1.1.1\n");
}

TEST(LineChunker, AnOverLongLineIsCutReportedAtOnceAndTheRestDroppedInFlatMemory) {
  // 50 MB of one line, then two short ones, handed out 64 KiB at a time.
  constexpr std::size_t kLong = 50u << 20;
  std::size_t given = 0;
  std::size_t largestAsk = 0;
  const std::string tail = "\n8.8.8.8\n9.9.9.9";
  TLineChunker chunker(
      [&](std::span<char> buffer) {
        largestAsk = std::max(largestAsk, buffer.size());
        std::size_t got = std::min<std::size_t>(buffer.size(), 64 * 1024);
        if (given < kLong) {
          got = std::min(got, kLong - given);
          std::fill_n(buffer.data(), got, '\0');
        } else {
          got = std::min(got, kLong + tail.size() - given);
          tail.copy(buffer.data(), got, given - kLong);
        }
        given += got;
        return got;
      },
      1024, 100);
  TLineChunk chunk;
  ASSERT_TRUE(chunker.Next(chunk));
  EXPECT_EQ(chunk.View(), std::string(101, '\0') + "\n");
  EXPECT_TRUE(chunker.Skipping());
  EXPECT_LT(given, 1u << 20) << "the cut line waited for the rest of the line";
  std::vector<std::string> rest;
  while (chunker.Next(chunk)) {
    rest.emplace_back(chunk.View());
    EXPECT_LE(chunk.bytes.capacity(), 4096u);
  }
  EXPECT_EQ(Joined(rest), "8.8.8.8\n9.9.9.9");
  EXPECT_FALSE(chunker.Skipping());
  EXPECT_LE(largestAsk, 1024u);
}

// A stream that gives each piece in one read of its own.
TLineChunker::TRead Scripted(std::vector<std::string> pieces) {
  return [pieces = std::move(pieces), next = std::size_t{0}](std::span<char> buffer) mutable {
    if (next == pieces.size()) return std::size_t{0};
    std::string& piece = pieces[next];
    const std::size_t got = piece.copy(buffer.data(), buffer.size());
    piece.erase(0, got);
    if (piece.empty()) ++next;
    return got;
  };
}

TEST(LineChunker, ALineOfTheLongestLengthWhoseEndMeetsAReadsEndIsKeptWhole) {
  // A read ends right after a line's last byte, its line feed in the next read: a line of
  // maxLine bytes is whole, one byte more is over-long and cut.
  const struct {
    std::size_t length;
    std::string first;  // the line as handed out
  } cases[] = {{40, std::string(40, 'a') + "\n"}, {41, std::string(41, 'a') + "\n"}};
  for (const auto& c : cases) {
    TLineChunker chunker(Scripted({"1.1.1.1\n" + std::string(c.length, 'a'), "\n2.2.2.2\n"}), 64,
                         40);
    EXPECT_EQ(Joined(Chunks(chunker)), "1.1.1.1\n" + c.first + "2.2.2.2\n") << c.length;
  }
}

// With kPassOn an over-long line comes whole, however the reads fall: in parts and an end
// part after the whole lines before it, or among them when its line feed came in the read
// that took it past maxLine. Lines of maxLine bytes and of one byte more, CR LF ends that
// fall between two parts, a long line first, last and without a final line feed.
TEST(LineChunker, PassesAnOverLongLineOnInPartsAndItsEndApart) {
  using TKind = TLineChunker::TChunkKind;
  constexpr std::size_t kChunk = 16;
  constexpr std::size_t kMaxLine = 40;
  const std::string fits(kMaxLine, 'a');
  const std::string over(kMaxLine + 1, 'b');
  const std::string huge(1000, 'c');
  const struct {
    const char* name;
    std::string input;
    int longLines;
  } cases[] = {
      {"lines around a long one", "1.1.1.1\n" + fits + "\n" + over + "\n2.2.2.2\n", 1},
      {"CR LF", fits.substr(1) + "\r\n" + huge + "\r\n" + over + "\r\nx\r\n", 2},
      {"first and last, no final line feed", huge + "\nx\n" + over, 2},
      {"only a long line", huge + "\n", 1},
      {"a CR that ends a part mid-line", std::string(15, 'd') + "\r" + huge + "\r\n", 1},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{5000}}) {
      TLineChunker chunker(Pieces(c.input, piece), kChunk, kMaxLine,
                           TLineChunker::TLongLines::kPassOn);
      std::string whole;
      TLineChunk buffer;
      int ends = 0;  // of long lines
      TKind last = TKind::kLines;
      while (chunker.Next(buffer)) {
        const std::string chunk(buffer.View());
        const std::string where = std::string(c.name) + ", reads of " + std::to_string(piece);
        last = chunker.Kind();
        EXPECT_FALSE(chunker.Skipping());
        EXPECT_LE(chunk.size(), kChunk + 2 * kMaxLine + 1) << where;
        if (last == TKind::kLines) {
          std::size_t start = 0;
          while (start < chunk.size()) ends += NextLine(chunk, start).size() > kMaxLine ? 1 : 0;
          whole += chunk;
          continue;
        }
        EXPECT_EQ(chunk.find('\n'), std::string::npos) << where;
        if (last == TKind::kLongLinePart) {
          EXPECT_NE(chunk.back(), '\r') << where;
          whole += chunk;
        } else {
          whole += chunk + "\n";
          ++ends;
        }
      }
      const bool feedAdded = c.input.back() != '\n' && last == TKind::kLongLineEnd;
      EXPECT_EQ(whole, c.input + (feedAdded ? "\n" : "")) << c.name << ", reads of " << piece;
      EXPECT_EQ(ends, c.longLines) << c.name << ", reads of " << piece;
    }
  }
}

TEST(LineChunker, AnEmptyOrMissingStreamGivesNoChunk) {
  TLineChunker empty(Pieces("", 10), 16, 8);
  TLineChunk chunk{"left over", 9};
  EXPECT_FALSE(empty.Next(chunk));
  EXPECT_EQ(chunk.size, 0u);
  TLineChunker none(nullptr, 16, 8);
  EXPECT_FALSE(none.Next(chunk));
}

}  // namespace
}  // namespace geodex
