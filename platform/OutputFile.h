// TOutputFile: a new file written from the start, for tools that produce files. Together
// with RenameFile and SyncFolder it lets a writer replace a file atomically: write a
// temporary file beside the target, sync it, rename it over the target, sync the folder.
//
// Every failure raises: EFOpenError "Cannot create file "<path>". <reason>" when the file
// cannot be made, EInOutError "Cannot <operation> "<path>". <reason>" for a failed write,
// sync, rename or removal. The write, sync and rename sites can be made to fail from tests
// (Faults.h: kWrite, kSync, kRename).
#pragma once

#include <string>
#include <string_view>

namespace geodex {

class TOutputFile {
 public:
  // Creates a file of a name not yet taken, pathPrefix followed by six random characters,
  // readable by everyone and writable by the owner.
  static TOutputFile CreateUnique(std::string_view pathPrefix);
  TOutputFile(TOutputFile&& other) noexcept;
  TOutputFile(const TOutputFile&) = delete;
  TOutputFile& operator=(const TOutputFile&) = delete;
  TOutputFile& operator=(TOutputFile&&) = delete;
  // Closes the file if still open; the file itself stays on disk.
  ~TOutputFile();

  // Writes all of bytes at the end of what was written so far.
  void Write(std::string_view bytes);
  // Makes the contents durable (fsync).
  void Sync();
  void Close();
  const std::string& FileName() const noexcept { return FFileName; }

 private:
  TOutputFile(std::string fileName, int handle) : FFileName(std::move(fileName)), FHandle(handle) {}

  std::string FFileName;  // absolute
  int FHandle = -1;
};

// Renames from over to in one step: to names either its old file or from's, never neither.
void RenameFile(std::string_view from, std::string_view to);
// Makes the folder's entries (a rename into it) durable.
void SyncFolder(std::string_view folder);
// Removes a file; false when it could not be removed (it may not exist).
bool RemoveFile(std::string_view fileName) noexcept;

}  // namespace geodex
