#include "federation/RegistrationListener.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <optional>
#include <stdexcept>

#include "common/Console.h"
#include "common/PeerAddress.h"
#include "common/RunTogether.h"
#include "common/TcpListener.h"
#include "common/Text.h"
#include "federation/RegistrationFrame.h"

namespace corvith {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// Both the frame line and the reply must move within this time, or the connection closes.
constexpr auto kIoLimit = std::chrono::seconds(3);
// A bridge's frame is a few hundred bytes; a longer line closes the connection without a reply.
constexpr std::size_t kMaxLineBytes = 8 * 1024;
// After the reply, what the peer still sends is read and dropped (up to this much) before closing, so
// that the close does not reset the connection under the reply.
constexpr std::size_t kMaxDrainBytes = 64 * 1024;
// When the process is out of file descriptors, accepting again at once would only spin.
constexpr auto kAcceptBackoff = std::chrono::milliseconds(100);
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsResourceExhaustion(const boost::system::error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error == boost::system::errc::too_many_files_open_in_system;
}

// The first line the peer sends (up to CR, LF or the end of its stream, a leading byte-order mark
// dropped), as raw bytes; nothing when the line is too long or the read fails or times out.
asio::awaitable<std::optional<std::string>> ReadLineAsync(beast::tcp_stream& stream) {
  std::string received;
  char chunk[4096];
  stream.expires_after(kIoLimit);
  for (;;) {
    const auto end = received.find_first_of("\r\n");
    if (end != std::string::npos) {
      received.resize(end);
      break;
    }
    if (received.size() > kMaxLineBytes + kByteOrderMark.size()) co_return std::nullopt;
    boost::system::error_code error;
    const std::size_t count =
        co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error == asio::error::eof) break;
    if (error) co_return std::nullopt;
    received.append(chunk, count);
  }
  if (received.starts_with(kByteOrderMark)) received.erase(0, kByteOrderMark.size());
  if (received.size() > kMaxLineBytes) co_return std::nullopt;
  co_return received;
}

// Ends our side, then drops whatever the peer still sends until it closes (bounded in time and size).
asio::awaitable<void> LingeringCloseAsync(beast::tcp_stream& stream) {
  boost::system::error_code error;
  stream.socket().shutdown(tcp::socket::shutdown_send, error);
  if (error) co_return;
  stream.expires_after(kIoLimit);
  char chunk[4096];
  for (std::size_t drained = 0; drained < kMaxDrainBytes;) {
    drained += co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
    if (error) co_return;
  }
}

std::string HeartbeatLine(const RegisteredShard& shard) {
  return "[Registry] Heartbeat OK: " + shard.ShardName + " (" + AddressText(shard.PublicIp) + ":" +
         std::to_string(shard.GamePort) + ") [Load: " + std::to_string(shard.LoadPercent.load()) +
         "%] [Players: " + std::to_string(shard.CurrentPlayers) + "]";
}

}  // namespace

RegistrationListener::RegistrationListener(const ProxyConfig& config, ShardRegistry& registry,
                                           BlockingWork& blockingWork)
    : config_(config),
      registry_(registry),
      blockingWork_(blockingWork),
      connections_("[Control]", "registration connections",
                   {.Total = static_cast<std::size_t>(config.RegistrationMaxConnections),
                    .TotalSetting = "REG_MAX_CONNECTIONS"}) {}

asio::awaitable<void> RegistrationListener::StartAsync(StopSignal& stop, std::function<void()> listening) {
  const int port = config_.RegistrationPort;
  // Each loop and its acceptor live on one strand, so that cancelling the accept on stop is race-free.
  const auto executor = co_await asio::this_coro::executor;
  std::vector<asio::any_io_executor> strands;
  std::vector<tcp::acceptor> acceptors;
  for (const auto& bind : config_.RegistrationListenAddresses) {
    strands.push_back(asio::make_strand(executor));
    acceptors.push_back(OpenListener(strands.back(), bind, port, "registration listener"));
  }
  Console::WriteLine("[Control] Registration Listener active on port " + std::to_string(port));
  if (const auto chosen = ChosenListenText(config_.RegistrationListenAddresses, port); !chosen.empty()) {
    Console::WriteLine("[Control] Shards are taken on " + chosen);
  }
  if (listening) listening();

  std::vector<PlacedWork> loops;
  for (std::size_t i = 0; i < acceptors.size(); ++i) loops.emplace_back(strands[i], ListenUntilStoppedAsync(acceptors[i], stop));
  co_await RunTogetherAsync(std::move(loops));
}

asio::awaitable<void> RegistrationListener::ListenUntilStoppedAsync(tcp::acceptor& acceptor, StopSignal& stop) {
  co_await (AcceptLoopAsync(acceptor, stop) || stop.WaitAsync());
}

asio::awaitable<void> RegistrationListener::AcceptLoopAsync(tcp::acceptor& acceptor, StopSignal& stop) {
  const auto ioExecutor = acceptor.get_executor();
  asio::steady_timer backoff(ioExecutor);
  for (;;) {
    // Every connection gets its own strand: its reads, writes, timers and cancellation never race.
    const asio::any_io_executor connectionExecutor = asio::make_strand(ioExecutor);
    boost::system::error_code error;
    tcp::socket socket =
        co_await acceptor.async_accept(connectionExecutor, asio::redirect_error(asio::use_awaitable, error));
    if (!error) {
      // Over the cap, the connection is closed at once as the socket goes out of scope.
      boost::system::error_code gone;  // a peer already gone is admitted and fails on its first read
      if (auto permit = connections_.TryAdmit(Unmapped(socket.remote_endpoint(gone).address()))) {
        // Named first: g++ 12 destroys a temporary passed straight into a coroutine's parameter twice.
        auto connection = HandleRegistrationAsync(std::move(socket), stop);
        asio::co_spawn(connectionExecutor, WhileHolding(std::move(*permit), std::move(connection)), asio::detached);
      }
      continue;
    }
    if (error == asio::error::operation_aborted) co_return;
    Console::WriteLine("[Control] Accept error: " + error.message());
    if (IsResourceExhaustion(error)) {
      backoff.expires_after(kAcceptBackoff);
      co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, error));
      if (error == asio::error::operation_aborted) co_return;
    }
  }
}

asio::awaitable<void> RegistrationListener::HandleRegistrationAsync(tcp::socket socket, StopSignal& stop) {
  try {
    co_await (ServeAsync(std::move(socket)) || stop.WaitAsync());
  } catch (const std::exception&) {
    // A broken connection, a time-out or a key-store failure ends this connection only, silently.
  }
}

asio::awaitable<void> RegistrationListener::ServeAsync(tcp::socket socket) {
  socket.set_option(tcp::no_delay(true));
  // An IPv4 shard seen through a dual-stack listener is checked and logged as its IPv4 address.
  const auto source = Unmapped(socket.remote_endpoint().address());
  beast::tcp_stream stream(std::move(socket));
  stream.expires_after(kIoLimit);
  co_await asio::async_write(stream, asio::buffer(kByteOrderMark), asio::use_awaitable);

  const auto line = co_await ReadLineAsync(stream);
  if (!line) co_return;
  const auto reply = co_await AnswerAsync(Text::ReplaceInvalidUtf8(*line), source);
  if (!reply) co_return;

  const std::string bytes = *reply + "\r\n";
  stream.expires_after(kIoLimit);
  co_await asio::async_write(stream, asio::buffer(bytes), asio::use_awaitable);
  co_await LingeringCloseAsync(stream);
}

asio::awaitable<std::optional<std::string>> RegistrationListener::AnswerAsync(std::string line,
                                                                              asio::ip::address source) {
  if (Text::IsBlank(line)) co_return std::nullopt;
  auto parsed = RegistrationFrame::Parse(line);
  if (auto* errorReply = std::get_if<std::string>(&parsed)) {
    registry_.Statistics().CountRegistrationReply(*errorReply == RegistrationFrame::kMalformedReply
                                                      ? RegistrationReply::Malformed
                                                      : RegistrationReply::InvalidFields);
    co_return std::move(*errorReply);
  }

  auto& frame = std::get<RegistrationFrame::Frame>(parsed);
  // Taken now: once live, the record is the registry's and later frames refresh its load.
  const std::string heartbeatLine = HeartbeatLine(*frame.Shard);
  // Captures by reference only (this frame outlives the call): g++ 12 destroys the by-value captures
  // of a closure made inside a coroutine twice.
  const auto [admitted, reason] = co_await blockingWork_.RunAsync(
      [this, &frame, &source] { return registry_.TryRegisterOrUpdate(frame, source); });
  registry_.Statistics().CountRegistrationReply(admitted ? RegistrationReply::Ok : RegistrationReply::Refused);
  if (admitted) {
    Console::WriteLine(heartbeatLine);
  } else {
    refusals_.Write(source, frame.Shard->ShardName, reason);
  }
  co_return RegistrationFrame::Reply(admitted, reason);
}

}  // namespace corvith
