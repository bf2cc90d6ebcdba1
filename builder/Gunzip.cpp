/*
 * Inflates straight into the caller's buffer, drawing compressed input through a callback in
 * pieces of up to 64 KiB. The zlib stream, the unread input and the end flags live in TState
 * between calls, so a Read can stop anywhere and the next one goes on from there.
 */
#include "builder/Gunzip.h"

#include <zlib.h>

#include <cstring>

#include "builder/SourceError.h"

namespace geodex::tools {

struct TGunzip::TState {
  z_stream stream{};
  std::string input = std::string(1 << 16, '\0');
  bool inputEnded = false;
  bool memberEnded = false;  // between members: more input starts another, or the stream ends
  bool finished = false;
};

TGunzip::TGunzip(TRead read, std::string_view head, std::string sourceName)
    : FRead(std::move(read)),
      FSourceName(std::move(sourceName)),
      FState(std::make_unique<TState>()) {
  // 16 + MAX_WBITS: a gzip header and trailer around the deflate data.
  if (inflateInit2(&FState->stream, 16 + MAX_WBITS) != Z_OK) throw EOutOfMemory();
  // The head is taken as the first input, so its bytes are not lost. It must fit the 64 KiB input
  // buffer.
  std::memcpy(FState->input.data(), head.data(), head.size());
  FState->stream.next_in = reinterpret_cast<Bytef*>(FState->input.data());
  FState->stream.avail_in = static_cast<uInt>(head.size());
}

TGunzip::~TGunzip() { inflateEnd(&FState->stream); }

void TGunzip::Fail(const std::string& problem) const {
  throw ESourceError(FSourceName + ": " + problem);
}

int32_t TGunzip::Read(char* buffer, int32_t count) {
  TState& state = *FState;
  z_stream& stream = state.stream;
  stream.next_out = reinterpret_cast<Bytef*>(buffer);
  stream.avail_out = static_cast<uInt>(count);
  while (stream.avail_out > 0 && !state.finished) {
    // Refills only when all input is used up, since new bytes overwrite the buffer from its start.
    if (stream.avail_in == 0 && !state.inputEnded) {
      const int32_t got = FRead(state.input.data(), static_cast<int32_t>(state.input.size()));
      state.inputEnded = got == 0;
      stream.next_in = reinterpret_cast<Bytef*>(state.input.data());
      stream.avail_in = static_cast<uInt>(got);
    }
    // Decided after the refill: only then is it known whether another member follows. The reset
    // keeps the unread input, where the next member's header begins.
    if (state.memberEnded) {
      if (stream.avail_in == 0) {
        state.finished = true;
        break;
      }
      if (inflateReset(&stream) != Z_OK) Fail("the gzip stream cannot be restarted");
      state.memberEnded = false;
    }
    const int result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      // Z_BUF_ERROR alone means only that inflate could make no progress; it is fatal once no more
      // input can come.
      state.memberEnded = true;
    } else if (result == Z_BUF_ERROR && stream.avail_in == 0 && state.inputEnded) {
      Fail("the gzip stream ends early");
    } else if (result == Z_MEM_ERROR) {
      throw EOutOfMemory();
    } else if (result != Z_OK && result != Z_BUF_ERROR) {
      Fail(std::string("not a valid gzip stream (") +
           (stream.msg != nullptr ? stream.msg : "zlib error " + std::to_string(result)) + ")");
    }
  }
  return count - static_cast<int32_t>(stream.avail_out);
}

}  // namespace geodex::tools
