// What a browser sends back as its session: the Cookie header and the sealed ticket inside it. Only
// a ticket sealed under the appliance's key opens; anything else is no session.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "accounts/SessionTickets.h"
#include "common/TimeText.h"
#include "console/CookieAuthentication.h"

using namespace corvith;

namespace {

// Fixed key and time, so that the seed corpus can hold a ticket this target sealed.
const SessionKey kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                         17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
const ManualClock kClock(*TimeText::ParseIso8601("2025-03-01T10:00:00Z"));

void CheckSession(const std::optional<SessionTicket>& session) {
  if (session && (!session->Name || session->ExpiresUtc <= kClock.UtcNow())) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const SessionTickets tickets(kKey, kClock);
  static const CookieAuthentication cookies(tickets);
  const std::string text(reinterpret_cast<const char*>(data), size);

  const auto ticket = tickets.Unseal(text);
  CheckSession(ticket);
  // A ticket that opens, sealed again, opens to the same claims.
  if (ticket) {
    const auto again = tickets.Unseal(tickets.Seal(*ticket));
    if (!again || again->Name != ticket->Name || again->Role != ticket->Role ||
        again->SignedInUtc != ticket->SignedInUtc)
      std::abort();
  }

  HttpRequest request;
  request.Method = "GET";
  request.Target = "/api/shards";
  request.Headers = {{"Cookie", text}};
  CheckSession(cookies.Authenticate(request));
  return 0;
}
