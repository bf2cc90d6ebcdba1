// A database file's bytes for the readers that check them all (Database, geodex verify,
// geodex info). Each part is read only once the parts before it declare it: the header is
// checked against the file's size (rules 1 and 2), then the IPv4 sections it declares are
// read, then a format 2 file's extension header is read and checked (rules 7, 8), and only
// then the rest. A file whose headers do not fit it is refused after a few small reads,
// whatever its size, with the rule the whole check would report first; a file read whole is
// for the caller to check (CheckFormat).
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

// Raises EFOpenError when the file cannot be opened, EGeodexError when a read falls short or
// the size cannot be told, EOutOfMemory.
TDatabaseBytes ReadDatabaseFile(std::string_view fileName, TEnv& env, TShareMode share);

}  // namespace geodex::format
