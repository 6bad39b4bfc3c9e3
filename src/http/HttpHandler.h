// What the HTTP host hands every request to: the answer for one request, no connection handling.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "http/HttpMessage.h"

namespace corvith {

class HttpHandler {
 public:
  virtual ~HttpHandler() = default;
  virtual boost::asio::awaitable<HttpResponse> HandleAsync(const HttpRequest& request) = 0;
};

}  // namespace corvith
