#include "platform/LineChunker.h"

#include <cstring>

namespace geodex {

bool TLineChunker::ReadMore(TLineChunk& chunk, bool& shortRead) {
  const std::size_t before = chunk.size;
  const std::size_t room = FChunkBytes > before ? FChunkBytes - before : FMaxLine + 1;
  if (chunk.bytes.size() < before + room) chunk.bytes.resize(before + room);
  char* const data = chunk.bytes.data();
  const std::size_t got = FRead ? FRead(std::span<char>(data + before, room)) : 0;
  chunk.size = before + got;
  shortRead = got < room;
  if (got == 0) {
    FAtEnd = true;
    return false;
  }
  if (FSkipping) {
    const auto* feed = static_cast<const char*>(std::memchr(data + before, '\n', got));
    if (feed == nullptr) {
      chunk.size = before;
    } else {
      const std::size_t dropped = static_cast<std::size_t>(feed + 1 - (data + before));
      std::memmove(data + before, feed + 1, got - dropped);
      chunk.size -= dropped;
      FSkipping = false;
    }
  }
  return true;
}

void TLineChunker::CarryFrom(TLineChunk& chunk, std::size_t at) {
  FCarry.assign(chunk.bytes, at, chunk.size - at);
  chunk.size = at;
}

bool TLineChunker::NextPart(TLineChunk& chunk) {
  std::size_t searched = 0;  // the bytes before it hold no line feed
  for (;;) {
    const std::size_t feed = chunk.View().find('\n', searched);
    if (feed != std::string_view::npos) {
      CarryFrom(chunk, feed + 1);
      chunk.size = feed;
      FPassing = false;
      FKind = TChunkKind::kLongLineEnd;
      return true;
    }
    searched = chunk.size;
    bool shortRead = false;
    if (chunk.size >= FChunkBytes || FAtEnd || !ReadMore(chunk, shortRead)) break;
  }
  if (FAtEnd) {
    FPassing = false;
    FKind = TChunkKind::kLongLineEnd;
    return true;
  }
  if (chunk.bytes[chunk.size - 1] == '\r') CarryFrom(chunk, chunk.size - 1);
  FKind = TChunkKind::kLongLinePart;
  return true;
}

bool TLineChunker::Next(TLineChunk& chunk) {
  if (chunk.bytes.size() < FCarry.size()) chunk.bytes.resize(FCarry.size());
  FCarry.copy(chunk.bytes.data(), FCarry.size());
  chunk.size = FCarry.size();
  FCarry.clear();
  FKind = TChunkKind::kLines;
  // What is carried holds no line feed: with kPassOn, it may already be an over-long line.
  if (FPassOn && chunk.size > FMaxLine) FPassing = true;
  if (FPassing) return NextPart(chunk);
  std::size_t lastEnd = chunk.View().rfind('\n');
  while (!FAtEnd && (FSkipping || chunk.size < FChunkBytes || lastEnd == std::string::npos)) {
    bool shortRead = false;
    const std::size_t before = chunk.size;
    if (!ReadMore(chunk, shortRead)) break;
    if (FSkipping) continue;
    // Only the fresh bytes are searched: a long line read in many short reads costs no more.
    const std::size_t fresh = chunk.View().substr(before).rfind('\n');
    if (fresh != std::string_view::npos) lastEnd = before + fresh;
    // Only the unfinished last line can grow without bound: past maxLine it is cut, or
    // passed on.
    const std::size_t tail = lastEnd == std::string::npos ? 0 : lastEnd + 1;
    if (chunk.size - tail > FMaxLine) {
      if (FPassOn) {
        // The whole lines before it first; the long line from the next call on.
        if (tail == 0) {
          FPassing = true;
          return NextPart(chunk);
        }
        CarryFrom(chunk, tail);
        return true;
      }
      if (chunk.bytes.size() < tail + FMaxLine + 2) chunk.bytes.resize(tail + FMaxLine + 2);
      chunk.bytes[tail + FMaxLine + 1] = '\n';
      chunk.size = tail + FMaxLine + 2;
      FSkipping = true;
      return true;
    }
    // A pipe that gave what it had: answer the lines so far rather than wait for more.
    if (shortRead && lastEnd != std::string::npos) break;
  }
  // Hand out whole lines only; the unfinished last line waits for the next chunk.
  if (!FAtEnd) CarryFrom(chunk, lastEnd == std::string::npos ? 0 : lastEnd + 1);
  return chunk.size > 0;
}

bool TLineChunker::Next(std::string& chunk) {
  TLineChunk whole;
  whole.bytes.swap(chunk);
  const bool any = Next(whole);
  whole.bytes.resize(whole.size);
  chunk.swap(whole.bytes);
  return any;
}

}  // namespace geodex
