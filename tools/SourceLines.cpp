/*
 * Hands out a source's lines one at a time, unpacking gzip input on the way. The constructor uses
 * the first two bytes to choose between plain and gzip reading; after that Next scans the buffer
 * and calls Fill for another chunk whenever it holds no further line feed. A line is a view into
 * that buffer, so it holds only until the next call of Next.
 */
#include "tools/SourceLines.h"

namespace geodex::tools {
namespace {

constexpr int32_t kChunk = 1 << 20;

}  // namespace

TSourceLines::TSourceLines(std::string_view fileName)
    : FName(fileName == "-" ? "(standard input)" : std::string(fileName)),
      FInput(fileName == "-" ? TInputFile::StandardInput() : TInputFile::Open(fileName)) {
  char head[2];
  const int32_t got = FInput->Read(head, 2);
  const std::string_view headView(head, static_cast<std::size_t>(got));
  // These two bytes are already taken from the input, so they must go on to the gunzipper or into
  // the buffer, or the first line would lose them.
  if (HasGzipMagic(headView)) {
    FGunzip = std::make_unique<TGunzip>(*FInput, headView, FName);
  } else {
    FBuffer.assign(headView);
  }
}

TSourceLines::~TSourceLines() = default;

bool TSourceLines::Fill() {
  const std::size_t old = FBuffer.size();
  FBuffer.resize(old + kChunk);
  const int32_t got = FGunzip ? FGunzip->Read(FBuffer.data() + old, kChunk)
                              : FInput->Read(FBuffer.data() + old, kChunk);
  FBuffer.resize(old + static_cast<std::size_t>(got));
  return got > 0;
}

bool TSourceLines::Next(std::string_view& line, bool& tooLong) {
  tooLong = false;
  std::size_t scanned = FStart;  // no line feed before here
  for (;;) {
    const std::size_t end = FBuffer.find('\n', scanned);
    if (end != std::string::npos) {
      line = tooLong ? std::string_view() : std::string_view(FBuffer).substr(FStart, end - FStart);
      FStart = end + 1;
      return true;
    }
    // Dropping the bytes of an overlong line keeps the buffer from growing while its line feed is
    // sought.
    if (FBuffer.size() - FStart > kMaxSourceLine) tooLong = true;
    // Keep only the unfinished line, or nothing of one already too long.
    FBuffer.erase(0, tooLong ? FBuffer.size() : FStart);
    FStart = 0;
    scanned = FBuffer.size();
    if (!FAtEnd && Fill()) continue;
    FAtEnd = true;
    if (FBuffer.empty() && !tooLong) return false;
    line = tooLong ? std::string_view() : std::string_view(FBuffer);
    // Marks an unterminated last line as taken, so the next call finds an empty buffer and returns
    // false.
    FStart = FBuffer.size();
    return true;
  }
}

double TSourceLines::Share() const {
  const int64_t size = FInput->Size();
  if (size <= 0) return -1;
  return static_cast<double>(FInput->Consumed()) / static_cast<double>(size);
}

}  // namespace geodex::tools
