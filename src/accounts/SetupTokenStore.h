// The one-time setup token that guards creation of the first user. Blocking: called from the
// blocking pool or before the services start.
#pragma once

#include <optional>
#include <string>

namespace corvith {

class SetupTokenStore {
 public:
  virtual ~SetupTokenStore() = default;

  // The stored token, or a new "XXXX-XXXX-XXXX" token (upper-case hex), stored before it is returned.
  virtual std::string GetOrCreateToken() = 0;
  // Whether the token equals the stored one, ignoring case. False when none is stored, for an absent
  // token and for a blank stored token.
  virtual bool ValidateToken(const std::optional<std::string>& token) = 0;
  // Forgets the stored token, once the first user exists.
  virtual void InvalidateToken() = 0;
};

}  // namespace corvith
