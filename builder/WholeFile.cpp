/*
 * Reads a file chunk by chunk into one string and returns it only when the bytes received match
 * the size taken after opening.
 */
#include "builder/WholeFile.h"

#include "geodex/Exceptions.h"
#include "platform/FileStream.h"

namespace geodex::tools {

std::string ReadWholeFile(std::string_view fileName, int64_t limit, TEnv& env, TShareMode share) {
  TFileStream stream(fileName, env, share);
  const int64_t size = stream.Size();
  if (size > limit) {
    throw EFileTooLarge("\"" + stream.FileName() + "\" holds " + std::to_string(size) +
                        " bytes, more than the " + std::to_string(limit) + " it may hold");
  }
  // 16 MiB, which fits the 32-bit count used for each read.
  constexpr int32_t kChunk = 1 << 24;
  std::string text;
  if (size > 0) text.reserve(static_cast<std::size_t>(size));
  std::string chunk(static_cast<std::size_t>(kChunk), '\0');
  for (;;) {
    const int32_t got = stream.Read(chunk.data(), kChunk);
    if (got <= 0) break;
    text.append(chunk.data(), static_cast<std::size_t>(got));
  }
  // This stops a file that ended early and also one that grew while being read, whose extra bytes
  // the limit check never saw.
  if (static_cast<int64_t>(text.size()) != size) {
    throw EInOutError("Cannot read \"" + stream.FileName() + "\": " + std::to_string(text.size()) +
                      " of " + std::to_string(size) + " bytes arrived");
  }
  return text;
}

}  // namespace geodex::tools
