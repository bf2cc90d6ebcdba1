// Replacing a file so that it is never half-written or missing, and so that a reader that
// has the old file open keeps reading the old bytes.
//
// The target must be a regular file, a symbolic link to one, or nothing yet; anything else
// (a device, a named pipe, a folder, a link to nothing or to a folder) is refused with
// EInOutError and left alone. A link is followed: the file it names is replaced, in its own
// folder, and the link stays. A replaced file keeps its permission bits; a new one gets what
// the umask gives a new file.
//
// The bytes go to a new temporary file "<target>.tmp-XXXXXX" in the target's folder, held
// (locked) while it is written; the file is synced, read back and compared with what was
// meant, handed to check, and only then renamed over the target, after which the folder is
// synced. When any step before the rename fails (a write, the sync, the comparison, check,
// the rename itself), the temporary file is removed, the target is left as it was, and the
// error goes on to the caller. SIGTERM, SIGINT and SIGHUP remove it too. Temporaries of the
// same target that no running writer holds (left by a killed one) are removed first.
//
// Names go to the system as given, so links and ".." are resolved by the kernel; messages
// show the absolute path.
#pragma once

#include <functional>
#include <string_view>

#include "platform/Env.h"

namespace geodex::tools {

// check receives the bytes read back from the temporary file and raises to stop the
// replacement; it may be empty.
void ReplaceFile(std::string_view fileName, std::string_view bytes,
                 const std::function<void(std::string_view written)>& check,
                 TEnv& env = TEnv::Default());

}  // namespace geodex::tools
