/*
 * Finds out whether the shard answers and, if a status poll is configured, how many players it
 * reports. The constructor turns the player source into a list of polls; ObserveAsync tries them
 * in turn and TryAsync makes one connection for each try. Problems come back as text in the
 * results. The list is reordered when a poll succeeds, so one observation affects the next.
 */
#include "bridge/ShardWatcher.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <chrono>

namespace corvith {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A shard that takes longer than this to accept or to answer its poll is not answering players either.
constexpr auto kLimit = std::chrono::seconds(3);

}  // namespace

ShardWatcher::ShardWatcher(std::string host, std::uint16_t port, PlayerSource source)
    : host_(std::move(host)), port_(port) {
  using StatusPolls::Poll;
  // For the command, file and none sources the list stays empty, which tells ObserveAsync that an
  // accepted connection is enough.
  if (source == PlayerSource::Poll) polls_ = {Poll::Freeshard, Poll::UoGateway};
  if (source == PlayerSource::PollFreeshard) polls_ = {Poll::Freeshard};
  if (source == PlayerSource::PollUoGateway) polls_ = {Poll::UoGateway};
}

asio::awaitable<ShardWatcher::Observation> ShardWatcher::ObserveAsync() {
  if (polls_.empty()) {
    const Attempt attempt = co_await TryAsync(std::nullopt);
    co_return Observation{attempt.Connected, std::nullopt, attempt.Problem};
  }
  std::string problems;
  for (std::size_t i = 0; i < polls_.size(); ++i) {
    const StatusPolls::Poll poll = polls_[i];
    const Attempt attempt = co_await TryAsync(poll);
    if (attempt.Players) {
      // The answering poll goes first from now on.
      std::rotate(polls_.begin(), polls_.begin() + static_cast<std::ptrdiff_t>(i), polls_.end());
      co_return Observation{true, attempt.Players, {}};
    }
    if (!problems.empty()) problems += "; ";
    problems += attempt.Problem;
    // Nothing listens: the next poll would find the same.
    if (!attempt.Connected) break;
  }
  // Reached also when the shard accepted the connection but gave no usable answer: with polls
  // configured, connecting alone does not count as answering.
  co_return Observation{false, std::nullopt, problems};
}

asio::awaitable<ShardWatcher::Attempt> ShardWatcher::TryAsync(std::optional<StatusPolls::Poll> poll) {
  Attempt attempt;
  beast::tcp_stream stream(co_await asio::this_coro::executor);
  boost::system::error_code error;
  tcp::resolver resolver(stream.get_executor());
  const auto endpoints = co_await resolver.async_resolve(host_, std::to_string(port_), tcp::resolver::numeric_service,
                                                         asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    attempt.Problem = "cannot resolve " + host_ + ": " + error.message();
    co_return attempt;
  }
  // The limit starts after the name lookup and covers the connection attempts to all the endpoints
  // together.
  stream.expires_after(kLimit);
  co_await stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, error));
  if (error) {
    attempt.Problem = error == beast::error::timeout ? "no connection within 3 s" : error.message();
    co_return attempt;
  }
  attempt.Connected = true;
  if (!poll) co_return attempt;

  const std::string request = StatusPolls::Request(*poll);
  // Starts a fresh 3 s for the poll, shared by the write and all the reads. It is not renewed in
  // the loop, so an answer that trickles in cannot hold the attempt open.
  stream.expires_after(kLimit);
  co_await asio::async_write(stream, asio::buffer(request), asio::redirect_error(asio::use_awaitable, error));
  std::string received;
  char chunk[512];
  for (;;) {
    // After a failed write the read is skipped, and the error is handled below like a closed
    // connection.
    if (!error) {
      const std::size_t count =
          co_await stream.async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, error));
      received.append(chunk, count);
    }
    if (error == beast::error::timeout) {
      attempt.Problem = "no answer to the " + std::string(StatusPolls::Name(*poll)) + " poll within 3 s";
      co_return attempt;
    }
    const bool closed = static_cast<bool>(error);
    // An answer can arrive in several pieces, so everything received so far is read again after
    // each one; `closed` says that no more will come.
    const auto reading = StatusPolls::Read(*poll, received, closed);
    if (reading.Outcome == StatusPolls::Reading::State::Answered) {
      attempt.Players = reading.Players;
      co_return attempt;
    }
    // Any other outcome on an open connection means that more bytes are needed, and the loop goes
    // on. The test of `closed` ensures that it ends once the connection is gone.
    if (reading.Outcome == StatusPolls::Reading::State::NotAnAnswer || closed) {
      attempt.Problem = "no " + std::string(StatusPolls::Name(*poll)) + " poll answer" +
                        (closed && received.empty() ? " (the shard closed the connection)" : "");
      co_return attempt;
    }
  }
}

}  // namespace corvith
