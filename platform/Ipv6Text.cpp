#include "platform/Ipv6Text.h"

#include <arpa/inet.h>

#include <cstring>

namespace geodex {

bool ParseIpv6Text(std::string_view text, TIpv6Bytes& address) {
  // inet_pton wants a C string: a longer text is no address, and an inner NUL must not end it.
  char copy[INET6_ADDRSTRLEN];
  if (text.size() >= sizeof copy || text.find('\0') != std::string_view::npos) return false;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  unsigned char bytes[16];
  if (::inet_pton(AF_INET6, copy, bytes) != 1) return false;
  std::memcpy(address.data(), bytes, sizeof bytes);
  return true;
}

std::string FormatIpv6Text(const TIpv6Bytes& address) {
  char text[INET6_ADDRSTRLEN];
  if (::inet_ntop(AF_INET6, address.data(), text, sizeof text) == nullptr) return {};
  return text;
}

}  // namespace geodex
