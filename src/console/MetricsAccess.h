// Who may read GET /metrics: loopback clients without credentials, unless the request carries a
// forwarding header (a proxy on this host passed it on); others only with the configured bearer token,
// and nobody else when none is configured.
#pragma once

#include <string_view>

#include "http/HttpMessage.h"

namespace corvith::MetricsAccess {

bool MayRead(const HttpRequest& request, std::string_view token);

}  // namespace corvith::MetricsAccess
