/*
 * Wraps OpenSSL's random generator, HMAC and constant-time comparison in calls on standard types,
 * and reports a failing generator or HMAC as std::runtime_error. NewGuid draws on
 * SecureRandomBytes and therefore throws when it does.
 */
#include "common/Crypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstdio>
#include <stdexcept>

namespace corvith::Crypto {

std::string HexUpper(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // 0x3C gives "3C": the shift leaves 3, the mask leaves 12, which is 'C'.
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0F]);
  }
  return text;
}

std::vector<std::uint8_t> SecureRandomBytes(std::size_t count) {
  std::vector<std::uint8_t> bytes(count);
  if (count != 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1)
    throw std::runtime_error("The secure random generator failed.");
  return bytes;
}

std::vector<std::uint8_t> HmacSha256(std::string_view key, std::string_view message) {
  // Sized for the largest digest OpenSSL has; HMAC reports 32 bytes for SHA-256 and the resize
  // trims the rest.
  std::vector<std::uint8_t> mac(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  if (!HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
            reinterpret_cast<const unsigned char*>(message.data()), message.size(), mac.data(), &length))
    throw std::runtime_error("HMAC-SHA256 failed.");
  mac.resize(length);
  return mac;
}

bool FixedTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Empty views may carry null pointers, so they are settled before the comparison.
  return a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string NewGuid() {
  auto bytes = SecureRandomBytes(16);
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become the
  // variant, binary 10: 0xAB turns into 0x4B, and 0xFF into 0xBF.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  // 32 digits, 4 hyphens and the closing NUL that snprintf writes.
  char text[37];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", bytes[0],
                bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9], bytes[10],
                bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
  return std::string(text, 36);
}

}  // namespace corvith::Crypto
