// The web host's TLS identity: a certificate chain and its private key read from PEM files, served with
// TLS 1.2 or newer. Reload swaps in a fresh context; connections already open keep the one they began with.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>

namespace boost::asio::ssl {
class context;
}

namespace corvith {

class TlsCertificate {
 public:
  // Reads both files; throws std::runtime_error naming the file that is missing, unreadable or not
  // PEM of the right kind, or saying that the key does not belong to the certificate.
  TlsCertificate(std::filesystem::path certificateFile, std::filesystem::path keyFile);

  // The context for a newly accepted connection.
  std::shared_ptr<boost::asio::ssl::context> Current() const;
  // Reads both files again. On failure it throws as the constructor does and the previous certificate
  // stays in use.
  void Reload();

  const std::filesystem::path& CertificateFile() const { return certificateFile_; }

 private:
  std::filesystem::path certificateFile_;
  std::filesystem::path keyFile_;
  mutable std::mutex mutex_;
  std::shared_ptr<boost::asio::ssl::context> current_;
};

}  // namespace corvith
