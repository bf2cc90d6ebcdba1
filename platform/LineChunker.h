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
// /dev/zero, is read on forever in constant memory). The chunk that holds the cut line is
// handed out at once, so that the report comes before the rest is dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

namespace geodex {

class TLineChunker {
 public:
  using TRead = std::function<std::size_t(std::span<char> buffer)>;

  // read fills up to buffer.size() bytes and returns how many, 0 at the end of input (an
  // empty read is an empty input). chunkBytes must be above maxLine.
  TLineChunker(TRead read, std::size_t chunkBytes, std::size_t maxLine)
      : FRead(std::move(read)), FChunkBytes(chunkBytes), FMaxLine(maxLine) {}

  // The next chunk in chunk (its old contents replaced); false at the end of input. A read
  // that gives less than asked (a pipe with nothing more for now) ends the chunk early when it
  // holds a whole line, so that lines typed or trickled in are answered as they come.
  bool Next(std::string& chunk);
  // Whether the last chunk ended in a cut over-long line whose rest is still to be dropped:
  // the next call may then read for as long as the line goes on.
  bool Skipping() const noexcept { return FSkipping; }

 private:
  // Reads into chunk after its current bytes; false at the end of input.
  bool ReadMore(std::string& chunk, bool& shortRead);

  TRead FRead;
  std::size_t FChunkBytes;
  std::size_t FMaxLine;
  std::string FCarry;      // the start of a line that the last chunk could not finish
  bool FSkipping = false;  // inside an over-long line, dropping bytes up to its line feed
  bool FAtEnd = false;
};

}  // namespace geodex
