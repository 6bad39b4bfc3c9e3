#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "common/Text.h"
#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "federation/RegistrationFrame.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"

namespace corvith {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ApplianceProcess;
using testing::BridgeClient;
using testing::BridgeFrame;
using testing::RawConnection;

constexpr std::string_view kMark = "\xEF\xBB\xBF";

// An appliance with one authorised shard, "alpha" named "Alpha Shard".
class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() {
    scratch.CopyAppliancePages();
    secret = FileKeyStore(Keys()).AddOrRotateShard("alpha", "Alpha Shard");
    ApplianceProcess::Options options;
    options.WorkingDirectory = scratch.Path();
    appliance.emplace(options);
    EXPECT_TRUE(appliance->WaitUntilReady()) << appliance->Output() << appliance->Errors();
    bridge.emplace(appliance->RegistrationPort());
  }
  ~RegistrationTest() override {
    appliance->Interrupt();
    EXPECT_EQ(appliance->WaitForExit(), 0) << appliance->Errors();
  }

  fs::path Keys() const { return scratch.Path() / "federation_keys.json"; }

  BridgeFrame Alpha() const {
    BridgeFrame frame;
    frame.ShardId = "alpha";
    frame.ShardName = "Alpha Shard";
    frame.Signature = testing::SignRegistration(secret, "alpha", "Alpha Shard");
    return frame;
  }

  testing::ScratchDirectory scratch;
  std::string secret;
  std::optional<ApplianceProcess> appliance;
  std::optional<BridgeClient> bridge;
};

TEST_F(RegistrationTest, AdmittedFrameIsAnsweredLoggedAndRecorded) {
  auto frame = Alpha();
  frame.LoadPercent = 42;
  frame.CurrentPlayers = 17;
  frame.GamePort = 2600;
  EXPECT_EQ(bridge->Register(frame), "OK");
  EXPECT_TRUE(appliance->WaitForOutput("[Registry] Heartbeat OK: Alpha Shard (127.0.0.1:2600) [Load: 42%] [Players: 17]\n"));

  const auto stored = FileKeyStore(Keys()).GetShard("alpha");
  ASSERT_TRUE(stored->LastHeartbeatUtc);
  EXPECT_EQ(stored->LastLoadPercent, 42);
  EXPECT_EQ(stored->CurrentPlayers, 17);

  // The same shard as its bridge might also send it: lower-case hex, a byte-order mark, a bare LF or CR.
  auto lower = Alpha();
  for (char& c : lower.Signature) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(bridge->Register(lower), "OK");
  for (const std::string ending : {"\n", "\r"}) {
    EXPECT_EQ(bridge->Exchange(std::string(kMark) + Alpha().Line() + ending).Line, "OK") << ending.size();
  }
  // An IPv6 address in the frame prints in its compressed form (here the IPv4-mapped form of the
  // address the frame comes from, as the registration port listens on IPv4 only).
  auto v6 = Alpha();
  v6.PublicIp = "0:0:0:0:0:ffff:7f00:0001";
  EXPECT_EQ(bridge->Register(v6), "OK");
  EXPECT_TRUE(appliance->WaitForOutput("[Registry] Heartbeat OK: Alpha Shard (::ffff:127.0.0.1:2593)"));
}

TEST_F(RegistrationTest, RefusalsCarryTheRegistryReasonAndAreLogged) {
  FileKeyStore(Keys()).AddOrRotateShard("gone", "Gone Shard");
  FileKeyStore(Keys()).RevokeShard("gone");
  auto with = [&](auto change) {
    auto frame = Alpha();
    change(frame);
    return frame;
  };
  struct Case {
    BridgeFrame Frame;
    std::string Reason;
  } cases[] = {
      {with([](BridgeFrame& f) { f.IsFederated = "yes"; }), ""},
      {with([](BridgeFrame& f) { f.ShardName = "Europa Reborn"; }),
       "Charter Violation (Article II): Shard name 'Europa Reborn' uses a reserved official name."},
      {with([](BridgeFrame& f) { f.ShardName = "  "; }),
       "Charter Violation (Article II): Shard name '' uses a reserved official name."},
      {with([](BridgeFrame& f) { f.Signature = " "; }), "Unauthorized: Missing ShardId or cryptographic signature."},
      {with([](BridgeFrame& f) { f.ShardId = "beta"; }),
       "Unauthorized: ShardId 'beta' is not authorized or has been revoked."},
      {with([](BridgeFrame& f) { f.ShardId = "gone"; }),
       "Unauthorized: ShardId 'gone' is not authorized or has been revoked."},
      {with([](BridgeFrame& f) { f.ShardName = "Alpha shard"; }),
       "Unauthorized: ShardName 'Alpha shard' does not match authorized name 'Alpha Shard'."},
      {with([](BridgeFrame& f) { f.Signature.back() = f.Signature.back() == '0' ? '1' : '0'; }),
       "Unauthorized: Invalid HMAC signature for 'alpha'."},
  };
  // Each from its own address: refusal lines are limited per sender.
  int sender = 10;
  for (const auto& c : cases) {
    const std::string source = "127.0.0." + std::to_string(sender++);
    EXPECT_EQ(bridge->Register(c.Frame, source.c_str()), "ERR|" + c.Reason) << c.Frame.Line();
    const std::string name(Text::Trim(c.Frame.ShardName));
    EXPECT_TRUE(appliance->WaitForOutput("[Registry] Rejected '" + name + "': " + c.Reason + "\n")) << c.Reason;
  }
  EXPECT_FALSE(FileKeyStore(Keys()).GetShard("alpha")->LastHeartbeatUtc);
}

TEST_F(RegistrationTest, MalformedAndInvalidFramesGetTheirErrorsWithoutALogLine) {
  const std::pair<std::string, std::string> cases[] = {
      {Alpha().Line() + "|", "ERR|Malformed registration frame"},
      {"reg" + Alpha().Line().substr(3), "ERR|Malformed registration frame"},
      {"\x01\x02\xFF\xFEgarbage", "ERR|Malformed registration frame"},
      {"REG|alpha|Alpha Shard| 127.0.0.1|1|1|1|1|1|1|x", "ERR|Invalid numeric or IP fields"},
      {"REG|alpha|Alpha Shard|127.0.0.1|1|1|256|1|1|1|x", "ERR|Invalid numeric or IP fields"},
      {"REG|alpha|Alpha Shard|127.0.0.1|1|1|1|70000|1|1|x", "ERR|Invalid numeric or IP fields"},
      {"REG|alpha|Alpha Shard|127.0.0.1|1|1|1|1|-1|1|x", "ERR|Invalid numeric or IP fields"},
      // Ports outside the TCP range, in either form.
      {"REG|alpha|Alpha Shard|127.0.0.1|70000|2593|1|1|1|1|x", "ERR|Invalid numeric or IP fields"},
      {"REG|alpha|Alpha Shard|127.0.0.1|2593|-5|1|1|1|1|x", "ERR|Invalid numeric or IP fields"},
      {"REG|alpha|Alpha Shard|127.0.0.1|0|2593|1|1|1|1|x", "ERR|Invalid numeric or IP fields"},
      {"REG2|alpha|Alpha Shard|127.0.0.1|2593|65536|1|1|1|1|1|1|x", "ERR|Invalid numeric or IP fields"},
      {"REG2|alpha|Alpha Shard|127.0.0.1|2593|2593|1|1|1|1|1|x", "ERR|Malformed registration frame"},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(bridge->Exchange(line + "\r\n").Line, reply) << line;
  EXPECT_EQ(appliance->Output().find("Rejected"), std::string::npos);
}

TEST_F(RegistrationTest, ConnectionsThatEarnNoReplyAreClosed) {
  auto readAll = [&](std::string_view bytes, std::chrono::milliseconds limit = 8s) {
    RawConnection connection(appliance->RegistrationPort());
    connection.Send(bytes);
    return connection.Read(limit);
  };
  // Blank lines and a peer that closes at once see only the byte-order mark.
  for (const std::string bytes : {"\r\n", "  \t \n", ""}) {
    RawConnection connection(appliance->RegistrationPort());
    connection.Send(bytes);
    if (bytes.empty()) connection.CloseSending();
    const auto received = connection.Read(8s);
    EXPECT_EQ(received.Bytes, kMark) << bytes.size();
    EXPECT_TRUE(received.Closed);
  }

  // A peer that sends nothing is let go after three seconds.
  const auto start = std::chrono::steady_clock::now();
  const auto idle = readAll("");
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(idle.Closed);
  EXPECT_EQ(idle.Bytes, kMark);
  EXPECT_GE(waited, 2500ms);
  EXPECT_LE(waited, 7s);

  // A line longer than 8 KiB is cut off without a reply.
  const auto longLine = readAll(std::string(9 * 1024, 'x'));
  EXPECT_TRUE(longLine.Closed);
  EXPECT_EQ(longLine.Bytes.substr(0, 3), kMark);
  EXPECT_EQ(longLine.Bytes.find("ERR"), std::string::npos);

  // Only the first of two frames is answered.
  const auto twice = readAll(Alpha().Line() + "\r\n" + Alpha().Line() + "\r\n");
  EXPECT_EQ(twice.Bytes, std::string(kMark) + "OK\r\n");
  EXPECT_TRUE(twice.Closed);
}

TEST_F(RegistrationTest, GoodFramesAreAnsweredThroughAFloodOfBadInput) {
  const auto port = appliance->RegistrationPort();
  // What the process sets up once, the first time it holds many connections, belongs to the baseline.
  {
    std::vector<std::unique_ptr<RawConnection>> warmUp;
    for (int i = 0; i < 1000; ++i) warmUp.push_back(std::make_unique<RawConnection>(port));
    RawConnection(port).Send(std::string(1 << 20, 'A'));
  }
  std::this_thread::sleep_for(1500ms);
  const auto descriptorsBefore = appliance->OpenDescriptorCount();

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 1000; ++i) idle.push_back(std::make_unique<RawConnection>(port));
  auto abusers = std::async(std::launch::async, [port] {
    for (int round = 0; round < 5; ++round) {
      RawConnection megabyte(port);
      megabyte.Send(std::string(1 << 20, 'A'));
      RawConnection garbage(port);
      std::string bytes;
      for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
      garbage.Send(bytes + "\n");
      RawConnection invalidUtf8(port);
      invalidUtf8.Send("REG|alpha|\xC0\xAF\xED\xA0\x80|127.0.0.1|1|1|1|1|1|1|\xFF\n");
      garbage.Read(5s);
      invalidUtf8.Read(5s);
    }
  });

  // Good frames are answered at their usual pace: never as late as the 3 s an idle connection is given,
  // which a frame stuck behind the idle ones would wait out, and most of them quickly (a loaded machine
  // may hold up the odd one).
  std::vector<std::chrono::steady_clock::duration> answered;
  for (int i = 0; i < 20; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bridge->Register(Alpha()), "OK");
    answered.push_back(std::chrono::steady_clock::now() - start);
    EXPECT_LT(answered.back(), 3s) << "frame " << i;
  }
  std::ranges::sort(answered);
  EXPECT_LE(answered[answered.size() / 2], 1s);
  abusers.get();
  EXPECT_TRUE(appliance->WaitForOutput("[Registry] Rejected '\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD': "))
      << "invalid UTF-8 reads as replacement characters";

  // The idle connections are let go after their time limit, and nothing leaks.
  for (auto& connection : idle) EXPECT_TRUE(connection->Read(10s).Closed);
  idle.clear();
  bool settled = false;
  for (int i = 0; i < 50 && !settled; ++i) {
    settled = appliance->OpenDescriptorCount() <= descriptorsBefore;
    if (!settled) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(settled) << appliance->OpenDescriptorCount() << " > " << descriptorsBefore << "\n"
                       << appliance->DescribeOpenDescriptors();
  EXPECT_NO_THROW(FederationKeyManager::Load(Keys()));
  EXPECT_EQ(bridge->Register(Alpha()), "OK");
}

TEST_F(RegistrationTest, RevocationByTheCommandLineTakesEffectAtTheNextFrame) {
  EXPECT_EQ(bridge->Register(Alpha()), "OK");
  const auto revoke = testing::RunAppliance(scratch.Path(), {"--revoke-shard", "alpha"});
  ASSERT_EQ(revoke.ExitStatus, 0) << revoke.Errors;
  EXPECT_EQ(bridge->Register(Alpha()), "ERR|Unauthorized: ShardId 'alpha' is not authorized or has been revoked.");
  EXPECT_FALSE(FileKeyStore(Keys()).GetShard("alpha")->Enabled);
}

// Heartbeats keep the appliance rewriting the key store; commands that change it meanwhile lose nothing.
TEST_F(RegistrationTest, CommandsRunDuringAHeartbeatFloodLoseNothing) {
  std::atomic<bool> flooding = true;
  std::atomic<int> heartbeats = 0, failures = 0;
  std::vector<std::thread> bridges;
  for (int i = 0; i < 4; ++i) {
    bridges.emplace_back([&] {
      while (flooding) {
        try {
          ++(bridge->Register(Alpha()) == "OK" ? heartbeats : failures);
        } catch (const std::exception&) {
          ++failures;
        }
      }
    });
  }
  constexpr int kShards = 8;
  std::vector<std::string> keys;
  for (int i = 0; i < kShards; ++i) {
    const auto added = testing::RunAppliance(scratch.Path(), {"--add-shard", "s" + std::to_string(i), "S"});
    ASSERT_EQ(added.ExitStatus, 0) << added.Errors;
    const auto at = added.Output.find("Unique Secret Key: ");
    ASSERT_NE(at, std::string::npos) << added.Output;
    keys.push_back(added.Output.substr(at + 19, 64));
  }
  for (int i = 0; i < kShards; i += 2) {
    const auto revoked = testing::RunAppliance(scratch.Path(), {"--revoke-shard", "s" + std::to_string(i)});
    ASSERT_EQ(revoked.ExitStatus, 0) << revoked.Errors;
  }
  flooding = false;
  for (auto& thread : bridges) thread.join();
  EXPECT_GT(heartbeats, 0);
  EXPECT_EQ(failures, 0);
  for (int i = 0; i < kShards; ++i) {
    const auto shard = FileKeyStore(Keys()).GetShard("s" + std::to_string(i));
    ASSERT_TRUE(shard) << i;
    EXPECT_EQ(shard->SecretKey, keys[i]) << i;
    EXPECT_EQ(shard->Enabled, i % 2 == 1) << i;
  }
  EXPECT_TRUE(FileKeyStore(Keys()).GetShard("alpha")->Enabled);
}

// Ctrl+C while heartbeats are being written ends the appliance cleanly, and every heartbeat write it
// had started is whole.
TEST_F(RegistrationTest, CtrlCDuringAHeartbeatFloodExitsCleanlyWithAWholeKeyStore) {
  for (int round = 0; round < 3; ++round) {
    if (round > 0) {
      appliance.emplace(ApplianceProcess::Options{.WorkingDirectory = scratch.Path()});
      ASSERT_TRUE(appliance->WaitUntilReady()) << appliance->Output() << appliance->Errors();
      bridge.emplace(appliance->RegistrationPort());
    }
    std::atomic<int> heartbeats = 0;
    std::vector<std::thread> bridges;
    for (int i = 0; i < 8; ++i) {
      bridges.emplace_back([&] {
        try {
          for (;;) {
            if (bridge->Register(Alpha()) == "OK") ++heartbeats;
          }
        } catch (const std::exception&) {
          // The appliance has stopped.
        }
      });
    }
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (heartbeats < 50 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    EXPECT_GE(heartbeats, 50);
    appliance->Interrupt();
    EXPECT_EQ(appliance->WaitForExit(), 0) << appliance->Errors();
    for (auto& thread : bridges) thread.join();
    EXPECT_TRUE(FileKeyStore(Keys()).GetShard("alpha")->LastHeartbeatUtc);
  }
}

TEST_F(RegistrationTest, OutOfDescriptorsTheListenerBacksOffAndRecovers) {
  // Leave the appliance only a few spare descriptors beyond those it holds once it has started (the
  // client login listeners, one per I/O thread, may open after the registration listener).
  ASSERT_TRUE(appliance->WaitForOutput("[Gateway] Client Login Multiplexer listening on port"));
  const auto inUse = appliance->OpenDescriptorCount();
  rlimit original{};
  ASSERT_EQ(::prlimit(appliance->Pid(), RLIMIT_NOFILE, nullptr, &original), 0);
  const rlimit tight{inUse + 8, original.rlim_max};
  ASSERT_EQ(::prlimit(appliance->Pid(), RLIMIT_NOFILE, &tight, nullptr), 0);

  std::vector<std::unique_ptr<RawConnection>> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(std::make_unique<RawConnection>(appliance->RegistrationPort()));
  std::this_thread::sleep_for(1s);
  ASSERT_TRUE(appliance->WaitForOutput("[Control] Accept error: Too many open files\n"));
  const auto accepting = appliance->Output();

  // Waiting connections are served as descriptors free up: the idle ones leave after their time limit.
  // A frame accepted while the others still hold every descriptor may find none for its key-store write
  // and be closed unanswered; its bridge sends again, as bridges do, and gets through.
  const BridgeClient patient(appliance->RegistrationPort(), 30s);
  std::string reply;
  for (const auto until = std::chrono::steady_clock::now() + 60s; reply != "OK" && std::chrono::steady_clock::now() < until;) {
    try {
      reply = patient.Register(Alpha());
    } catch (const std::runtime_error&) {
      reply.clear();
    }
  }
  EXPECT_EQ(reply, "OK");
  idle.clear();

  // Backing off means a handful of error lines per second, not a spin.
  std::size_t errors = 0;
  for (auto at = accepting.find("Accept error"); at != std::string::npos; at = accepting.find("Accept error", at + 1))
    ++errors;
  EXPECT_LE(errors, 30u);
  ASSERT_EQ(::prlimit(appliance->Pid(), RLIMIT_NOFILE, &original, nullptr), 0);
  EXPECT_EQ(bridge->Register(Alpha()), "OK");
}

TEST_F(RegistrationTest, CtrlCEndsPendingConnections) {
  RawConnection waiting(appliance->RegistrationPort());
  EXPECT_EQ(waiting.Read(300ms).Bytes, kMark);
  appliance->Interrupt();
  EXPECT_TRUE(waiting.Read(2s).Closed);
}

TEST_F(RegistrationTest, NoFrameTakesOrMovesALiveShardWithoutItsKeyAndItsPlace) {
  // Alpha is live at 127.0.0.1 on a port where nothing listens: a login finds it and gets 82 03, where
  // an empty list would give 82 05.
  auto home = Alpha();
  home.LoginPort = testing::FreeTcpPort();
  ASSERT_EQ(bridge->Register(home), "OK");
  auto login = [&] { return testing::FakeGameClient(appliance->ClientPort()).Login(); };
  const testing::Bytes refusedByTheShard{0x82, 0x03};
  EXPECT_EQ(login(), refusedByTheShard);

  // An unsigned frame no longer removes the live shard.
  EXPECT_EQ(bridge->Exchange("REG|alpha|anything|127.0.0.1|1|1|0|0|0|0|nosignature\r\n").Line, "ERR|");
  EXPECT_EQ(login(), refusedByTheShard);

  // A captured frame replayed with another address is refused, without a public address on record...
  auto replay = home;
  replay.PublicIp = "127.0.0.2";
  EXPECT_EQ(bridge->Register(replay),
            "ERR|Unauthorized: the frame names 127.0.0.2 but comes from 127.0.0.1, and the appliance has no public "
            "address on record for this shard; send the frame from the shard's own address, or ask the appliance's "
            "administrator to set the shard's public address.");
  // ...and with one.
  testing::FakeShardServer moved(testing::FakeShardServer::Options{.Address = "127.0.0.2"});
  FileKeyStore(Keys()).UpdateShardMetadata("alpha", {.PublicIp = std::string("127.0.0.2"), .LoginPort = moved.Port()});
  auto elsewhere = home;
  elsewhere.LoginPort = moved.Port();
  EXPECT_EQ(bridge->Register(elsewhere),
            "ERR|Unauthorized: the appliance has 127.0.0.2 on record for this shard, not 127.0.0.1; ask its "
            "administrator to update the shard's public address.");
  EXPECT_EQ(login(), refusedByTheShard);

  // The right frame for the address on record, sent from elsewhere, is refused too...
  auto legitimate = elsewhere;
  legitimate.PublicIp = "127.0.0.2";
  EXPECT_EQ(bridge->Register(legitimate),
            "ERR|Unauthorized: the frame comes from 127.0.0.1, which is not an address of 127.0.0.2, the public "
            "address on record for this shard; send it from the shard's public address, or ask the appliance's "
            "administrator to update that address.");
  EXPECT_EQ(login(), refusedByTheShard);
  // ...and the shard's move to the address on record takes effect at once.
  EXPECT_EQ(bridge->Register(legitimate, "127.0.0.2"), "OK");
  EXPECT_EQ(login().at(0), 0xA8) << "a server list from the shard at its new address";
  EXPECT_EQ(moved.Handshakes().size(), 1u);
}

TEST_F(RegistrationTest, SignedFramesCannotBeReplayedAndOnlyTheShardsOwnLeaveTakesItOff) {
  // Alpha is live at 127.0.0.1 on a port where nothing listens: a login finds it and gets 82 03; with
  // no live shard it gets 82 05.
  const std::uint16_t loginPort = testing::FreeTcpPort();
  auto signedFrame = [&](std::uint64_t counter, bool federated) {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return RegistrationFrame::ComposeSigned(
        {.ShardId = "alpha",
         .ShardName = "Alpha Shard",
         .PublicIp = "127.0.0.1",
         .LoginPort = loginPort,
         .GamePort = 2593,
         .LoadPercent = 10,
         .CurrentPlayers = 5,
         .IsFederated = federated,
         .UnixSeconds = std::chrono::duration_cast<std::chrono::seconds>(now).count(),
         .Counter = counter},
        secret);
  };
  auto login = [&] { return testing::FakeGameClient(appliance->ClientPort()).Login(); };
  const testing::Bytes refusedByTheShard{0x82, 0x03};
  const testing::Bytes noShard{0x82, 0x05};

  const std::string captured = signedFrame(1, true);
  EXPECT_EQ(bridge->Register(captured), "OK");
  EXPECT_EQ(login(), refusedByTheShard);
  EXPECT_EQ(bridge->Register(captured),
            "ERR|Unauthorized: replayed frame for 'alpha': its counter 1 is not above the last one accepted; each "
            "frame must carry a new, higher counter.");

  // Leave frames from elsewhere, in either form, change nothing.
  const std::string leave = signedFrame(2, false);
  EXPECT_TRUE(bridge->Register(leave, "127.0.0.2").starts_with("ERR|Unauthorized: the frame names 127.0.0.1 but comes from 127.0.0.2"));
  auto oldLeave = Alpha();
  oldLeave.LoginPort = loginPort;
  oldLeave.IsFederated = "0";
  EXPECT_EQ(bridge->Register(oldLeave, "127.0.0.2"), "ERR|");
  EXPECT_EQ(login(), refusedByTheShard);

  // The shard's own leave takes it off at once; the same leave again is a replay.
  EXPECT_EQ(bridge->Register(leave), "ERR|");
  EXPECT_EQ(login(), noShard);
  EXPECT_TRUE(bridge->Register(leave).starts_with("ERR|Unauthorized: replayed frame for 'alpha'"));
}

TEST_F(RegistrationTest, RefusalLinesAreShortAndFewPerSender) {
  auto misnamed = Alpha();
  misnamed.ShardName = std::string(5000, 'x');
  constexpr std::size_t kRefusals = 20;
  for (std::size_t i = 0; i < kRefusals; ++i) {
    EXPECT_TRUE(bridge->Register(misnamed, "127.0.0.3").starts_with("ERR|Unauthorized: ShardName '" + misnamed.ShardName));
  }
  // Another sender still has its own lines.
  EXPECT_EQ(bridge->Register(misnamed, "127.0.0.4").substr(0, 30), "ERR|Unauthorized: ShardName 'x");
  ASSERT_TRUE(appliance->WaitForOutput("[Registry] Rejected '" + std::string(64, 'x') + "\u2026': Unauthorized: ShardName '"));
  const std::string output = appliance->Output();
  std::size_t lines = 0;
  for (auto at = output.find("[Registry] Rejected"); at != std::string::npos; at = output.find("[Registry] Rejected", at + 1)) {
    ++lines;
    EXPECT_LT(output.find('\n', at) - at, 500u);
  }
  // A few per sender and ten seconds (the unit tests count them exactly; here time may pass under load).
  EXPECT_LT(lines, kRefusals);
}

}  // namespace
}  // namespace corvith
