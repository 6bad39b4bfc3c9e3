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
  // When the session began: kept by renewals, so that ending a user's sessions also ends one renewed
  // afterwards by a request already under way.
  UtcTime SignedInUtc{};
};
BOOST_DESCRIBE_STRUCT(SessionTicket, (), (Name, Role, IssuedUtc, ExpiresUtc, SignedInUtc))

using SessionKey = std::array<std::uint8_t, 32>;

class SessionTickets {
 public:
  static constexpr Ticks kLifetime = std::chrono::hours(12);

  SessionTickets(const SessionKey& key, const Clock& clock) : key_(key), clock_(clock) {}

  // The key kept in `file` (32 random bytes, readable by the owner only), created on first use.
  // Blocking; throws when the file cannot be read or written or does not hold a key.
  static SessionKey LoadOrCreateKey(const std::filesystem::path& file);

  // A ticket for a session that begins now and expires after the lifetime.
  SessionTicket Issue(NullableText name, NullableText role) const;
  // The same claims and sign-in time, issued now.
  SessionTicket Renew(const SessionTicket& ticket) const;
  // Whether more than half of the ticket's lifetime has passed.
  bool NeedsRenewal(const SessionTicket& ticket) const;

  // URL- and cookie-safe text (base64url of nonce, ciphertext and tag).
  std::string Seal(const SessionTicket& ticket) const;
  // The ticket when the text was sealed under this key and has not expired; empty otherwise. A ticket
  // sealed before tickets carried their sign-in time gets its issue time as such.
  std::optional<SessionTicket> Unseal(std::string_view sealed) const;

 private:
  SessionKey key_;
  const Clock& clock_;
};

}  // namespace corvith
