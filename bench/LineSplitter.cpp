// geodex-line-splitter: the floor of "geodex lookup" on a stream, for scripts/lookup-speed.py.
// It does what the command does around its lookups and nothing else: standard input read in
// 128 KiB blocks, cut at line feeds, and each line written back with a tab, a two-byte code
// and a line feed, in blocks of the same size. No address is parsed or looked up.
//
//   geodex-line-splitter < addresses > answers
//   geodex-line-splitter --generate COUNT SEED    COUNT random dotted addresses, one a line
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kBlock = 1 << 17;

void WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t done = ::write(1, data, size);
    if (done <= 0) std::exit(1);
    data += done;
    size -= static_cast<std::size_t>(done);
  }
}

int Generate(long long count, unsigned seed) {
  std::mt19937 random(seed);
  std::string out;
  for (long long i = 0; i < count; ++i) {
    const uint32_t address = static_cast<uint32_t>(random());
    char line[20];
    const int length = std::snprintf(line, sizeof line, "%u.%u.%u.%u\n", address >> 24,
                                     address >> 16 & 0xffu, address >> 8 & 0xffu, address & 0xffu);
    out.append(line, static_cast<std::size_t>(length));
    if (out.size() >= kBlock) {
      WriteAll(out.data(), out.size());
      out.clear();
    }
  }
  WriteAll(out.data(), out.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--generate") == 0) {
    return Generate(std::atoll(argv[2]), static_cast<unsigned>(std::atoll(argv[3])));
  }
  std::vector<char> in(kBlock + 4096);
  std::vector<char> out(2 * kBlock + 4096 * 2);
  std::size_t kept = 0;  // the unfinished line at the start of in
  for (;;) {
    const ssize_t got = ::read(0, in.data() + kept, kBlock);
    if (got < 0) return 1;
    const std::size_t size = kept + static_cast<std::size_t>(got);
    const char* at = in.data();
    const char* const end = at + size;
    char* write = out.data();
    for (;;) {
      const auto* feed =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      if (feed == nullptr) break;
      const auto length = static_cast<std::size_t>(feed - at);
      std::memcpy(write, at, length);
      std::memcpy(write + length, "\t--\n", 4);
      write += length + 4;
      at = feed + 1;
    }
    if (got == 0 && at < end) {  // the last line, without a line feed
      const auto length = static_cast<std::size_t>(end - at);
      std::memcpy(write, at, length);
      std::memcpy(write + length, "\t--\n", 4);
      write += length + 4;
      at = end;
    }
    WriteAll(out.data(), static_cast<std::size_t>(write - out.data()));
    kept = static_cast<std::size_t>(end - at);
    std::memmove(in.data(), at, kept);
    if (got == 0) return 0;
    if (kept > 4096) return 2;  // not an address a line
  }
}
