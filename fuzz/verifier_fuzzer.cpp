// The builder's verifier on any file bytes, checked against the reader: the verifier must not
// crash on any input, and a file it passes keeps every rule of the format, so the reader must
// open it, preload it, and answer every address in both modes exactly as the data section's
// records say (the greatest start address not above the address), with "Binary find failure"
// only below the first record or for an empty index.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "builder/Verifier.h"
#include "fuzz/FuzzCheck.h"
#include "geodex/DatabaseFormat.h"
#include "geodex/Exceptions.h"
#include "geodex/Geodex.h"
#include "platform/FileStream.h"
#include "support/MemEnv.h"

namespace {

using geodex::fuzzing::Fail;
namespace format = geodex::format;

// Each input is a file in memory: no disk traffic per run.
geodex::testing::TMemEnv gEnv;

const std::string& FilePath() {
  static const std::string path = "/fuzz/geodex.dat";
  return path;
}

// What a rule-abiding file answers: "!" for no range, else the code.
std::string Expected(std::string_view file, uint32_t address) {
  const int32_t indexSize = format::ReadInt32(file.data() + format::kIndexSizeOffset);
  const int32_t dataSize = format::ReadInt32(file.data() + format::kDataSizeOffset);
  if (indexSize == 0) return "!";
  const char* data = file.data() + format::kHeaderSize + indexSize;
  std::string answer = "!";
  for (int32_t at = 0; at + format::kRecordSize <= dataSize; at += format::kRecordSize) {
    if (format::ReadAddress(data + at) > address) break;
    answer.assign(data + at + format::kRecordCodeOffset, format::kCodeSize);
  }
  return answer;
}

std::string Answer(geodex::TGeodex& db, uint32_t address) {
  char key[4];
  format::WriteAddress(key, address);
  try {
    return db.LookupBin(std::string_view(key, 4)).ToStdString();
  } catch (const geodex::Exception& error) {
    if (error.Message() != "Binary find failure") Fail("a verified file raised " + error.Message());
    return "!";
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const geodex::tools::TVerifyResult verdict = geodex::tools::VerifyDatabase(file, nullptr);
  if (!verdict.ok) {
    // The format's rules are numbered 1 to 14 (DatabaseFormat.h).
    if (verdict.rule < 1 || verdict.rule > 14 || verdict.message.empty())
      Fail("a verdict without its rule");
    return 0;
  }
  gEnv.PutFile(FilePath(), std::string(file));

  // Every record's start, the address before it, and the ends of the space.
  std::vector<uint32_t> addresses = {0, 0xffffffffu};
  const int32_t indexSize = format::ReadInt32(file.data() + format::kIndexSizeOffset);
  const int32_t dataSize = format::ReadInt32(file.data() + format::kDataSizeOffset);
  const char* records = file.data() + format::kHeaderSize + indexSize;
  for (int32_t at = 0; at + format::kRecordSize <= dataSize; at += format::kRecordSize) {
    const uint32_t start = format::ReadAddress(records + at);
    addresses.push_back(start);
    addresses.push_back(start - 1);
    addresses.push_back(start + 1);
  }
  try {
    auto dynamic = geodex::TGeodex::Create(FilePath(), gEnv);
    for (uint32_t address : addresses) {
      if (Answer(*dynamic, address) != Expected(file, address))
        Fail("dynamic mode answers unlike the records");
    }
    dynamic.reset();
    auto preloaded = geodex::TGeodex::Create(FilePath(), gEnv);
    preloaded->Preload();
    for (uint32_t address : addresses) {
      if (Answer(*preloaded, address) != Expected(file, address))
        Fail("preload mode answers unlike the records");
    }
  } catch (const geodex::Exception& error) {
    Fail("the reader refused a verified file: " + error.Message());
  }
  return 0;
}
