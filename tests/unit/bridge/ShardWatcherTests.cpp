/*
 * Points a ShardWatcher at a FakeShardServer over real loopback connections and checks what one
 * look at the shard reports: whether it answers, how many players it has, and the problem if it
 * does not. The fake decides which polls get an answer and can stay silent or close its port.
 * Several tests look more than once through the same watcher, because it carries knowledge from
 * one look to the next.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "bridge/ShardWatcher.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/FakeShardServer.h"

namespace corvith {
namespace {

using testing::FakeShardServer;

// Runs one look to its end on an io_context of its own, so anything remembered between looks must
// live in the watcher. run() returns once the coroutine is done, so get() does not block; it
// rethrows whatever the coroutine threw.
ShardWatcher::Observation Observe(ShardWatcher& watcher) {
  boost::asio::io_context io;
  auto observation = boost::asio::co_spawn(io, watcher.ObserveAsync(), boost::asio::use_future);
  io.run();
  return observation.get();
}

FakeShardServer::Options Answering(FakeShardServer::Polls polls) {
  FakeShardServer::Options options;
  options.AnsweredPolls = polls;
  return options;
}

// With Both, the first poll is enough; with UoGateway, the watcher has to fall back to its second.
TEST(ShardWatcherTest, CountsPlayersWithWhicheverPollTheShardAnswers) {
  for (const auto polls : {FakeShardServer::Polls::Both, FakeShardServer::Polls::UoGateway}) {
    FakeShardServer shard(Answering(polls));
    shard.SetPlayers(37);
    ShardWatcher watcher("127.0.0.1", shard.Port(), PlayerSource::Poll);
    const auto observation = Observe(watcher);
    EXPECT_TRUE(observation.Answers) << observation.Problem;
    EXPECT_EQ(observation.Players, 37u);
  }
}

TEST(ShardWatcherTest, RemembersThePollThatAnswered) {
  FakeShardServer shard(Answering(FakeShardServer::Polls::UoGateway));
  ShardWatcher watcher("127.0.0.1", shard.Port(), PlayerSource::Poll);
  ASSERT_TRUE(Observe(watcher).Answers);
  const std::size_t connections = shard.AcceptedConnections();
  EXPECT_EQ(connections, 2u);  // the freeshard poll, closed unanswered, then UOGateway's
  shard.SetPlayers(4);
  EXPECT_EQ(Observe(watcher).Players, 4u);
  // One more connection, three in all: the second look begins with the poll that worked and skips
  // the one that went unanswered.
  EXPECT_EQ(shard.AcceptedConnections(), connections + 1);
}

TEST(ShardWatcherTest, AShardThatDoesNotAnswerIsDown) {
  {
    FakeShardServer shard(Answering(FakeShardServer::Polls::None));
    ShardWatcher polling("127.0.0.1", shard.Port(), PlayerSource::Poll);
    const auto unanswered = Observe(polling);
    EXPECT_FALSE(unanswered.Answers);
    // When both polls fail, the message gives each one's reason in the order they were tried.
    EXPECT_EQ(unanswered.Problem,
              "no freeshard poll answer (the shard closed the connection); no UOGateway poll answer (the shard closed "
              "the connection)");
    // Without a poll, accepting the connection is enough.
    ShardWatcher connecting("127.0.0.1", shard.Port(), PlayerSource::None);
    EXPECT_TRUE(Observe(connecting).Answers);
  }
  {
    FakeShardServer shard;
    shard.SetMode(FakeShardServer::Behaviour::Silent);
    // PollFreeshard has no second poll to fall back on, so the case costs a single 3 s wait.
    ShardWatcher watcher("127.0.0.1", shard.Port(), PlayerSource::PollFreeshard);
    EXPECT_EQ(Observe(watcher).Problem, "no answer to the freeshard poll within 3 s");
  }
  // The watcher keeps the port it was built with, so the shard has to come back on the same number
  // for the last check to reach it.
  FakeShardServer shard(FakeShardServer::Options{.Port = testing::FreeTcpPort()});
  shard.ClosePort();
  ShardWatcher watcher("127.0.0.1", shard.Port(), PlayerSource::Poll);
  const auto closed = Observe(watcher);
  EXPECT_FALSE(closed.Answers);
  EXPECT_EQ(closed.Problem, "Connection refused");  // tried once: the second poll would find the same
  // A refused look does not spoil the watcher: the next one finds the shard again.
  shard.OpenPort();
  EXPECT_TRUE(Observe(watcher).Answers);
}

}  // namespace
}  // namespace corvith
