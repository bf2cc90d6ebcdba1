/*
 * Opens a source by its kind, peeks at its first two bytes to decide whether to inflate it, and
 * then gives out its text by lines or whole. Bytes go from the stream or file through ReadInput,
 * then through the inflater if there is one, and reach the chunker by ReadText, which first
 * empties FHead of what was peeked. Head and Rest work on FHead beneath the chunker, so they must
 * come before the first Next; later, the chunker would already hold text they miss.
 */
#include "builder/SourceLines.h"

#include <algorithm>

#include "builder/SourceError.h"
#include "geodex/Exceptions.h"
#include "platform/Lines.h"

namespace geodex::tools {
namespace {

constexpr std::size_t kChunk = std::size_t{1} << 20;
constexpr std::string_view kStandardInputName = "(standard input)";

}  // namespace

TSourceLines::TSourceLines(std::string_view fileName, TEnv& env)
    : FName(fileName == "-" ? kStandardInputName : fileName),
      FChunker([this](std::span<char> buffer) { return ReadText(buffer); }, kChunk,
               kMaxSourceLine) {
  if (fileName == "-") {
    FStream = TInputFile::StandardInput();
  } else if (env.Status(fileName, true).kind == TFileKind::kOther) {
    FStream = TInputFile::Open(fileName);
  } else {
    FFile = env.OpenForReading(fileName, TShareMode::kShared);
    FSize = FFile->Size();
  }
  if (FStream) FSize = FStream->Size();
  // These two bytes are used up from the input, so they must be handed on: to the inflater as its
  // start, or to FHead, from which the text is read first.
  char head[2];
  const int32_t got = ReadInput(head, 2);
  const std::string_view headView(head, static_cast<std::size_t>(got));
  if (HasGzipMagic(headView)) {
    FGunzip = std::make_unique<TGunzip>(
        [this](char* buffer, int32_t count) { return ReadInput(buffer, count); }, headView, FName);
  } else {
    FHead.assign(headView);
  }
}

int32_t TSourceLines::ReadInput(char* buffer, int32_t count) {
  if (FStream) {
    int32_t got = 0;
    try {
      got = FStream->Read(buffer, count);
    } catch (const EInOutError& e) {
      // Only standard input's failure changes type; a named pipe or device keeps its EInOutError.
      if (FName != kStandardInputName) throw;
      throw EStandardInputError(e.Message());
    }
    FConsumed += got;
    return got;
  }
  // A regular file is read up to the size it had when opened, and no further.
  if (FSize >= 0 && count > FSize - FConsumed) count = static_cast<int32_t>(FSize - FConsumed);
  int32_t total = 0;
  while (total < count) {
    const int32_t got = FFile->ReadAt(FConsumed, buffer + total, count - total);
    if (got <= 0) break;
    total += got;
    FConsumed += got;
  }
  // A regular file reports a failed read as its end: tell the two apart by its size.
  if (total < count && FConsumed < FSize) {
    throw EInOutError("Cannot read \"" + ExpandFileName(FName) +
                      "\": " + std::to_string(FConsumed) + " of " + std::to_string(FSize) +
                      " bytes arrived");
  }
  return total;
}

TSourceLines::~TSourceLines() = default;

std::size_t TSourceLines::ReadText(std::span<char> buffer) {
  // Peeked bytes go out alone, even when the buffer has room for more; the next call reads on.
  if (!FHead.empty()) {
    const std::size_t got = FHead.copy(buffer.data(), buffer.size());
    FHead.erase(0, got);
    return got;
  }
  const auto count = static_cast<int32_t>(std::min<std::size_t>(buffer.size(), kChunk));
  return static_cast<std::size_t>(ReadRaw(buffer.data(), count));
}

int32_t TSourceLines::ReadRaw(char* buffer, int32_t count) {
  return FGunzip ? FGunzip->Read(buffer, count) : ReadInput(buffer, count);
}

bool TSourceLines::Next(std::string_view& line, bool& tooLong) {
  // A loop, so that an empty chunk is passed over rather than taken for a line.
  while (FStart >= FChunk.size()) {
    if (!FChunker.Next(FChunk)) return false;
    FStart = 0;
  }
  line = NextLine(FChunk, FStart);
  // The chunker keeps an over-long line's first kMaxSourceLine + 1 bytes and drops the rest.
  tooLong = line.size() > kMaxSourceLine;
  if (tooLong) line = std::string_view();
  return true;
}

std::string_view TSourceLines::Head(std::size_t count) {
  while (FHead.size() < count) {
    const std::size_t old = FHead.size();
    FHead.resize(count);
    const int32_t got = ReadRaw(FHead.data() + old, static_cast<int32_t>(count - old));
    // Cut back to what arrived, so a short input never leaves padding in FHead.
    FHead.resize(old + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  return std::string_view(FHead).substr(0, count);
}

std::string TSourceLines::Rest(std::size_t limit) {
  std::string rest = std::move(FHead);
  FHead.clear();
  for (;;) {
    // Tested before each read: exactly limit bytes pass, and reading overshoots by one chunk at
    // most.
    if (rest.size() > limit) {
      throw ESourceError(FName + ": larger than " + std::to_string(limit) + " bytes");
    }
    const std::size_t old = rest.size();
    rest.resize(old + kChunk);
    const int32_t got = ReadRaw(rest.data() + old, static_cast<int32_t>(kChunk));
    rest.resize(old + static_cast<std::size_t>(got));
    if (got == 0) return rest;
  }
}

double TSourceLines::Share() const {
  // An empty input counts as unknown too, which keeps the division from zero.
  if (FSize <= 0) return -1;
  return static_cast<double>(FConsumed) / static_cast<double>(FSize);
}

}  // namespace geodex::tools
