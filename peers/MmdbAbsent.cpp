// Stands in for MmdbReader.cpp where libmaxminddb is not installed.
#include "peers/MmdbReader.h"

namespace geodex::peers {

// The unique_ptr member needs a complete type where the constructor and destructor are compiled;
// an empty one is enough.
struct TMmdbReader::TState {};

bool TMmdbReader::Available() { return false; }

std::unique_ptr<TMmdbReader> TMmdbReader::Open(const std::string&, std::string& whyNot) {
  whyNot = "built without libmaxminddb (install libmaxminddb-dev)";
  return nullptr;
}

TMmdbReader::TMmdbReader(std::unique_ptr<TState> state) : FState(std::move(state)) {}
TMmdbReader::~TMmdbReader() = default;
// Open never creates a reader, so this and LookupText only satisfy the linker.
bool TMmdbReader::LookupAddress(uint32_t, char*) { return false; }
bool TMmdbReader::LookupText(const char*, char*) { return false; }

}  // namespace geodex::peers
