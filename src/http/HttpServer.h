// The HTTP host: listens on the given addresses (TLS on the https ones), serves every connection as its
// own coroutine through the handler, reloads the TLS certificate on SIGHUP, and stops gracefully on the
// signal.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <vector>

#include "common/ConnectionCap.h"
#include "common/StopSignal.h"
#include "http/DiagnosticLog.h"
#include "http/HttpHandler.h"
#include "http/ListenAddresses.h"
#include "http/TlsCertificate.h"
#include "http/TrustedProxies.h"

namespace corvith {

class HttpServer {
 public:
  // `connections` caps the connections over all addresses together; `proxies` are believed about the
  // client's address; `tls` is required when an address is https, and may be null otherwise.
  HttpServer(std::vector<ListenAddress> addresses, HttpHandler& handler, const DiagnosticLog& log,
             ConnectionCap& connections, const TrustedProxies& proxies, TlsCertificate* tls = nullptr)
      : addresses_(std::move(addresses)),
        handler_(handler),
        log_(log),
        connections_(connections),
        proxies_(proxies),
        tls_(tls) {}

  // Binds every address (throwing when one cannot be bound), calls `listening` once all listen, serves
  // until `stop` fires, then stops accepting, lets running requests finish within a grace period and
  // returns.
  boost::asio::awaitable<void> RunAsync(StopSignal& stop, std::function<void()> listening = {});

 private:
  std::vector<ListenAddress> addresses_;
  HttpHandler& handler_;
  const DiagnosticLog& log_;
  ConnectionCap& connections_;
  const TrustedProxies& proxies_;
  TlsCertificate* tls_;
};

}  // namespace corvith
