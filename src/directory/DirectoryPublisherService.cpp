/*
 * Runs the publishing loop: each cycle asks on the blocking pool whether the turn is this
 * appliance's, builds, logs and posts the payload if so, then sleeps until a timer or the stop
 * signal ends the wait. Errors while asking for the turn or building the payload reach the loop's
 * handler, while those of the URL and the request are logged where the request is made, so the
 * loop goes on after either. The stop signal is held by reference throughout and must outlive the
 * coroutine.
 */
#include "directory/DirectoryPublisherService.h"

#include <cxxabi.h>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "common/Console.h"
#include "common/RunOn.h"
#include "common/Text.h"
#include "directory/ResponseText.h"

namespace corvith {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kInterval = std::chrono::minutes(5);
constexpr auto kTurnCheckInterval = std::chrono::seconds(10);
constexpr std::string_view kApiKeyHeader = "X-Corvith-ApiKey";
constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";

// The error's kind (its type's readable name) and its message.
std::string Describe(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // __cxa_demangle returns a buffer from malloc, hence std::free as the deleter. With a status
  // other than 0 the raw type name is used instead.
  std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                       &std::free);
  return std::string(status == 0 && readable ? readable.get() : mangled) + ": " + error.what();
}

}  // namespace

asio::awaitable<void> DirectoryPublisherService::StartAsync(StopSignal& stop) {
  // The loop runs on a strand of its own: a wake-up posted by the stop signal is then always ordered
  // after the wait it is meant to end.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  co_await RunOnAsync(strand, RunLoopAsync(stop));
}

asio::awaitable<void> DirectoryPublisherService::RunLoopAsync(StopSignal& stop) {
  Console::WriteLine("[Directory] Publisher service started.");
  while (!stop.Fired()) {
    // Starts as true so that a turn check that throws is followed by the five-minute wait, not the
    // ten-second one.
    bool ours = true;
    try {
      ours = co_await blocking_.RunAsync([this] { return turn_.IsOurs(); });
      if (ours) co_await PublishAsync(stop);
    } catch (const std::exception& error) {
      Console::WriteLine("[Directory] Publish failed: " + Describe(error));
    }
    // An appliance waiting for its turn asks again soon, so that it takes over within moments when the
    // publisher stops, not a whole period later.
    asio::steady_timer wait(co_await asio::this_coro::executor, ours ? kInterval : kTurnCheckInterval);
    // Whichever side finishes first cancels the other, so a stop ends the wait without the timer
    // running out, and the loop condition then ends the loop.
    co_await (wait.async_wait(asio::use_awaitable) || stop.WaitAsync());
  }
  Console::WriteLine("[Directory] Publisher service stopped.");
}

asio::awaitable<void> DirectoryPublisherService::PublishAsync(StopSignal& stop) {
  const DirectoryPayload payload = co_await blocking_.RunAsync([this] { return builder_.Build(); });
  const std::string shards = std::to_string(payload.RegisteredShards);
  const std::string players = std::to_string(payload.TotalPlayers);
  Console::WriteLine("[Directory] Payload Generated | Shards: " + shards + " | Players: " + players);
  Console::WriteLine("[Directory] Publishing Appliance '" + payload.Appliance.ApplianceName.value_or("") + "'");
  Console::WriteLine("[Directory] Shards: " + shards);
  Console::WriteLine("[Directory] Players: " + players);
  co_await PublishToCorvithAsync(payload, stop);
}

asio::awaitable<void> DirectoryPublisherService::PublishToCorvithAsync(const DirectoryPayload& payload,
                                                                       StopSignal& stop) {
  if (Text::IsBlank(config_.DirectoryEndpoint)) {
    Console::WriteLine("[Directory] Corvith endpoint not configured.");
    co_return;
  }
  try {
    // Parsed before the key is checked, so a malformed URL is reported even when no key is set.
    const HttpsUrl url = HttpsUrl::Parse(config_.DirectoryEndpoint);
    if (Text::IsBlank(config_.DirectoryApiKey)) {
      Console::WriteLine("[Directory] Corvith API key not configured; nothing was sent.");
      co_return;
    }
    const HttpHeaderList headers{{std::string(kApiKeyHeader), config_.DirectoryApiKey}};
    const HttpsResponse response =
        co_await client_.PostAsync(url, headers, std::string(kJsonContentType), DirectoryJsonContext::Serialize(payload), stop);
    // A 204 counts as success, while a 302 takes the other branch and has its body printed.
    if (response.Status >= 200 && response.Status <= 299) {
      Console::WriteLine("[Directory] Corvith update successful.");
    } else {
      Console::WriteLine("[Directory] Corvith update failed: " + std::to_string(response.Status));
      // Decoded first, because ForConsole expects UTF-8 and the body is raw bytes in the charset
      // its Content-Type declares.
      Console::WriteLine(ResponseText::ForConsole(ResponseText::Decode(response.Body, response.ContentType)));
    }
  } catch (const std::exception& error) {
    // A stop during the request also ends up here, since PostAsync throws for it; the loop then
    // sees the signal and leaves.
    Console::WriteLine(std::string("[Directory] Corvith exception: ") + error.what());
  }
}

}  // namespace corvith
