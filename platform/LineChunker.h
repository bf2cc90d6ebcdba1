// TLineChunker: cuts a byte stream into chunks of whole lines, for tools that work through
// millions of lines a second and hand chunks to several threads, and for every reader of
// lines from a stream (each chunk is then cut into lines by Lines.h).
//
// Each chunk holds whole lines, each ending with a line feed, except that the last line of
// the input may end without one. A chunk holds about chunkBytes of input (more only by the
// line that crosses that mark, which is at most maxLine bytes). A line that runs past maxLine
// bytes is cut after maxLine + 1 bytes and closed with a line feed, and the rest of it, up to
// its line feed, is read and dropped: the caller sees an over-long line and can report it,
// and memory stays flat however long the line is (a stream without any line feed, such as
// /dev/zero, is read on forever in constant memory). A line whose line feed comes in the read
// that takes it past maxLine is handed out whole (it is at most 2 maxLine + 1 bytes): readers
// measure their lines. The chunk that holds the cut line is
// handed out at once, so that the report comes before the rest is dropped.
//
// A tool that passes every byte on (geodex enrich) has an over-long line handed out whole
// instead, in parts as it comes (TLongLines::kPassOn): after the whole lines before it, chunks
// of kind kLongLinePart hold its bytes in order, about chunkBytes each, and one of kind
// kLongLineEnd its last bytes up to its line feed, which is left out (the end part may be
// empty). A carriage return that ends a part is held over to the next, so that a line's CR LF
// end is seen in its end part. Memory stays flat as well.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace geodex {

// A chunk: its first size bytes. The buffer is kept from chunk to chunk and only grows, so
// that its bytes are not filled with zeros before each read.
struct TLineChunk {
  std::string bytes;
  std::size_t size = 0;
  std::string_view View() const noexcept { return {bytes.data(), size}; }
};

class TLineChunker {
 public:
  using TRead = std::function<std::size_t(std::span<char> buffer)>;

  enum class TLongLines { kCut, kPassOn };
  enum class TChunkKind { kLines, kLongLinePart, kLongLineEnd };

  // read fills up to buffer.size() bytes and returns how many, 0 at the end of input (an
  // empty read is an empty input).
  TLineChunker(TRead read, std::size_t chunkBytes, std::size_t maxLine,
               TLongLines longLines = TLongLines::kCut)
      : FRead(std::move(read)),
        FChunkBytes(chunkBytes),
        FMaxLine(maxLine),
        FPassOn(longLines == TLongLines::kPassOn) {}

  // The next chunk in chunk (its old contents replaced); false at the end of input. A read
  // that gives less than asked (a pipe with nothing more for now) ends the chunk early when it
  // holds a whole line, so that lines typed or trickled in are answered as they come.
  bool Next(TLineChunk& chunk);
  // The same into a string that holds the chunk alone.
  bool Next(std::string& chunk);
  // Whether the last chunk ended in a cut over-long line whose rest is still to be dropped:
  // the next call may then read for as long as the line goes on.
  bool Skipping() const noexcept { return FSkipping; }
  // What the last chunk holds: always whole lines with kCut.
  TChunkKind Kind() const noexcept { return FKind; }

 private:
  // Reads into chunk after its first size bytes, which it counts on; false at the end of
  // input.
  bool ReadMore(TLineChunk& chunk, bool& shortRead);
  // With kPassOn, the next part of an over-long line, of which chunk holds the bytes so far.
  bool NextPart(TLineChunk& chunk);
  // Keeps chunk's bytes from at on for the next chunk and ends chunk before them.
  void CarryFrom(TLineChunk& chunk, std::size_t at);

  TRead FRead;
  std::size_t FChunkBytes;
  std::size_t FMaxLine;
  std::string FCarry;  // the start of a line that the last chunk could not finish
  bool FPassOn;
  bool FSkipping = false;  // inside an over-long line, dropping bytes up to its line feed
  bool FPassing = false;   // inside an over-long line, passing it on in parts
  bool FAtEnd = false;
  TChunkKind FKind = TChunkKind::kLines;
};

}  // namespace geodex
