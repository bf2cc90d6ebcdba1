// The reader on any file bytes, in dynamic mode, in preload mode, and with Preload between
// lookups, with lookups of addresses the fuzzer picks. Nothing may crash or trip a
// sanitizer; every answer is two bytes that a record of the file holds (FileOracle.h); every
// error is of the system's kinds, and a database error names the file; the modes agree on
// files that give both the same blocks; no run leaves the file locked.
//
// Input: the file's bytes and the addresses, laid out as support/ReaderFuzzInput.h says; the
// first address also goes in cut to 3 bytes and grown to 5, and chooses an offset and a
// length for a direct GetBlock.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/FuzzCheck.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "platform/FileStream.h"
#include "reliability/FileOracle.h"
#include "support/MemEnv.h"
#include "support/ReaderFuzzInput.h"

namespace {

using geodex::fuzzing::Fail;

enum class Mode { kDynamic, kPreload, kPreloadHalfway };

// Each input is a file in memory: no disk traffic per run.
geodex::testing::TMemEnv gEnv;

const std::string& FilePath() {
  static const std::string path = "/fuzz/geodex.dat";
  return path;
}

// "" when step returned, else "<kind>: <message>" after checking the error's kind.
template <class F>
std::string Run(F&& step, bool openErrorAllowed) {
  try {
    step();
    return "";
  } catch (const geodex::Exception& error) {
    const std::string_view kind = error.ClassName();
    const std::string text = std::string(kind) + ": " + error.Message();
    if (kind == "EGeodexError" || (openErrorAllowed && kind == "EFOpenError")) {
      if (error.Message().find(FilePath()) == std::string::npos) Fail("unnamed file: " + text);
    } else if (!(kind == "Exception" && error.Message() == "Binary find failure")) {
      Fail("unexpected error " + text);
    }
    return text;
  } catch (...) {
    Fail("an error outside the system's kinds");
  }
}

std::vector<std::string> Pass(Mode mode, const std::vector<std::string>& keys,
                              const geodex::testing::TFileOracle& oracle,
                              std::string& createError) {
  std::vector<std::string> outcomes;
  std::unique_ptr<geodex::TGeodex> db;
  createError = Run([&] { db = geodex::TGeodex::Create(FilePath(), gEnv); }, true);
  if (db == nullptr) {
    if (createError.rfind("EGeodexError", 0) == 0 && oracle.HeaderFits())
      Fail("sound header refused");
    return outcomes;
  }
  if (!oracle.HeaderFits()) Fail("Create accepted a header that does not fit the file");
  if (mode == Mode::kPreload) Run([&] { db->Preload(); }, false);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (mode == Mode::kPreloadHalfway && i == keys.size() / 2) Run([&] { db->Preload(); }, false);
    std::string answer;
    const std::string error = Run([&] { answer = db->LookupBin(keys[i]).ToStdString(); }, false);
    if (error.empty()) {
      if (!oracle.MayAnswer(answer))
        Fail("answer '" + answer + "' is no record's code in the file");
      outcomes.push_back(answer);
    } else {
      outcomes.push_back("!" + error);
    }
  }
  db.reset();
  try {
    geodex::TFileStream stream(FilePath(), gEnv);
  } catch (const geodex::Exception&) {
    Fail("the file was left locked");
  }
  return outcomes;
}

// GetBlock asked directly, in dynamic mode, for a block the index need not name: exactly the
// length + 6 bytes the file holds there, the same bytes again from the cache whatever length
// is asked next, or EGeodexError with nothing cached.
void DirectBlock(std::string_view file, const geodex::testing::TFileOracle& oracle,
                 std::string_view choice) {
  if (!oracle.HeaderFits() || choice.size() < 4) return;
  const auto* c = reinterpret_cast<const unsigned char*>(choice.data());
  const int64_t span = static_cast<int64_t>(file.size()) + 16;
  const auto offset = static_cast<int32_t>(static_cast<int64_t>(c[0] | c[1] << 8) % span - 8);
  const auto length = static_cast<int32_t>(static_cast<int64_t>(c[2] | c[3] << 8) % span - 8);
  std::unique_ptr<geodex::TGeodex> db;
  Run([&] { db = geodex::TGeodex::Create(FilePath(), gEnv); }, true);
  if (db == nullptr) Fail("a sound header refused");
  const int64_t from = oracle.DataStart() + offset;
  const bool inside =
      offset >= 0 && length >= 0 && from + length + 6 <= static_cast<int64_t>(file.size());
  std::string block;
  const std::string error = Run([&] { block = db->GetBlock(offset, length).ToStdString(); }, false);
  if (!inside) {
    if (error.rfind("EGeodexError", 0) != 0)
      Fail("GetBlock outside the file did not fail: " + error);
    if (db->CachedBlockCount() != 0) Fail("a failed GetBlock cached something");
    return;
  }
  if (!error.empty()) Fail("GetBlock inside the file failed: " + error);
  if (block != file.substr(static_cast<std::size_t>(from), static_cast<std::size_t>(length) + 6)) {
    Fail("GetBlock gave bytes other than the file's");
  }
  if (db->GetBlock(offset, length + 6).ToStdString() != block) Fail("the cached block changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const geodex::testing::TReaderFuzzInput decoded = geodex::testing::DecodeReaderFuzzInput(input);
  std::vector<std::string> keys = {std::string(4, '\0'), std::string(4, '\xff')};
  keys.insert(keys.end(), decoded.keys.begin(), decoded.keys.end());
  // LookupBin takes keys of any length; the system only makes 4-byte ones.
  if (!decoded.keys.empty()) {
    keys.push_back(decoded.keys.front().substr(0, 3));
    keys.push_back(decoded.keys.front() + "\x01");
  }
  const std::string_view file = decoded.file;
  gEnv.PutFile(FilePath(), std::string(file));
  const geodex::testing::TFileOracle oracle(file);

  std::string dynamicCreate, preloadCreate, halfwayCreate;
  const auto dynamic = Pass(Mode::kDynamic, keys, oracle, dynamicCreate);
  const auto preload = Pass(Mode::kPreload, keys, oracle, preloadCreate);
  Pass(Mode::kPreloadHalfway, keys, oracle, halfwayCreate);
  if (keys.size() > 2) DirectBlock(file, oracle, keys[2]);
  if (dynamicCreate != preloadCreate) Fail("Create differs between two runs");
  if (oracle.ModesAgree() && dynamic != preload)
    Fail("the modes differ on a file that gives both the same blocks");
  return 0;
}
