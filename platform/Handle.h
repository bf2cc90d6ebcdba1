// Raw reads and writes on an open handle (standard input, output, error), for tools that
// stream bulk data. Both retry when a signal interrupts them. They report the system's error
// number instead of raising, so that the caller can tell a closed pipe from a full disk and
// name the stream in its own message.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace geodex {

// Reads up to buffer.size() bytes into buffer; got is 0 at the end of input. Returns 0, or
// the error number of a failed read.
int ReadHandle(int handle, std::span<char> buffer, std::size_t& got) noexcept;
// Writes all of bytes. Returns 0, or the error number of the write that failed (ENOSPC when
// the device took nothing).
int WriteHandle(int handle, std::string_view bytes) noexcept;
// When handle is a pipe, asks for it to hold up to bytes (Linux; others keep their size), so
// that a fast writer runs ahead and each read takes a large block rather than the 64 KiB a pipe
// holds by default. Changes nothing for any other handle, or when the system refuses.
void WidenPipe(int handle, std::size_t bytes) noexcept;
// Whether an error number says that the reader of a pipe or socket has gone.
bool IsClosedPipe(int errorNumber) noexcept;

}  // namespace geodex
