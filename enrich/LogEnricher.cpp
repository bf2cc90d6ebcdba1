#include "enrich/LogEnricher.h"

#include <cstring>

#include "enrich/AddressScan.h"

namespace geodex::tools {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

TLogEnricher::TLogEnricher(const Database& db, TEnrichOptions options, TWrite write)
    : FDb(db), FOptions(options), FWrite(std::move(write)) {
  FIn.resize(kEnrichBufferBytes);
  FOut.reserve(kEnrichBufferBytes + kEnrichBufferBytes / 2);
}

bool TLogEnricher::TextCode(std::string_view text, char code[2]) const {
  return AddressCode(ParseAddressText(text), code);
}

bool TLogEnricher::AddressCode(const TParsedAddress& address, char code[2]) const {
  if (address.family == TAddressFamily::kIpv6) {
    Match6 match;
    if (!FDb.Find(address.ipv6, match)) return false;
    std::memcpy(code, match.code.bytes, 2);
    return true;
  }
  Match match;
  if (address.family != TAddressFamily::kIpv4 || !FDb.Find(address.ipv4, match)) return false;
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
  field = TrimPadding(field);
  if (field.size() >= 2 && ((field.front() == '"' && field.back() == '"') ||
                            (field.front() == '[' && field.back() == ']'))) {
    field = field.substr(1, field.size() - 2);
  }
  return TextCode(field, code);
}

bool TLogEnricher::ScanCode(std::string_view line, char code[2]) const {
  // The first address that a range holds: a word that merely looks like one ("cafe::" in a
  // message) does not hide the client's address after it.
  std::size_t at = 0;
  TParsedAddress address;
  while (NextAddressIn(line, at, address)) {
    if (AddressCode(address, code)) return true;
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
