// TGunzip: the bytes of a gzip stream (RFC 1952), inflated with zlib as they are read from an
// input, so that a downloaded ".csv.gz" is read as it is and memory stays flat whatever its
// size. Several gzip members back to back (as "cat a.gz b.gz" gives) read as one stream.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace geodex::tools {

inline bool HasGzipMagic(std::string_view head) {
  return head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b';
}

class TGunzip {
 public:
  // Up to count bytes of the compressed stream; fewer only at its end.
  using TRead = std::function<int32_t(char* buffer, int32_t count)>;

  // head: the first bytes of the stream, already read to look for the magic.
  TGunzip(TRead read, std::string_view head, std::string sourceName);
  TGunzip(const TGunzip&) = delete;
  TGunzip& operator=(const TGunzip&) = delete;
  ~TGunzip();

  // Up to count inflated bytes; 0 at the end of the last member. Raises ESourceError
  // "<source>: ..." when the stream is corrupt, is followed by bytes that are no gzip member,
  // or ends inside a member.
  int32_t Read(char* buffer, int32_t count);

 private:
  struct TState;
  [[noreturn]] void Fail(const std::string& problem) const;

  TRead FRead;
  std::string FSourceName;
  std::unique_ptr<TState> FState;
};

}  // namespace geodex::tools
