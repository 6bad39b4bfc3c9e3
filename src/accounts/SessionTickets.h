// Session tickets: who signed in, with which role, issued and expiring when. Sealed with AES-256-GCM
// under the appliance's own key, so a browser can carry one but cannot read, alter or forge it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/JsonContract.h"
#include "common/UtcTime.h"

namespace corvith {

struct SessionTicket {
  NullableText Name;
  NullableText Role;
  UtcTime IssuedUtc{};
  UtcTime ExpiresUtc{};
};
BOOST_DESCRIBE_STRUCT(SessionTicket, (), (Name, Role, IssuedUtc, ExpiresUtc))

using SessionKey = std::array<std::uint8_t, 32>;

class SessionTickets {
 public:
  static constexpr Ticks kLifetime = std::chrono::hours(12);

  SessionTickets(const SessionKey& key, const Clock& clock) : key_(key), clock_(clock) {}

  // The key kept in `file` (32 random bytes, readable by the owner only), created on first use.
  // Blocking; throws when the file cannot be read or written or does not hold a key.
  static SessionKey LoadOrCreateKey(const std::filesystem::path& file);

  // A ticket issued now that expires after the lifetime.
  SessionTicket Issue(NullableText name, NullableText role) const;
  // The same claims, issued now.
  SessionTicket Renew(const SessionTicket& ticket) const { return Issue(ticket.Name, ticket.Role); }
  // Whether more than half of the ticket's lifetime has passed.
  bool NeedsRenewal(const SessionTicket& ticket) const;

  // URL- and cookie-safe text (base64url of nonce, ciphertext and tag).
  std::string Seal(const SessionTicket& ticket) const;
  // The ticket when the text was sealed under this key and has not expired; empty otherwise.
  std::optional<SessionTicket> Unseal(std::string_view sealed) const;

 private:
  SessionKey key_;
  const Clock& clock_;
};

}  // namespace corvith
