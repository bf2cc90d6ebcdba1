/*
 * Opens a MaxMind DB file through libmaxminddb and answers IPv4 lookups with the first two bytes
 * of the country code. Open fills a private state object with the library's handle and gives it to
 * the reader, whose destructor closes it. Both lookups end in one helper that copies the code out,
 * so callers hold no pointer into the mapped file.
 */
#include "peers/MmdbReader.h"

#include <arpa/inet.h>
#include <maxminddb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace geodex::peers {

struct TMmdbReader::TState {
  MMDB_s db;
};

namespace {

bool CountryCode(MMDB_lookup_result_s& result, char code[2]) {
  if (!result.found_entry) return false;
  MMDB_entry_data_s data;
  if (MMDB_get_value(&result.entry, &data, "country_code", nullptr) != MMDB_SUCCESS ||
      !data.has_data || data.type != MMDB_DATA_TYPE_UTF8_STRING || data.data_size < 2) {
    return false;
  }
  // The library's strings carry no terminator, so the copy relies on the size tested above.
  std::memcpy(code, data.utf8_string, 2);
  return true;
}

}  // namespace

bool TMmdbReader::Available() { return true; }

std::unique_ptr<TMmdbReader> TMmdbReader::Open(const std::string& path, std::string& whyNot) {
  auto state = std::make_unique<TState>();
  const int status = MMDB_open(path.c_str(), MMDB_MODE_MMAP, &state->db);
  if (status != MMDB_SUCCESS) {
    whyNot = "cannot open " + path + ": " + MMDB_strerror(status);
    // No reader exists yet, so the destructor's MMDB_close runs only for handles that opened
    // successfully.
    return nullptr;
  }
  return std::unique_ptr<TMmdbReader>(new TMmdbReader(std::move(state)));
}

TMmdbReader::TMmdbReader(std::unique_ptr<TState> state) : FState(std::move(state)) {}

TMmdbReader::~TMmdbReader() {
  if (FState) MMDB_close(&FState->db);
}

bool TMmdbReader::LookupAddress(uint32_t address, char code[2]) {
  sockaddr_in socketAddress{};
  socketAddress.sin_family = AF_INET;
  // Socket addresses are in network byte order: 0x01020304 is stored as the bytes 1, 2, 3, 4.
  socketAddress.sin_addr.s_addr = htonl(address);
  int mmdbError = MMDB_SUCCESS;
  MMDB_lookup_result_s result = MMDB_lookup_sockaddr(
      &FState->db, reinterpret_cast<const sockaddr*>(&socketAddress), &mmdbError);
  return mmdbError == MMDB_SUCCESS && CountryCode(result, code);
}

bool TMmdbReader::LookupText(const char* text, char code[2]) {
  int addressError = 0;
  int mmdbError = MMDB_SUCCESS;
  MMDB_lookup_result_s result = MMDB_lookup_string(&FState->db, text, &addressError, &mmdbError);
  return addressError == 0 && mmdbError == MMDB_SUCCESS && CountryCode(result, code);
}

}  // namespace geodex::peers
