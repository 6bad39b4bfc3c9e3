// The probe against a fake shard over real sockets, with a short time limit.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_future.hpp>

#include <thread>

#include "fixtures/FakeShardServer.h"
#include "gateway/ShardAuthProbe.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

namespace asio = boost::asio;
using testing::FakeShardServer;
using Behaviour = FakeShardServer::Behaviour;
using namespace std::chrono_literals;

// Byte 4 is 0x80, the first byte of a login request; the four bytes before it and the 61 after it
// are filler.
const std::vector<std::uint8_t> kHandshake = [] {
  std::vector<std::uint8_t> bytes(66, 0x11);
  bytes[4] = 0x80;
  return bytes;
}();

// Each call makes a new record, so a test can change its own, for instance by setting Withdrawn,
// without affecting the others. An invalid address throws.
std::shared_ptr<RegisteredShard> ShardAt(std::string address, int port) {
  auto shard = std::make_shared<RegisteredShard>();
  shard->ShardName = "Avalon";
  shard->PublicIp = asio::ip::make_address(address);
  shard->LoginPort = port;
  return shard;
}

// Runs one probe on its own I/O thread; `whileRunning` runs on the test thread meanwhile.
struct ProbeRun {
  bool Accepted = false;
  // Standard output from just before the probe was started until its thread had ended.
  std::string Lines;
};

// The coroutine is queued before the thread starts, because run() returns at once on a context
// without work. Only whether a result came back is reported: the connection itself is closed as
// this function returns, before the context it belongs to is destroyed.
ProbeRun Probe(std::shared_ptr<RegisteredShard> shard, std::chrono::milliseconds limit, StopSignal& stop,
               const std::function<void()>& whileRunning = {}) {
  asio::io_context io;
  ::testing::internal::CaptureStdout();
  auto future = asio::co_spawn(io, QueryShardAuthAsync(shard, kHandshake, limit, stop), asio::use_future);
  std::thread runner([&] { io.run(); });
  if (whileRunning) whileRunning();
  const auto result = future.get();
  // run() returns once the context has no work left, so after the join the probe can write nothing
  // more and the capture is complete.
  runner.join();
  return {result.has_value(), corvith::testing::TakeCapturedConsole()};
}

// The lines each contacted IPv4 shard's probe begins with. The address is fixed, so the IPv6 test
// spells out its own text.
std::string Prefix(const std::string& name, int port) {
  return "DEBUG: Entered QueryShardAuthAsync\n[Gateway] Querying " + name + " 127.0.0.1:" + std::to_string(port) + "\n";
}

TEST(ShardAuthProbeTest, AcceptingShardHandsOverItsOpenConnectionAfterTheWholeList) {
  struct Case {
    std::uint16_t Length;
    std::string BodyLines;
  };
  // The announced length includes the three bytes already read, the 0xA8 and the length itself: 46
  // leaves 43 to read and 2000 leaves 1997. A length of 3 leaves nothing, so there are no reading
  // lines at all.
  for (const Case& testCase : {Case{46, "Packet Length: 46\nAbout to read 43 bytes\nFinished reading 43 bytes\n"},
                               Case{3, "Packet Length: 3\n"}, Case{2000, "Packet Length: 2000\nAbout to read 1997 bytes\nFinished reading 1997 bytes\n"}}) {
    FakeShardServer shard({.Mode = Behaviour::Accept, .ServerListLength = testCase.Length});
    StopSignal stop;
    // This test does not use Probe because it goes on using the returned socket, and that socket
    // needs its context to stay alive.
    asio::io_context io;
    ::testing::internal::CaptureStdout();
    auto future = asio::co_spawn(io, QueryShardAuthAsync(ShardAt("127.0.0.1", shard.Port()), kHandshake, 300ms, stop),
                                 asio::use_future);
    io.run();
    auto result = future.get();
    EXPECT_EQ(corvith::testing::TakeCapturedConsole(),
              Prefix("Avalon", shard.Port()) + "Connected!\nHandshake sent!\nReceived byte 0xA8\n" + testCase.BodyLines +
                  "RETURNING SUCCESS FOR Avalon\n");
    ASSERT_TRUE(result);
    EXPECT_EQ(shard.Handshakes(), std::vector<std::vector<std::uint8_t>>{kHandshake});

    // The time limit no longer applies: the connection is still usable well after it.
    std::this_thread::sleep_for(700ms);
    // The blocking write and read work although run() has returned, since they do not depend on
    // the context's loop. Getting a relay back shows the shard still treats this as the logged-in
    // connection.
    const std::array<std::uint8_t, 3> selection{0xA0, 0, 0};
    asio::write(result->Connection, asio::buffer(selection));
    std::array<std::uint8_t, 11> relay{};
    asio::read(result->Connection, asio::buffer(relay));
    EXPECT_EQ(relay[0], 0x8C);
    EXPECT_EQ(shard.OpenConnections(), 1u);
  }
}

TEST(ShardAuthProbeTest, EveryFailureKindYieldsNoResultAndClosesTheConnection) {
  struct Case {
    std::string Name;
    Behaviour Mode;
    std::string Expected;  // the lines after "Handshake sent!"
  };
  // A refusal is an answer, so it gives the unexpected byte and no "Query FAILED" line; the other
  // three break off without a complete answer and do print it. In the partial case the shard
  // announces 43 more bytes and closes before sending them all.
  const std::vector<Case> cases = {
      {"refusal", Behaviour::Refuse, "Received byte 0x82\nExpected 0xA8 but got 0x82\n"},
      {"silent shard", Behaviour::Silent, "[Gateway] Query FAILED Avalon\nTimed out after 500 ms\n"},
      {"close after handshake", Behaviour::CloseAfterHandshake, "[Gateway] Query FAILED Avalon\nEnd of file [asio.misc:2]\n"},
      {"partial body", Behaviour::PartialBody,
       "Received byte 0xA8\nPacket Length: 46\nAbout to read 43 bytes\n[Gateway] Query FAILED Avalon\nEnd of file [asio.misc:2]\n"},
  };
  for (const auto& testCase : cases) {
    FakeShardServer shard({.Mode = testCase.Mode});
    StopSignal stop;
    const auto run = Probe(ShardAt("127.0.0.1", shard.Port()), 500ms, stop);
    EXPECT_FALSE(run.Accepted) << testCase.Name;
    EXPECT_EQ(run.Lines, Prefix("Avalon", shard.Port()) + "Connected!\nHandshake sent!\n" + testCase.Expected)
        << testCase.Name;
    // The shard notices the close a little later than the probe ends, so this waits instead of
    // checking once.
    EXPECT_TRUE(shard.WaitForOpenAtMost(0)) << testCase.Name;
  }
}

TEST(ShardAuthProbeTest, RefusedConnectionAndStopSignalAreFailures) {
  StopSignal stop;
  // Binding to port 0 gets a free port from the system, and the acceptor closes it when the lambda
  // returns, so a connection there is refused.
  const int closedPort = [] {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    return acceptor.local_endpoint().port();
  }();
  auto refused = Probe(ShardAt("127.0.0.1", closedPort), 2000ms, stop);
  EXPECT_FALSE(refused.Accepted);
  EXPECT_EQ(refused.Lines, Prefix("Avalon", closedPort) + "[Gateway] Query FAILED Avalon\nConnection refused [system:111]\n");

  FakeShardServer silent({.Mode = Behaviour::Silent});
  const auto start = std::chrono::steady_clock::now();
  // Waiting for the accepted connection makes the stop hit a probe that is under way. With a limit
  // of 60 s, ending within 20 s can only be the stop's doing.
  auto stopped = Probe(ShardAt("127.0.0.1", silent.Port()), 60000ms, stop, [&] {
    silent.WaitForAccepted(1);
    stop.Fire();
  });
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
  EXPECT_FALSE(stopped.Accepted);
  EXPECT_NE(stopped.Lines.find("[Gateway] Query FAILED Avalon\nCancelled: the appliance is shutting down\n"),
            std::string::npos)
      << stopped.Lines;
  EXPECT_TRUE(silent.WaitForOpenAtMost(0));
}

// A session may hold a shard taken off the live list after it read the list: no connection, no password.
TEST(ShardAuthProbeTest, AShardWithdrawnFromTheLiveListIsNotContacted) {
  FakeShardServer server;
  StopSignal stop;
  auto shard = ShardAt("127.0.0.1", server.Port());
  shard->Withdrawn = true;
  const auto probe = Probe(shard, 2000ms, stop);
  EXPECT_FALSE(probe.Accepted);
  // The check comes before the "Querying" line, so even the address is not printed.
  EXPECT_EQ(probe.Lines, "DEBUG: Entered QueryShardAuthAsync\n[Gateway] Skipped Avalon: no longer authorised\n");
  EXPECT_EQ(server.AcceptedConnections(), 0u);
}

// A time limit or a stop that comes just as the shard answers must find nothing of the probe left to
// cancel (under AddressSanitizer this once read the probe's freed socket).
TEST(ShardAuthProbeTest, ATimeLimitOrStopThatMeetsTheAnswerEndsWithTheProbe) {
  FakeShardServer shard;
  for (std::size_t run = 1; run <= 60; ++run) {
    StopSignal stop;
    const bool viaStop = run % 2 == 0;
    // Odd runs give 2 or 4 ms (run 1: 1 + 1, run 3: 3 + 1), close to the time a local shard needs
    // to answer. Even runs have a generous limit, so that the stop is what meets the answer.
    const auto limit = viaStop ? 2000ms : std::chrono::milliseconds(run % 4 + 1);
    const auto probe = Probe(ShardAt("127.0.0.1", shard.Port()), limit, stop, [&] {
      if (!viaStop) return;
      shard.WaitForAccepted(run);
      stop.Fire();
    });
    const bool failed = probe.Lines.find("[Gateway] Query FAILED Avalon\n") != std::string::npos;
    // Either side may win the race, but a probe has to end in exactly one way: accepted without a
    // failure line, or failed with one.
    EXPECT_NE(probe.Accepted, failed) << probe.Lines;
  }
  EXPECT_TRUE(shard.WaitForOpenAtMost(0));
}

// The address is printed without brackets, so the port follows "::1" after one more colon.
TEST(ShardAuthProbeTest, ProbesShardsOnIpv6) {
  FakeShardServer shard({.Mode = Behaviour::Accept, .Address = "::1"});
  StopSignal stop;
  auto run = Probe(ShardAt("::1", shard.Port()), 2000ms, stop);
  EXPECT_TRUE(run.Accepted);
  EXPECT_NE(run.Lines.find("[Gateway] Querying Avalon ::1:" + std::to_string(shard.Port()) + "\nConnected!\n"),
            std::string::npos);
}

}  // namespace
}  // namespace corvith
