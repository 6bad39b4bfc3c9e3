// A small HTTPS client for the directory: one POST at a time, the server verified against the
// system's trust store, the whole exchange bounded in time and ended by the stop signal.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/StopSignal.h"
#include "directory/HttpsUrl.h"

namespace boost::asio::ssl {
class context;
}

namespace corvith {

struct HttpsResponse {
  int Status = 0;
  std::string ContentType;
  std::string Body;  // the bytes as received
};

struct HttpsLimits {
  std::chrono::milliseconds Timeout = std::chrono::seconds(30);  // over the whole request
  std::size_t MaxBodyBytes = 1024 * 1024;                         // a larger answer is an error
};

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

class HttpsClient {
 public:
  explicit HttpsClient(HttpsLimits limits = {});
  ~HttpsClient();
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Sends one POST and returns the answer, whatever its status (arguments are copied into the
  // coroutine, so temporaries may be passed). Throws std::runtime_error with a
  // message for the operator on any failure: name resolution, connection, TLS and certificate checks,
  // a malformed or oversized answer, the time limit, the stop signal. Header values are never quoted
  // in messages (they may be secrets).
  boost::asio::awaitable<HttpsResponse> PostAsync(HttpsUrl url, HttpHeaderList headers, std::string contentType,
                                                  std::string body, StopSignal& stop);

 private:
  boost::asio::awaitable<HttpsResponse> RaceAsync(const HttpsUrl& url, const HttpHeaderList& headers,
                                                  const std::string& contentType, std::string& body, StopSignal& stop);
  boost::asio::awaitable<HttpsResponse> ExchangeAsync(const HttpsUrl& url, const HttpHeaderList& headers,
                                                      std::string_view contentType, std::string body,
                                                      std::chrono::steady_clock::time_point deadline);

  HttpsLimits limits_;
  std::unique_ptr<boost::asio::ssl::context> tls_;
};

}  // namespace corvith
