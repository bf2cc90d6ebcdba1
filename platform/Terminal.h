// Whether a console handle is an interactive terminal, so that tools show progress there
// and keep pipes and log files free of it.
#pragma once

namespace geodex {

constexpr int kStdInHandle = 0;
constexpr int kStdOutHandle = 1;
constexpr int kStdErrHandle = 2;

bool IsTerminal(int handle) noexcept;

}  // namespace geodex
