/*
 * Turns a semicolon-separated setting into the addresses to listen on. One pass parses and
 * collects the entries; a second settles V6Only, which depends on the whole list and so has to
 * wait until the first is done.
 */
#include "common/BindAddresses.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "common/Text.h"

namespace corvith {

std::vector<BindAddress> ParseBindAddresses(std::string_view text, std::string_view setting) {
  std::vector<BindAddress> addresses;
  for (std::string_view rest = text;;) {
    const auto semicolon = rest.find(';');
    std::string_view entry = Text::Trim(rest.substr(0, semicolon));
    if (!entry.empty()) {
      // A bare "[]" keeps its brackets, so make_address refuses it and the message quotes it as
      // written.
      const std::string literal(entry.size() > 2 && entry.front() == '[' && entry.back() == ']'
                                    ? entry.substr(1, entry.size() - 2)
                                    : entry);
      boost::system::error_code error;
      const auto address = boost::asio::ip::make_address(literal, error);
      if (error) {
        throw std::invalid_argument(std::string(setting) + ": '" + std::string(entry) +
                                    "' is not an IP address (give IPv4 or IPv6 addresses separated by ';', such as "
                                    "0.0.0.0;[::]).");
      }
      const bool listed = std::any_of(addresses.begin(), addresses.end(),
                                      [&](const BindAddress& known) { return known.Address == address; });
      if (!listed) addresses.push_back({address});
    }
    if (semicolon == std::string_view::npos) break;
    rest = rest.substr(semicolon + 1);
  }
  if (addresses.empty()) throw std::invalid_argument(std::string(setting) + " lists no address.");
  const bool ipv4Any = std::any_of(addresses.begin(), addresses.end(), [](const BindAddress& bind) {
    return bind.Address.is_v4() && bind.Address.to_v4().is_unspecified();
  });
  for (auto& bind : addresses) {
    if (bind.Address.is_v6() && bind.Address.to_v6().is_unspecified()) bind.V6Only = ipv4Any;
  }
  return addresses;
}

}  // namespace corvith
