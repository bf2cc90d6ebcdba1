// TSourceLines: the lines of a source table read from a file, or from standard input when the
// name is "-", inflated on the way when the input starts with gzip's magic bytes. The input is
// read once, in chunks of whole lines (platform/LineChunker.h), so a pipe or a ".csv.gz" works
// as well as a file, and memory stays flat: a line longer than kMaxSourceLine bytes is not kept
// but reported as too long.
//
// A regular file is opened shared through the env, so any number of builds may read one
// source at once; a named pipe or a device is read as a stream (platform/InputFile.h).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "builder/Gunzip.h"
#include "platform/Env.h"
#include "platform/InputFile.h"
#include "platform/LineChunker.h"

namespace geodex::tools {

// No source row comes close: the longest real ones (IP2Location's country names, delegated
// extensions) stay under 200 bytes.
inline constexpr std::size_t kMaxSourceLine = 65536;

class TSourceLines {
 public:
  // Raises EFOpenError when the file cannot be opened.
  TSourceLines(std::string_view fileName, TEnv& env = TEnv::Default());
  TSourceLines(const TSourceLines&) = delete;
  TSourceLines& operator=(const TSourceLines&) = delete;
  ~TSourceLines();

  // The next line without its line feed, valid until the next call; false at the end. For a
  // line longer than kMaxSourceLine, tooLong is set and line is empty. Raises EInOutError on a
  // failed read (for a regular file: when fewer bytes arrive than it holds) and ESourceError
  // on a broken gzip stream.
  bool Next(std::string_view& line, bool& tooLong);
  // Up to count of the first bytes of the input, inflated, without taking them from Next.
  // Before the first Next only.
  std::string_view Head(std::size_t count);
  // The rest of the input, inflated, for a source that is no text (an MMDB file). Raises
  // ESourceError when it holds more than limit bytes. Before the first Next only.
  std::string Rest(std::size_t limit);
  // The share of the input read so far, 0 to 1; -1 when the input's size is unknown.
  double Share() const;
  // Bytes read from the input so far, as stored (compressed, for a gzip stream).
  int64_t Consumed() const noexcept { return FConsumed; }
  // The name for messages: as given, or "(standard input)" for "-".
  const std::string& Name() const noexcept { return FName; }
  bool Compressed() const noexcept { return FGunzip != nullptr; }

 private:
  // Up to count bytes of the input as it is stored; fewer only at its end.
  int32_t ReadInput(char* buffer, int32_t count);
  // Up to count bytes of the text, inflated; fewer only at its end.
  int32_t ReadRaw(char* buffer, int32_t count);
  // The same after the bytes held in FHead, for the chunker.
  std::size_t ReadText(std::span<char> buffer);

  std::string FName;
  std::unique_ptr<TReadableFile> FFile;  // a regular file, or
  std::unique_ptr<TInputFile> FStream;   // a pipe, a device or standard input
  int64_t FSize = -1;                    // of a regular file when opened
  int64_t FConsumed = 0;
  std::unique_ptr<TGunzip> FGunzip;
  std::string FHead;  // the first bytes of the text, read to tell what the input is
  TLineChunker FChunker;
  std::string FChunk;
  std::size_t FStart = 0;  // the next line's first byte in FChunk
};

}  // namespace geodex::tools
