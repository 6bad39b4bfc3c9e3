// What the console accepts in the address and link fields of shards and of the appliance: the bridges
// and packages are built from these, so a value they cannot use is refused when it is entered.
#pragma once

#include <string_view>

namespace corvith::FieldChecks {

// An IPv4 or IPv6 address, or a DNS host name (letters, digits and hyphens in dot-separated labels of
// at most 63 characters, 253 in all, the last label not all digits). No port, path or blank.
bool IsHostOrIp(std::string_view host);

// An absolute http:// or https:// address with a host and no blank or control character.
bool IsWebAddress(std::string_view address);

}  // namespace corvith::FieldChecks
