// A database file's bytes for the readers that check them all (Database, geodex verify,
// geodex info). The header is checked against the file's size (rules 1 and 2), then a
// format 2 file's extension header where the header's sizes end (rules 7, 8), and only a file
// whose headers declare every byte it holds is read whole. A file whose headers do not fit it
// is refused after a few small reads, whatever its size, with the rule the whole check would
// report first (its IPv4 sections are read and checked then, since their rules come first); a
// file read whole is for the caller to check (CheckFormat).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "geodex/FormatCheck.h"
#include "platform/Env.h"

namespace geodex::format {

struct TDatabaseBytes {
  std::string bytes;  // the whole file; when refused, the part read before the refusal
  std::optional<TFormatViolation> refused;
  int64_t fileSize = 0;
};

// EGeodexError "Invalid database file "<name>": offset <n>: rule <r>: <what>".
[[noreturn]] void RaiseInvalidDatabase(std::string_view name, const TFormatViolation& violation);

// Adds to refusal, a violation of the whole file's bytes, what other kind of file they are
// when they say so (an MMDB file, a gzip file, a source table), as ReadDatabaseFile does.
void NameOtherKind(std::string_view file, TFormatViolation& refusal);

// Raises EFOpenError when the file cannot be opened, EGeodexError when a read falls short or
// the size cannot be told, EOutOfMemory.
TDatabaseBytes ReadDatabaseFile(std::string_view fileName, TEnv& env, TShareMode share);

}  // namespace geodex::format
