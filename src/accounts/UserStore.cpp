/*
 * Turns an absent value into an exception and a wrong password into an empty result.
 */
#include "accounts/UserStore.h"

#include <stdexcept>
#include <utility>

#include "accounts/PasswordHasher.h"

namespace corvith {

const std::string& UserStore::Required(const OptionalText& value, const char* what) {
  if (!value) throw std::invalid_argument(std::string("The ") + what + " must not be absent.");
  // The reference points into the caller's optional, which must outlive it.
  return *value;
}

std::optional<AuthUser> UserStore::CheckPassword(std::optional<AuthUser> user, const OptionalText& password) {
  if (!user) {
    // The result is ignored: even a match yields no user.
    if (password) PasswordHasher::VerifyAgainstDecoy(*password);
    return std::nullopt;
  }
  if (!PasswordHasher::Verify(Required(password, "password"), user->PasswordHash)) return std::nullopt;
  return user;
}

}  // namespace corvith
