// EStreamError: one of the tool's standard streams failed. Standard input could not be read,
// or standard output or error could not be written. It ends the command at once with its own
// exit status (Commands.h); closed() tells that the reader of the stream went away (a closed
// pipe, as under "geodex lookup ... | head"), which ends the command without a message.
#pragma once

#include <string>
#include <string_view>

#include "geodex/Exceptions.h"

namespace geodex::tools {

class EStreamError : public Exception {
 public:
  // message names the stream and the reason: "standard output: No space left on device".
  EStreamError(std::string message, bool closed) : Exception(std::move(message)), FClosed(closed) {}
  std::string_view ClassName() const noexcept override { return "EStreamError"; }
  bool Closed() const noexcept { return FClosed; }

 private:
  bool FClosed;
};

}  // namespace geodex::tools
