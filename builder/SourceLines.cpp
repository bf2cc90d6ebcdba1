#include "builder/SourceLines.h"

#include "builder/SourceError.h"
#include "platform/Exceptions.h"

namespace geodex::tools {
namespace {

constexpr int32_t kChunk = 1 << 20;
constexpr std::string_view kStandardInputName = "(standard input)";

}  // namespace

TSourceLines::TSourceLines(std::string_view fileName, TEnv& env)
    : FName(fileName == "-" ? kStandardInputName : fileName) {
  if (fileName == "-") {
    FStream = TInputFile::StandardInput();
  } else if (env.Status(fileName, true).kind == TFileKind::kOther) {
    FStream = TInputFile::Open(fileName);
  } else {
    FFile = env.OpenForReading(fileName, TShareMode::kShared);
    FSize = FFile->Size();
  }
  if (FStream) FSize = FStream->Size();
  char head[2];
  const int32_t got = ReadInput(head, 2);
  const std::string_view headView(head, static_cast<std::size_t>(got));
  if (HasGzipMagic(headView)) {
    FGunzip = std::make_unique<TGunzip>(
        [this](char* buffer, int32_t count) { return ReadInput(buffer, count); }, headView, FName);
  } else {
    FBuffer.assign(headView);
  }
}

int32_t TSourceLines::ReadInput(char* buffer, int32_t count) {
  if (FStream) {
    int32_t got = 0;
    try {
      got = FStream->Read(buffer, count);
    } catch (const EInOutError& e) {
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

bool TSourceLines::Fill() {
  const std::size_t old = FBuffer.size();
  FBuffer.resize(old + kChunk);
  const int32_t got = FGunzip ? FGunzip->Read(FBuffer.data() + old, kChunk)
                              : ReadInput(FBuffer.data() + old, kChunk);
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
    if (FBuffer.size() - FStart > kMaxSourceLine) tooLong = true;
    // Keep only the unfinished line, or nothing of one already too long.
    FBuffer.erase(0, tooLong ? FBuffer.size() : FStart);
    FStart = 0;
    scanned = FBuffer.size();
    if (!FAtEnd && Fill()) continue;
    FAtEnd = true;
    if (FBuffer.empty() && !tooLong) return false;
    line = tooLong ? std::string_view() : std::string_view(FBuffer);
    FStart = FBuffer.size();
    return true;
  }
}

std::string_view TSourceLines::Head(std::size_t count) {
  while (FStart == 0 && FBuffer.size() < count && !FAtEnd) FAtEnd = !Fill();
  return std::string_view(FBuffer).substr(FStart, count);
}

std::string TSourceLines::Rest(std::size_t limit) {
  while (!FAtEnd) {
    if (FBuffer.size() - FStart > limit) {
      throw ESourceError(FName + ": larger than " + std::to_string(limit) + " bytes");
    }
    FAtEnd = !Fill();
  }
  if (FBuffer.size() - FStart > limit) {
    throw ESourceError(FName + ": larger than " + std::to_string(limit) + " bytes");
  }
  std::string rest = FBuffer.substr(FStart);
  FBuffer.clear();
  FStart = 0;
  return rest;
}

double TSourceLines::Share() const {
  if (FSize <= 0) return -1;
  return static_cast<double>(FConsumed) / static_cast<double>(FSize);
}

}  // namespace geodex::tools
