/*
 * Builds a complete TLS context from two PEM files and publishes it through a shared pointer
 * behind a mutex. The constructor and Reload both go through Load, which either returns a finished
 * context or throws, so a half-configured one is never published. Current hands out shared
 * ownership, so a replaced context lives until its last holder lets go.
 */
#include "http/TlsCertificate.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

namespace corvith {
namespace {

namespace ssl = boost::asio::ssl;

// `what` only completes the error message, telling a certificate failure from a private key
// failure.
std::string ReadPemFile(const std::filesystem::path& file, const char* what) {
  std::ifstream stream(file, std::ios::binary);
  if (!stream)
    throw std::runtime_error(std::string("The TLS ") + what + " file '" + file.string() +
                             "' cannot be read: " + std::strerror(errno) + ".");
  std::ostringstream content;
  content << stream.rdbuf();
  return content.str();
}

std::shared_ptr<ssl::context> Load(const std::filesystem::path& certificateFile, const std::filesystem::path& keyFile) {
  // A failed load leaves nothing in this thread's OpenSSL error queue for a later TLS operation to report.
  struct ClearErrors {
    // Runs on return and on every throw. Being declared first, it is destroyed last, after the key
    // objects below.
    ~ClearErrors() { ERR_clear_error(); }
  } clearErrors;
  const std::string certificate = ReadPemFile(certificateFile, "certificate");
  auto context = std::make_shared<ssl::context>(ssl::context::tls_server);
  context->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                       ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 | ssl::context::single_dh_use);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  boost::system::error_code error;
  // The certificate goes in before the key because OpenSSL compares a new key with the certificate
  // of the same key type already in the context.
  context->use_certificate_chain(boost::asio::buffer(certificate), error);
  if (error)
    throw std::runtime_error("The TLS certificate file '" + certificateFile.string() +
                             "' does not hold a PEM certificate: " + error.message() + ".");
  const std::string keyText = ReadPemFile(keyFile, "private key");
  // The BIO reads keyText in place without copying it, so the string must stay alive and unchanged
  // while the key is parsed.
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBytes(BIO_new_mem_buf(keyText.data(), static_cast<int>(keyText.size())),
                                                     BIO_free);
  // An encrypted key is refused rather than asked for on the terminal: the empty passphrase callback.
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBytes.get(), nullptr, [](char*, int, int, void*) { return 0; }, nullptr),
      EVP_PKEY_free);
  if (!key)
    throw std::runtime_error("The TLS private key file '" + keyFile.string() +
                             "' does not hold an unencrypted PEM private key.");
  // The context takes its own reference to the key, so the unique_ptr still releases its own on
  // leaving.
  if (SSL_CTX_use_PrivateKey(context->native_handle(), key.get()) != 1)
    throw std::runtime_error("The TLS private key file '" + keyFile.string() +
                             "' does not belong to the certificate in '" + certificateFile.string() + "'.");
  return context;
}

}  // namespace

// The parameters have been moved from by the time Load runs, so it reads the members. This relies
// on current_ being declared after both paths in the class.
TlsCertificate::TlsCertificate(std::filesystem::path certificateFile, std::filesystem::path keyFile)
    : certificateFile_(std::move(certificateFile)),
      keyFile_(std::move(keyFile)),
      current_(Load(certificateFile_, keyFile_)) {}

std::shared_ptr<ssl::context> TlsCertificate::Current() const {
  // The lock covers only the copying of the pointer; the caller then uses its context without it.
  std::lock_guard guard(mutex_);
  return current_;
}

void TlsCertificate::Reload() {
  // Loading before taking the lock keeps Current from waiting on file reads, and a throw here
  // leaves current_ untouched.
  auto fresh = Load(certificateFile_, keyFile_);
  std::lock_guard guard(mutex_);
  current_ = std::move(fresh);
}

}  // namespace corvith
