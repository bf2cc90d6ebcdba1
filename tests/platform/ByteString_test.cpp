/*
 * Pins down the value behaviour of ByteString: any byte may occur in it, short strings are held
 * inline, and long ones share a heap block until one holder changes it. The sharing tests compare
 * Data() addresses and the heap allocation count, while the others compare contents. Several keep
 * a second holder alive through a change to show that it is not affected.
 */
#include "geodex/ByteString.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/Heap.h"

namespace geodex {
namespace {

using namespace std::string_literals;

TEST(ByteString, HoldsAnyByteIncludingZero) {
  // The s suffix keeps both zero bytes, which makes five bytes in all.
  const std::string raw = "a\0b\xff\0"s;
  ByteString s(raw);
  EXPECT_EQ(s.Length(), 5);
  EXPECT_EQ(s.View(), raw);
  EXPECT_EQ(s[4], 0);
  // Elements read as unsigned; a signed char would give -1 here.
  EXPECT_EQ(s[3], 0xff);
}

TEST(ByteString, ShortStringsAllocateNothing) {
  const uint64_t before = HeapAllocationCount();
  ByteString code("DE");
  ByteString copy = code;
  ByteString twenty(std::string(ByteString::kInlineCapacity, 'x'));
  copy += "xx";
  EXPECT_EQ(HeapAllocationCount(), before);
  EXPECT_EQ(copy.View(), "DExx");
  EXPECT_EQ(code.View(), "DE");
}

TEST(ByteString, LongCopiesShareBytesUntilOneChanges) {
  ByteString block(std::string(100, 'a'));
  // Read after the block exists, so its own allocation stays out of the count.
  const uint64_t before = HeapAllocationCount();
  ByteString copy = block;
  EXPECT_EQ(HeapAllocationCount(), before) << "a copy of a long string must share its bytes";
  EXPECT_EQ(copy.Data(), block.Data());

  // Asking for writable bytes is what separates the copy from the block.
  copy.MutableData()[0] = 'b';
  EXPECT_NE(copy.Data(), block.Data());
  EXPECT_EQ(block.View(), std::string(100, 'a'));
  EXPECT_EQ(copy[0], 'b');
}

TEST(ByteString, SetLengthKeepsBytesAndZeroFills) {
  struct Case {
    int32_t from, to;
  };
  // The pairs stay inline, move to the heap, come back and resize within it. From 3 to 10, bytes 0
  // to 2 stay 'q' and 3 to 9 become zero.
  for (const Case c :
       {Case{3, 10}, Case{3, 40}, Case{40, 10}, Case{40, 80}, Case{80, 40}, Case{5, 0}}) {
    std::string source(static_cast<std::size_t>(c.from), 'q');
    ByteString s(source);
    ByteString shared = s;  // the resize must not touch the other holder
    s.SetLength(c.to);
    ASSERT_EQ(s.Length(), c.to);
    for (int32_t i = 0; i < c.to; ++i) {
      EXPECT_EQ(s[i], i < c.from ? 'q' : 0) << c.from << "->" << c.to << " at " << i;
    }
    EXPECT_EQ(shared.View(), source);
  }
}

TEST(ByteString, AppendAcrossTheInlineLimitAndFromItself) {
  ByteString s("0123456789");
  s += s;  // 20 bytes, still inline
  // The source is the very storage being outgrown, so its bytes must be copied before that storage
  // is given up.
  s += s;  // 40 bytes, moves to the heap
  EXPECT_EQ(s.View(), "0123456789012345678901234567890123456789");
  ByteString t = s;
  t += "!";
  EXPECT_EQ(s.Length(), 40);
  EXPECT_EQ(t.Length(), 41);
}

TEST(ByteString, CopyCutsAtTheEnd) {
  ByteString s("abcdef");
  EXPECT_EQ(s.Copy(2, 3).View(), "cde");
  EXPECT_EQ(s.Copy(4, 10).View(), "ef");
  EXPECT_TRUE(s.Copy(6, 1).IsEmpty());
  // A negative start yields nothing; it is not moved up to 0.
  EXPECT_TRUE(s.Copy(-1, 3).IsEmpty());
  EXPECT_TRUE(s.Copy(1, 0).IsEmpty());
}

TEST(ByteString, OrdinalComparison) {
  struct Case {
    std::string a, b;
    int sign;
  };
  // Bytes compare as unsigned, so 0x7f comes before 0x80. The first difference outweighs length,
  // and a proper prefix comes first, even when the extra byte is zero.
  const Case cases[] = {
      {"", "", 0},
      {"a", "", 1},
      {"ab", "abc", -1},
      {"\x7f", "\x80", -1},
      {"\xff\x00"s, "\xff", 1},
      {"b", "abc", 1},
  };
  for (const Case& c : cases) {
    const int r = CompareBytes(c.a, c.b);
    // Only the sign of the result is promised, so it is reduced to -1, 0 or 1.
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.a << " vs " << c.b;
  }
}

TEST(ByteString, MoveLeavesTheSourceEmpty) {
  ByteString a(std::string(50, 'z'));
  ByteString b = std::move(a);
  EXPECT_EQ(b.Length(), 50);
  EXPECT_TRUE(a.IsEmpty());  // NOLINT(bugprone-use-after-move): moved-from state is defined
}

}  // namespace
}  // namespace geodex
