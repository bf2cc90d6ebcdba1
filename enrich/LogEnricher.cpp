#include "enrich/LogEnricher.h"

#include <array>
#include <cstring>

#include "stream/BulkLookup.h"

namespace geodex::tools {
namespace {

constexpr uint8_t kDigit = 1;
constexpr uint8_t kHex = 2;
constexpr uint8_t kColon = 4;
constexpr uint8_t kDot = 8;

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int c = '0'; c <= '9'; ++c) classes[static_cast<std::size_t>(c)] = kDigit | kHex;
  for (int c = 'a'; c <= 'f'; ++c) classes[static_cast<std::size_t>(c)] = kHex;
  for (int c = 'A'; c <= 'F'; ++c) classes[static_cast<std::size_t>(c)] = kHex;
  classes[':'] = kColon;
  classes['.'] = kDot;
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

uint8_t ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// A dotted address at the start of text: its length, or 0.
std::size_t DottedPrefix(std::string_view text, uint32_t& address) {
  std::size_t at = 0;
  uint32_t result = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (at == text.size() || text[at] != '.') return 0;
      ++at;
    }
    unsigned value = 0;
    std::size_t digits = 0;
    while (at < text.size() && digits < 4 && (ClassOf(text[at]) & kDigit) != 0) {
      value = value * 10 + static_cast<unsigned>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return 0;
    result = result << 8 | value;
  }
  address = result;
  return at;
}

}  // namespace

TLogEnricher::TLogEnricher(const Database& db, TEnrichOptions options, TWrite write)
    : FDb(db), FOptions(options), FWrite(std::move(write)) {
  FIn.resize(kEnrichBufferBytes);
  FOut.reserve(kEnrichBufferBytes + kEnrichBufferBytes / 2);
}

bool TLogEnricher::TextCode(std::string_view text, char code[2]) const {
  if (text.find(':') != std::string_view::npos) {
    Uint128 address = 0;
    Match6 match;
    if (!ParseIpv6(text, address) || !FDb.Find(address, match)) return false;
    std::memcpy(code, match.code.bytes, 2);
    return true;
  }
  uint32_t address = 0;
  Match match;
  if (ParseAddress(text, address) != TAddressParse::kOk || !FDb.Find(address, match)) {
    return false;
  }
  std::memcpy(code, match.code.bytes, 2);
  return true;
}

bool TLogEnricher::FieldCode(std::string_view line, char code[2]) const {
  std::size_t at = 0;
  std::string_view field;
  if (FOptions.delimiter == 0) {
    for (int n = 1;; ++n) {
      while (at < line.size() && IsBlank(line[at])) ++at;
      if (at == line.size()) return false;
      std::size_t end = at;
      while (end < line.size() && !IsBlank(line[end])) ++end;
      if (n == FOptions.field) {
        field = line.substr(at, end - at);
        break;
      }
      at = end;
    }
  } else {
    for (int n = 1; n < FOptions.field; ++n) {
      const std::size_t next = line.find(FOptions.delimiter, at);
      if (next == std::string_view::npos) return false;
      at = next + 1;
    }
    field = line.substr(at, line.find(FOptions.delimiter, at) - at);
  }
  while (!field.empty() && IsBlank(field.front())) field.remove_prefix(1);
  while (!field.empty() && IsBlank(field.back())) field.remove_suffix(1);
  if (field.size() >= 2 && ((field.front() == '"' && field.back() == '"') ||
                            (field.front() == '[' && field.back() == ']'))) {
    field = field.substr(1, field.size() - 2);
  }
  return TextCode(field, code);
}

bool TLogEnricher::ScanCode(std::string_view line, char code[2]) const {
  const std::size_t size = line.size();
  std::size_t at = 0;
  while (at < size) {
    if ((ClassOf(line[at]) & (kHex | kColon)) == 0) {
      ++at;
      continue;
    }
    // A run starts here: it ends at the first byte that no address holds.
    std::size_t end = at;
    uint8_t seen = 0;
    while (end < size) {
      const uint8_t c = ClassOf(line[end]);
      if (c == 0) break;
      seen |= c;
      ++end;
    }
    const std::string_view run = line.substr(at, end - at);
    if ((seen & kColon) != 0) {
      std::string_view text = run;
      while (!text.empty() && text.back() == '.') text.remove_suffix(1);
      Uint128 address = 0;
      Match6 match;
      if (ParseIpv6(text, address) && FDb.Find(address, match)) {
        std::memcpy(code, match.code.bytes, 2);
        return true;
      }
    }
    if ((seen & kDot) != 0 && (ClassOf(run[0]) & kDigit) != 0) {
      uint32_t address = 0;
      const std::size_t length = DottedPrefix(run, address);
      const bool ends = length != 0 && (length == run.size() || run[length] == ':' ||
                                        (run[length] == '.' && length + 1 == run.size()));
      Match match;
      if (ends && FDb.Find(address, match)) {
        std::memcpy(code, match.code.bytes, 2);
        return true;
      }
    }
    at = end;
  }
  return false;
}

bool TLogEnricher::Code(std::string_view line, char code[2]) const {
  return FOptions.field > 0 ? FieldCode(line, code) : ScanCode(line, code);
}

void TLogEnricher::Line(std::string_view line) {
  ++FLines;
  const bool carriageReturn = !line.empty() && line.back() == '\r';
  if (carriageReturn) line.remove_suffix(1);
  char code[2];
  if (!Code(line, code)) {
    code[0] = code[1] = '-';
    ++FUnusable;
  }
  FOut.append(line);
  FOut += FOptions.delimiter == 0 ? ' ' : FOptions.delimiter;
  FOut.append(code, 2);
  if (carriageReturn) FOut += '\r';
  FOut += '\n';
}

void TLogEnricher::EndLongLine(std::string_view rest) {
  ++FLines;
  ++FUnusable;
  FOut.append(rest);
  FOut += FOptions.delimiter == 0 ? ' ' : FOptions.delimiter;
  FOut.append("--\n");
}

void TLogEnricher::FlushIfFull() {
  if (FOut.size() >= kEnrichBufferBytes) {
    FWrite(FOut);
    FOut.clear();
  }
}

void TLogEnricher::Run(const TRead& read) {
  std::size_t held = 0;  // bytes of an unfinished line at the start of FIn
  bool passing = false;  // inside a line longer than the buffer, already partly written
  for (;;) {
    const std::size_t got = read(std::span<char>(FIn.data() + held, FIn.size() - held));
    const std::size_t filled = held + got;
    const std::string_view bytes(FIn.data(), filled);
    std::size_t start = 0;
    if (got == 0) {
      if (passing) {
        EndLongLine(bytes);
      } else if (filled > 0) {
        Line(bytes);
      }
      break;
    }
    for (;;) {
      const void* found = std::memchr(bytes.data() + start, '\n', filled - start);
      if (found == nullptr) break;
      const std::size_t end =
          static_cast<std::size_t>(static_cast<const char*>(found) - bytes.data());
      if (passing) {
        EndLongLine(bytes.substr(start, end - start));
        passing = false;
      } else {
        Line(bytes.substr(start, end - start));
      }
      start = end + 1;
      FlushIfFull();
    }
    held = filled - start;
    if (held == FIn.size()) {
      // A line longer than the buffer: written as it is so far, ended when its end comes.
      FOut.append(bytes);
      passing = true;
      held = 0;
    } else if (start != 0 && held != 0) {
      std::memmove(FIn.data(), FIn.data() + start, held);
    }
    FlushIfFull();
  }
  if (!FOut.empty()) FWrite(FOut);
  FOut.clear();
}

}  // namespace geodex::tools
