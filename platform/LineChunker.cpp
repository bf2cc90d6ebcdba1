#include "platform/LineChunker.h"

namespace geodex {

bool TLineChunker::ReadMore(std::string& chunk, bool& shortRead) {
  const std::size_t before = chunk.size();
  const std::size_t room = FChunkBytes > before ? FChunkBytes - before : FMaxLine + 1;
  chunk.resize(before + room);
  const std::size_t got = FRead ? FRead(std::span<char>(chunk.data() + before, room)) : 0;
  chunk.resize(before + got);
  shortRead = got < room;
  if (got == 0) {
    FAtEnd = true;
    return false;
  }
  if (FSkipping) {
    const std::size_t end = chunk.find('\n', before);
    if (end == std::string::npos) {
      chunk.resize(before);
    } else {
      chunk.erase(before, end + 1 - before);
      FSkipping = false;
    }
  }
  return true;
}

bool TLineChunker::Next(std::string& chunk) {
  chunk.swap(FCarry);
  FCarry.clear();
  std::size_t lastEnd = chunk.rfind('\n');
  while (!FAtEnd && (FSkipping || chunk.size() < FChunkBytes || lastEnd == std::string::npos)) {
    bool shortRead = false;
    if (!ReadMore(chunk, shortRead)) break;
    if (FSkipping) continue;
    lastEnd = chunk.rfind('\n');  // stops within the last line, at most maxLine bytes back
    // Only the unfinished last line can grow without bound: cut it once it passes maxLine.
    const std::size_t tail = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    if (chunk.size() - tail > FMaxLine) {
      chunk.resize(tail + FMaxLine + 1);
      chunk.push_back('\n');
      FSkipping = true;
      return true;
    }
    // A pipe that gave what it had: answer the lines so far rather than wait for more.
    if (shortRead && lastEnd != std::string::npos) break;
  }
  if (!FAtEnd) {
    // Hand out whole lines only; the unfinished last line waits for the next chunk.
    const std::size_t tail = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    FCarry.assign(chunk, tail, std::string::npos);
    chunk.resize(tail);
  }
  return !chunk.empty();
}

}  // namespace geodex
