// Address ranges as text: an address in its usual form and a range split into the fewest CIDR
// blocks that cover exactly it (what firewall lists and log tools take).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "geodex/Ipv6Address.h"

namespace geodex {

// first to last, both included (first <= last), as "a.b.c.d/n" or "x::y/n" blocks in
// address order (IPv6 in the canonical form of FormatIpv6).
std::vector<std::string> CidrBlocks(uint32_t first, uint32_t last);
std::vector<std::string> CidrBlocks(Uint128 first, Uint128 last);

}  // namespace geodex
