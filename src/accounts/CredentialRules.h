// What a new user name or a new password must be. Names appear in lists, logs and session cookies, so
// they hold no invisible or direction-changing characters; passwords are long enough to resist guessing
// and short enough that bcrypt, which reads only 72 bytes, uses every byte of them. Sign-in with an
// existing password is not checked against these rules.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace corvith::CredentialRules {

inline constexpr std::size_t kLongestName = 64;           // characters
inline constexpr std::size_t kShortestPassword = 10;      // characters
inline constexpr std::size_t kLongestPasswordBytes = 72;  // UTF-8 bytes: all that bcrypt reads

// The reason the user name cannot be used, for the operator; empty when it can.
std::optional<std::string> NameProblem(const std::optional<std::string>& name);
// The reason the password cannot be set, for the operator; empty when it can.
std::optional<std::string> PasswordProblem(const std::optional<std::string>& password);

}  // namespace corvith::CredentialRules
