// Replacing a file so that it is never half-written or missing, and so that a reader that
// has the old file open keeps reading the old bytes.
//
// The bytes go to a new temporary file in the target's folder; the file is synced, read
// back and compared with what was meant, handed to check, and only then renamed over
// the target, after which the folder is synced. When any step before the rename fails (a
// write, the sync, the comparison, check, the rename itself), the temporary file is removed,
// the target is left as it was, and the error goes on to the caller.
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
