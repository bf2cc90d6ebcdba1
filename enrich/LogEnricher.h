// TLogEnricher: appends to each line of a log the code of the address it holds, the engine
// of "geodex enrich".
//
// The address is either a field of the line (field N, counted from 1, split at the delimiter
// byte, or at runs of spaces and tabs with leading ones passed over) or, without a field, the
// first address found in the line that a range holds (AddressScan.h). A field is trimmed of
// its padding of spaces and tabs (TrimPadding), then of a pair of surrounding double quotes or
// square brackets, and must be an address of the grammar as a whole (AddressGrammar.h).
//
// Each line is written as it came, then the delimiter (a space for the default), then the
// code, before the line's carriage return when it has one; a line whose address is missing,
// is not one, or lies in no range gets "--" and is counted. The last line gets a line feed
// when it lacks one. A line longer than the buffer (kEnrichBufferBytes) is passed through in
// pieces and gets "--": memory stays flat however long lines are.
//
// Input is read kEnrichBufferBytes at a time and output written in pieces of about that
// size; a line costs no allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "geodex/AddressGrammar.h"
#include "geodex/Database.h"

namespace geodex::tools {

inline constexpr std::size_t kEnrichBufferBytes = 1 << 20;

struct TEnrichOptions {
  int field = 0;       // 0: the first address found in the line
  char delimiter = 0;  // 0: runs of spaces and tabs
};

class TLogEnricher {
 public:
  using TRead = std::function<std::size_t(std::span<char> buffer)>;
  using TWrite = std::function<void(std::string_view)>;

  TLogEnricher(const Database& db, TEnrichOptions options, TWrite write);

  // Every line read (read returns 0 at the end of input); the output of each input ends
  // with its last line, so inputs can follow one another.
  void Run(const TRead& read);

  int64_t Lines() const noexcept { return FLines; }
  int64_t Unusable() const noexcept { return FUnusable; }  // lines given "--"

 private:
  void Line(std::string_view line);
  bool Code(std::string_view line, char code[2]) const;
  bool FieldCode(std::string_view line, char code[2]) const;
  bool ScanCode(std::string_view line, char code[2]) const;
  bool TextCode(std::string_view text, char code[2]) const;
  bool AddressCode(const TParsedAddress& address, char code[2]) const;
  // The rest of a line longer than the buffer, whose start is already written.
  void EndLongLine(std::string_view rest);
  void FlushIfFull();

  const Database& FDb;
  TEnrichOptions FOptions;
  TWrite FWrite;
  std::string FIn;
  std::string FOut;
  int64_t FLines = 0;
  int64_t FUnusable = 0;
};

}  // namespace geodex::tools
