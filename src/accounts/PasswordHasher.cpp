#include "accounts/PasswordHasher.h"

#include <crypt.h>

#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include "common/Crypto.h"

namespace corvith::PasswordHasher {
namespace {

constexpr unsigned long kCost = 12;
constexpr std::size_t kSaltBytes = 16;
// bcrypt's key is at most 72 bytes; libxcrypt refuses phrases beyond its own limit instead of
// ignoring the rest, so longer passwords are cut here.
constexpr std::size_t kKeyBytes = 72;
constexpr std::size_t kHashLength = 60;
// A hash at the cost of every stored one, of a password nobody uses.
constexpr std::string_view kDecoyHash = "$2a$12$c.SNz.dVy5mSJNgPGP8z0ecwMICdumsiZGqPNCsYMchMuPkHVrai.";

std::string Compute(std::string_view password, const char* setting) {
  const std::string key(password.substr(0, kKeyBytes));
  auto data = std::make_unique<crypt_data>();
  errno = 0;
  const char* hash = crypt_rn(key.c_str(), setting, data.get(), sizeof(crypt_data));
  if (hash == nullptr) throw std::system_error(errno, std::generic_category(), "bcrypt hashing failed");
  return hash;
}

bool IsBcryptText(std::string_view text) {
  return text.size() == kHashLength &&
         (text.starts_with("$2a$") || text.starts_with("$2b$") || text.starts_with("$2y$"));
}

}  // namespace

std::string Hash(std::string_view password) {
  if (password.find('\0') != std::string_view::npos)
    throw std::invalid_argument("A password must not contain a zero byte.");
  const auto random = Crypto::SecureRandomBytes(kSaltBytes);
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn("$2a$", kCost, reinterpret_cast<const char*>(random.data()), static_cast<int>(random.size()),
                       setting, sizeof setting) == nullptr)
    throw std::system_error(errno, std::generic_category(), "bcrypt salt generation failed");
  return Compute(password, setting);
}

bool Verify(std::string_view password, std::string_view storedHash) {
  if (!IsBcryptText(storedHash)) throw std::runtime_error("The stored password hash is not a bcrypt hash.");
  // No hash made here holds a zero byte, so such a password matches nothing.
  if (password.find('\0') != std::string_view::npos) return false;
  return Crypto::FixedTimeEquals(Compute(password, std::string(storedHash).c_str()), storedHash);
}

void VerifyAgainstDecoy(std::string_view password) { Verify(password, kDecoyHash); }

}  // namespace corvith::PasswordHasher
