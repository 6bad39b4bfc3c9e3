// Refuses changes sent by another site's page: a browser names the page's origin in Origin (or, without
// it, tells in Sec-Fetch-Site whether the page was this origin's). Clients that send neither header
// (scripts, curl) are not browsers carrying someone else's cookie, and pass.
#pragma once

#include "http/HttpMessage.h"

namespace corvith::CrossSiteCheck {

// GET, HEAD, OPTIONS and TRACE change nothing; every other method does.
bool IsUnsafeMethod(std::string_view method);

// Whether the request comes from another origin's page. The Origin's host and port must equal the Host
// header; its scheme must be https on a TLS connection and may be either on a plain one (a TLS proxy in
// front speaks https to the browser and http to the appliance).
bool IsCrossSite(const HttpRequest& request);

}  // namespace corvith::CrossSiteCheck
