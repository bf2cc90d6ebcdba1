/*
 * Asks isatty about the handle; an invalid handle counts as no terminal.
 */
#include "platform/Terminal.h"

#include <unistd.h>

namespace geodex {

bool IsTerminal(int handle) noexcept { return ::isatty(handle) == 1; }

}  // namespace geodex
