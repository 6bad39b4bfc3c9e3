// One HTTP/1.1 connection: reads requests within size limits and deadlines, hands each to the
// handler, writes the answer, and keeps the connection alive until the client or the stop ends it.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstddef>
#include <memory>

#include "common/StopSignal.h"
#include "http/DiagnosticLog.h"
#include "http/HttpHandler.h"
#include "http/TrustedProxies.h"

namespace boost::asio::ssl {
class context;
}

namespace corvith {

struct HttpLimits {
  std::size_t HeaderBytes = 16 * 1024;    // request line and headers; more gets 431
  std::size_t BodyBytes = 1024 * 1024;    // more gets 413
  // From the end of one answer (or the connection's start) to the end of the next request's headers.
  std::chrono::seconds HeaderTime{15};
  std::chrono::seconds BodyTime{30};
  std::chrono::seconds HandshakeTime{15};  // TLS only
  std::chrono::seconds WriteTime{30};
};

namespace HttpConnection {

// Serves the socket until the client closes, a deadline passes, a request is malformed or `stop`
// fires (an idle connection closes at once; a request in progress is answered first, with
// "Connection: close"). With `tls`, the connection begins with a TLS handshake under that context and
// its requests are marked as HTTPS. `proxies` tells whose forwarded client address is believed.
boost::asio::awaitable<void> ServeAsync(boost::asio::ip::tcp::socket socket, HttpHandler& handler,
                                        StopSignal& stop, const DiagnosticLog& log, const TrustedProxies& proxies,
                                        HttpLimits limits = {},
                                        std::shared_ptr<boost::asio::ssl::context> tls = nullptr);

}  // namespace HttpConnection
}  // namespace corvith
