#include "tools/AtomicFile.h"

#include <filesystem>
#include <string>

#include "platform/Exceptions.h"
#include "platform/FileStream.h"
#include "platform/OutputFile.h"
#include "tools/WholeFile.h"

namespace geodex::tools {

void ReplaceFile(std::string_view fileName, std::string_view bytes,
                 const std::function<void(std::string_view written)>& check) {
  const std::string target = ExpandFileName(fileName);
  TOutputFile temporary = TOutputFile::CreateUnique(target + ".tmp-");
  try {
    temporary.Write(bytes);
    temporary.Sync();
    temporary.Close();
    const std::string written = ReadWholeFile(temporary.FileName());
    if (written != bytes) {
      throw EInOutError("\"" + temporary.FileName() + "\" does not read back as written");
    }
    if (check) check(written);
    RenameFile(temporary.FileName(), target);
  } catch (...) {
    RemoveFile(temporary.FileName());
    throw;
  }
  try {
    SyncFolder(std::filesystem::path(target).parent_path().string());
  } catch (const Exception& error) {
    // The new file is in place by now; say so rather than claim the old one stayed.
    throw EInOutError("\"" + target +
                      "\" was replaced, but its folder could not be synced: " + error.Message());
  }
}

}  // namespace geodex::tools
