/*
 * Turns a ticket into JSON, encrypts it and encodes the result as text; unsealing runs the same
 * steps backwards and gives nothing as soon as one fails. The sealed bytes are a 12-byte nonce,
 * the ciphertext and a 16-byte tag, and both directions must agree on that layout and on the
 * purpose string. A ticket's state travels in the text itself; the object holds just the key and
 * the clock.
 */
#include "accounts/SessionTickets.h"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "common/Crypto.h"
#include "common/Files.h"

namespace corvith {
namespace {

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Binds the ciphertext to its purpose: a sealed text made for anything else never opens as a ticket.
constexpr std::string_view kPurpose = "CorvithAuth.v1";
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Writes no padding; left-over bits are filled up with zeros on the right. The single byte FF
// gives 63, "_", then its last two bits shifted left by 4 give 48, "w", so the text is "_w". Old
// bits that run off the top of the buffer do no harm, as only the low ones are read.
std::string Base64UrlEncode(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const auto byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

// Takes exactly what Base64UrlEncode writes. "_w" decodes to FF, but "_x" is refused because its
// last four bits are 0001 instead of zero, and "=" is refused because it is not in the alphabet.
std::optional<std::vector<std::uint8_t>> Base64UrlDecode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const auto index = kAlphabet.find(c);
    if (index == std::string_view::npos) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(index);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
    }
  }
  // Exactly one text per byte sequence: no dangling character, no stray bits in the last one.
  if (bits >= 6 || (buffer & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// The returned owner frees the context on every way out, including an exception during sealing or
// opening.
CipherContext NewContext() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw std::runtime_error("Cannot create a cipher context.");
  return context;
}

const auto* Bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

SessionKey SessionTickets::LoadOrCreateKey(const std::filesystem::path& file) {
  SessionKey key{};
  if (auto existing = Files::ReadAll(file)) {
    // A file of the wrong size is an error and is left alone: a new key in its place would make
    // tickets sealed under the old one impossible to open.
    if (existing->size() != key.size())
      throw std::runtime_error("The session key file '" + file.string() + "' does not hold a 32-byte key.");
    std::copy(existing->begin(), existing->end(), key.begin());
    return key;
  }
  const auto fresh = Crypto::SecureRandomBytes(key.size());
  std::copy(fresh.begin(), fresh.end(), key.begin());
  // The key is written before it is returned, so a failed write cannot leave tickets sealed under
  // a key that is gone after a restart.
  Files::ReplaceAtomically(file, std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  return key;
}

SessionTicket SessionTickets::Issue(NullableText name, NullableText role) const {
  const UtcTime now = clock_.UtcNow();
  return SessionTicket{std::move(name), std::move(role), now, now + kLifetime, now};
}

SessionTicket SessionTickets::Renew(const SessionTicket& ticket) const {
  SessionTicket renewed = Issue(ticket.Name, ticket.Role);
  // Issue set the sign-in time to now, so the original is put back. A session begun at 08:00 and
  // renewed at 15:00 expires at 03:00, yet still ends if the user's sessions were ended at 14:00.
  renewed.SignedInUtc = ticket.SignedInUtc;
  return renewed;
}

bool SessionTickets::NeedsRenewal(const SessionTicket& ticket) const {
  const UtcTime now = clock_.UtcNow();
  // Compares the time left with the time used. For a ticket issued at 08:00 for 12 hours, both are
  // 6 hours at 14:00, which is not yet enough; any later moment is.
  return ticket.ExpiresUtc - now < now - ticket.IssuedUtc;
}

std::string SessionTickets::Seal(const SessionTicket& ticket) const {
  const std::string plain = Json::ToText(ticket, JsonStyles::Api);
  // GCM must not see the same nonce twice under one key, so each call draws a new one. It becomes
  // the start of the output, which then grows to take the ciphertext and tag.
  std::vector<std::uint8_t> sealed = Crypto::SecureRandomBytes(kNonceSize);
  sealed.resize(kNonceSize + plain.size() + kTagSize);
  auto context = NewContext();
  int length = 0;
  // The update with a null output feeds the purpose in as authenticated data that is not part of
  // the result. GCM ciphertext is as long as its plain text, so the tag's place follows from
  // plain.size(). The tag can be fetched only after the final step.
  bool ok = EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), sealed.data()) == 1 &&
            EVP_EncryptUpdate(context.get(), nullptr, &length, Bytes(kPurpose), static_cast<int>(kPurpose.size())) == 1 &&
            EVP_EncryptUpdate(context.get(), sealed.data() + kNonceSize, &length, Bytes(plain),
                              static_cast<int>(plain.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceSize + length, &length) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                                sealed.data() + kNonceSize + plain.size()) == 1;
  if (!ok) throw std::runtime_error("Sealing a session ticket failed.");
  return Base64UrlEncode(sealed);
}

std::optional<SessionTicket> SessionTickets::Unseal(std::string_view text) const {
  const auto sealed = Base64UrlDecode(text);
  // The sizes are unsigned, so without this check a short text would make the subtraction below
  // wrap round to a huge length.
  if (!sealed || sealed->size() < kNonceSize + kTagSize) return std::nullopt;
  const std::size_t cipherSize = sealed->size() - kNonceSize - kTagSize;
  std::string plain(cipherSize, '\0');
  std::vector<std::uint8_t> tag(sealed->end() - kTagSize, sealed->end());
  auto context = NewContext();
  int length = 0;
  // The tag is checked in the final step and must be set before it. Until that step succeeds, the
  // decrypted text is unproven and must not be used.
  const bool opened =
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key_.data(), sealed->data()) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, Bytes(kPurpose), static_cast<int>(kPurpose.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plain.data()), &length,
                        sealed->data() + kNonceSize, static_cast<int>(cipherSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plain.data()) + length, &length) == 1;
  if (!opened) return std::nullopt;
  SessionTicket ticket;
  try {
    Json::Read(Json::Parse(plain), ticket, JsonReadRules{});
  } catch (const JsonContractError&) {
    return std::nullopt;
  }
  // A ticket that expires exactly now has already expired.
  if (!ticket.Name || ticket.ExpiresUtc <= clock_.UtcNow()) return std::nullopt;
  // SessionUsers::Accepts compares the sign-in time with the user's creation, so the default left
  // by an absent field cannot stay.
  if (ticket.SignedInUtc == UtcTime{}) ticket.SignedInUtc = ticket.IssuedUtc;
  return ticket;
}

}  // namespace corvith
