// bcrypt password hashes ($2a$, cost 12) in their standard 60-character modular-crypt text.
#pragma once

#include <string>
#include <string_view>

namespace corvith::PasswordHasher {

// Hashes the password's UTF-8 bytes with a fresh 16-byte salt; as bcrypt prescribes, only the first
// 72 bytes count. Throws std::invalid_argument for a password holding a zero byte, which the bcrypt
// key cannot carry.
std::string Hash(std::string_view password);

// Whether the password hashes to storedHash under the salt and cost written in it; the texts are
// compared in fixed time. Throws std::runtime_error when storedHash is not a bcrypt text.
bool Verify(std::string_view password, std::string_view storedHash);

// Costs what Verify costs against a stored hash, for a sign-in whose user does not exist, so that the
// answer's timing does not tell which user names exist.
void VerifyAgainstDecoy(std::string_view password);

}  // namespace corvith::PasswordHasher
