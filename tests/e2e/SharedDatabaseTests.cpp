// Two real appliances on one PostgreSQL database, as a federation runs them behind one name: what one
// hears or is told, the other serves within a second; one dying, or the database going away for a
// while, loses nothing that was accepted; an appliance's files move into an empty database.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <regex>
#include <thread>

#include "e2e/WebAppliance.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"
#include "fixtures/HttpsTestServer.h"
#include "fixtures/PostgresServer.h"
#include "fixtures/SharedDatabaseAppliances.h"

namespace corvith::testing {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// What one appliance is told or hears, the other honours within this.
constexpr auto kPropagation = 1s;
const HttpClient::Headers kJson = {{"Content-Type", "application/json"}};
constexpr const char* kCookie = "CorvithAuth";

// One server for the tests of this process (a start takes a second); each test has a database of its own.
PostgresServer& Server() {
  static PostgresServer server;
  return server;
}

// Polls until `condition` holds; an attempt begun before `limit` has passed still counts.
bool Within(Steady::duration limit, const std::function<bool()>& condition) {
  const auto deadline = Steady::now() + limit;
  for (;;) {
    if (Steady::now() > deadline) return false;
    if (condition()) return true;
    std::this_thread::sleep_for(20ms);
  }
}

// The shard names of the server list a game client gets from `appliance`; empty when the login is denied.
std::vector<std::string> Listed(const ApplianceProcess& appliance) {
  FakeGameClient client(appliance.ClientPort());
  const Bytes answer = client.Login();
  std::vector<std::string> names;
  if (answer.at(0) != 0xA8) return names;
  constexpr std::size_t kHeader = 6, kEntry = 40, kName = 32;
  for (std::size_t at = kHeader; at + kEntry <= answer.size(); at += kEntry) {
    const auto* name = reinterpret_cast<const char*>(answer.data() + at + 2);
    names.emplace_back(name, strnlen(name, kName));
  }
  return names;
}

bool Lists(const ApplianceProcess& appliance, const std::string& name) {
  const auto names = Listed(appliance);
  return std::find(names.begin(), names.end(), name) != names.end();
}

std::string KeyIn(const std::string& text, const char* pattern) {
  std::smatch key;
  return std::regex_search(text, key, std::regex(pattern)) ? key[1].str() : std::string();
}

// The secret key `--add-shard` printed.
std::string CommandLineKey(const CommandResult& result) {
  return KeyIn(result.Output, "Unique Secret Key: ([0-9A-F]{64})");
}

BridgeFrame Frame(const std::string& id, const std::string& name, const std::string& secret,
                  std::uint16_t loginPort = 2593) {
  BridgeFrame frame{.ShardId = id, .ShardName = name};
  frame.LoginPort = loginPort;
  frame.Signature = SignRegistration(secret, id, name);
  return frame;
}

// A registration reply, or the failure to get one, as text.
std::string Reply(const ApplianceProcess& appliance, const BridgeFrame& frame) {
  try {
    return BridgeClient(appliance.RegistrationPort(), 5s).Register(frame);
  } catch (const std::exception& error) {
    return std::string("no reply: ") + error.what();
  }
}

// The shard's entry in a console's GET /api/shards, or null.
boost::json::object ShardEntry(HttpClient& console, const std::string& id) {
  const auto answer = console.Get("/api/shards");
  if (answer.Status != 200) return {};
  const boost::json::value shards = boost::json::parse(answer.Body);
  for (const auto& entry : shards.as_array()) {
    if (entry.as_object().at("shardId").as_string() == id) return entry.as_object();
  }
  return {};
}

std::string NameOf(HttpClient& console, const std::string& id) {
  const auto entry = ShardEntry(console, id);
  return entry.contains("shardName") ? std::string(entry.at("shardName").as_string()) : std::string();
}

std::int64_t LastLoad(HttpClient& console, const std::string& id) {
  const auto entry = ShardEntry(console, id);
  return entry.contains("lastLoadPercent") ? entry.at("lastLoadPercent").to_number<std::int64_t>() : -1;
}

std::size_t Count(const std::string& text, std::string_view fragment) {
  std::size_t count = 0;
  for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++count;
  return count;
}

// Appliances A (0) and B (1) on a fresh database, the first SuperAdmin made through B with the token A
// announced (the first-run state is shared), signed in on both consoles.
class SharedDatabaseTest : public ::testing::Test {
 protected:
  SharedDatabaseTest() : appliances(Server(), 2) {}

  void SetUp() override {
    const std::string token = appliances.SetupToken(0);
    ASSERT_FALSE(token.empty()) << A().Output();
    EXPECT_EQ(appliances.SetupToken(1), token) << "both announce the one shared token";
    HttpClient setup(B().WebPort());
    ASSERT_EQ(setup.Post("/api/setup", R"({"username":"admin","password":")" + std::string(kAdminPassword) +
                                           R"(","setupToken":")" + token + "\"}")
                  .Status,
              200);
    for (std::size_t i = 0; i < 2; ++i) {
      consoles.push_back(std::make_unique<HttpClient>(appliances[i].WebPort()));
      ASSERT_EQ(SignIn(*consoles.back(), "admin", kAdminPassword), 200) << "appliance " << i;
    }
  }

  void TearDown() override { EXPECT_EQ(appliances.StopAll(), ""); }

  ApplianceProcess& A() { return appliances[0]; }
  ApplianceProcess& B() { return appliances[1]; }
  HttpClient& Console(std::size_t index) { return *consoles.at(index); }

  static int SignIn(HttpClient& client, const std::string& name, const std::string& password) {
    return client.Post("/api/login", R"({"username":")" + name + R"(","password":")" + password + "\"}").Status;
  }

  // Authorises a shard in a console; returns its secret key.
  static std::string Authorise(HttpClient& console, const std::string& id, const std::string& name) {
    const auto answer = console.Post("/api/shards", R"({"shardId":")" + id + R"(","shardName":")" + name + "\"}");
    EXPECT_EQ(answer.Status, 200) << answer.Body;
    return KeyIn(answer.Body, R"re("secretKey":"([0-9A-F]{64})")re");
  }

  SharedDatabaseAppliances appliances;
  std::vector<std::unique_ptr<HttpClient>> consoles;
};

TEST_F(SharedDatabaseTest, AShardHeardOnlyByOneIsListedByBothAndLeavesBothWhenTakenOff) {
  const struct {
    const char* How;
    std::function<void(const BridgeFrame& frame)> TakeOff;
  } cases[] = {
      {"revoked on the command line beside B",
       [&](const BridgeFrame& frame) {
         const auto revoked = appliances.Run(1, {"--revoke-shard", frame.ShardId});
         EXPECT_EQ(revoked.ExitStatus, 0) << revoked.Errors;
         EXPECT_NE(revoked.Output.find("[Expulsion] Removed '" + frame.ShardId + "'"), std::string::npos)
             << revoked.Output;
       }},
      {"revoked in A's console",
       [&](const BridgeFrame& frame) {
         EXPECT_EQ(Console(0).Send("POST", "/api/shards/" + frame.ShardId + "/revoke").Status, 200);
       }},
      {"revoked in B's console",
       [&](const BridgeFrame& frame) {
         EXPECT_EQ(Console(1).Send("POST", "/api/shards/" + frame.ShardId + "/revoke").Status, 200);
       }},
      {"deleted in B's console",
       [&](const BridgeFrame& frame) { EXPECT_EQ(Console(1).Send("DELETE", "/api/shards/" + frame.ShardId).Status, 200); }},
      {"its own leave frame to A",
       [&](const BridgeFrame& frame) {
         BridgeFrame leave = frame;
         leave.IsFederated = "0";
         EXPECT_EQ(Reply(A(), leave), "ERR|") << "a leave is answered as a frame that is not admitted";
       }},
  };
  std::vector<std::unique_ptr<FakeShardServer>> servers;
  std::vector<BridgeFrame> frames;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const std::string id = "s" + std::to_string(i), name = "Shard " + std::to_string(i);
    servers.push_back(std::make_unique<FakeShardServer>());
    frames.push_back(Frame(id, name, Authorise(Console(0), id, name), servers.back()->Port()));
    ASSERT_EQ(Reply(A(), frames.back()), "OK");
    EXPECT_TRUE(Within(kPropagation, [&] { return Lists(B(), name); })) << name << " heard by A only";
  }
  EXPECT_EQ(Listed(B()).size(), std::size(cases));

  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].How);
    cases[i].TakeOff(frames[i]);
    const std::string& name = frames[i].ShardName;
    EXPECT_TRUE(Within(kPropagation, [&] { return !Lists(A(), name) && !Lists(B(), name); }));
    // The others stay: both lists still reach the shards left.
    EXPECT_EQ(Listed(A()).size(), std::size(cases) - i - 1);
    EXPECT_EQ(Listed(B()).size(), std::size(cases) - i - 1);
  }
}

TEST_F(SharedDatabaseTest, ShardChangesMadeBesideOrInEitherAreHonouredByBothAndNoneIsUndone) {
  const struct {
    const char* How;
    std::function<std::string(const std::string& id, const std::string& name)> Authorise;
  } authorisations[] = {
      {"--add-shard beside A", [&](auto& id, auto& name) { return CommandLineKey(appliances.Run(0, {"--add-shard", id, name})); }},
      {"--add-shard beside B", [&](auto& id, auto& name) { return CommandLineKey(appliances.Run(1, {"--add-shard", id, name})); }},
      {"A's console", [&](auto& id, auto& name) { return Authorise(Console(0), id, name); }},
      {"B's console", [&](auto& id, auto& name) { return Authorise(Console(1), id, name); }},
  };
  std::vector<BridgeFrame> frames;
  std::vector<std::string> secrets;
  for (std::size_t i = 0; i < std::size(authorisations); ++i) {
    SCOPED_TRACE(authorisations[i].How);
    const std::string id = "s" + std::to_string(i), name = "Shard " + std::to_string(i);
    secrets.push_back(authorisations[i].Authorise(id, name));
    ASSERT_EQ(secrets.back().size(), 64u);
    frames.push_back(Frame(id, name, secrets.back()));
    for (std::size_t at = 0; at < 2; ++at) {
      EXPECT_TRUE(Within(kPropagation, [&] { return Reply(appliances[at], frames.back()) == "OK"; }))
          << "appliance " << at << ": " << Reply(appliances[at], frames.back());
    }
  }

  // An edit in either console renames the shard for both: the new name is accepted, the old refused.
  for (std::size_t at = 0; at < 2; ++at) {
    const std::string renamed = "Renamed " + std::to_string(at);
    ASSERT_EQ(Console(at).Send("PUT", "/api/shards/s" + std::to_string(at), R"({"shardName":")" + renamed + "\"}", kJson)
                  .Status,
              200);
    const BridgeFrame frame = Frame(frames[at].ShardId, renamed, secrets[at]);
    EXPECT_TRUE(Within(kPropagation, [&] { return Reply(appliances[1 - at], frame) == "OK"; }))
        << "edited on " << at << ": " << Reply(appliances[1 - at], frame);
    EXPECT_EQ(Reply(appliances[1 - at], frames[at]).rfind("ERR|Unauthorized: ShardName", 0), 0u);
  }

  // Edits of different shards at the same time on A and B: each appliance's last edit stays.
  constexpr int kRounds = 20;
  auto editor = [&](std::size_t at, const std::string& id, const std::string& prefix) {
    for (int round = 1; round <= kRounds; ++round) {
      const auto answer = Console(at).Send(
          "PUT", "/api/shards/" + id,
          R"({"shardName":")" + prefix + std::to_string(round) + R"(","description":"round )" +
              std::to_string(round) + "\"}",
          kJson);
      EXPECT_EQ(answer.Status, 200) << prefix << round << ": " << answer.Body;
    }
  };
  std::thread onA(editor, 0, "s2", "Gamma ");
  std::thread onB(editor, 1, "s3", "Delta ");
  onA.join();
  onB.join();
  for (std::size_t at = 0; at < 2; ++at) {
    EXPECT_TRUE(Within(kPropagation, [&] {
      return NameOf(Console(at), "s2") == "Gamma 20" && NameOf(Console(at), "s3") == "Delta 20";
    })) << "appliance " << at << ": " << Console(at).Get("/api/shards").Body;
  }
  const auto listed = appliances.Run(1, {"--list-shards"});
  EXPECT_EQ(listed.ExitStatus, 0) << listed.Errors;
  for (const char* line : {"Authorized Federation Shards (4):", "s0 -> \"Renamed 0\"", "s1 -> \"Renamed 1\"",
                           "s2 -> \"Gamma 20\"", "s3 -> \"Delta 20\""}) {
    EXPECT_NE(listed.Output.find(line), std::string::npos) << line << "\n" << listed.Output;
  }
}

TEST_F(SharedDatabaseTest, UsersAndSessionsAreSharedAndEndingOnOneEndsThemOnTheOther) {
  ASSERT_EQ(Console(1).Post("/api/users", R"({"username":"bob","password":"bob's pass 1"})").Status, 200);
  const std::string bobId = KeyIn(Console(0).Get("/api/users").Body, R"re("id":(\d+),"username":"bob")re");
  ASSERT_FALSE(bobId.empty()) << "B's new user is in A's list";
  HttpClient onA(A().WebPort());
  ASSERT_EQ(SignIn(onA, "bob", "bob's pass 1"), 200) << "a user created on B signs in on A";
  HttpClient carried(B().WebPort());
  carried.SetCookie(kCookie, onA.Cookie(kCookie).value_or(""));
  EXPECT_EQ(carried.Get("/api/me").Status, 200) << "A's cookie is accepted by B";

  std::string password = "bob's pass 1";
  const struct {
    const char* How;
    std::size_t On;  // the appliance where it happens; the session checked is on the other
    std::function<void(HttpClient& bobThere)> End;
    std::function<void()> Undo;
  } endings[] = {
      {"sign-out on A", 0, [](HttpClient& bobThere) { EXPECT_EQ(bobThere.Get("/logout").Status, 302); }, {}},
      {"disabled on B", 1,
       [&](HttpClient&) { EXPECT_EQ(Console(1).Send("POST", "/api/users/" + bobId + "/disable").Status, 200); },
       [&] { EXPECT_EQ(Console(1).Send("POST", "/api/users/" + bobId + "/enable").Status, 200); }},
      {"promoted on A", 0,
       [&](HttpClient&) { EXPECT_EQ(Console(0).Send("POST", "/api/users/" + bobId + "/promote").Status, 200); }, {}},
      {"password reset on B", 1,
       [&](HttpClient&) {
         EXPECT_EQ(Console(1).Post("/api/users/" + bobId + "/reset-password", R"({"password":"bob's pass 2"})").Status,
                   200);
         password = "bob's pass 2";
       },
       {}},
  };
  for (const auto& ending : endings) {
    SCOPED_TRACE(ending.How);
    HttpClient there(appliances[ending.On].WebPort()), other(appliances[1 - ending.On].WebPort());
    ASSERT_EQ(SignIn(there, "bob", password), 200);
    ASSERT_EQ(SignIn(other, "bob", password), 200);
    ASSERT_EQ(other.Get("/api/me").Status, 200);
    ending.End(there);
    EXPECT_EQ(there.Get("/api/me").Status, 401);
    EXPECT_TRUE(Within(kPropagation, [&] { return other.Get("/api/me").Status == 401; }));
    if (ending.Undo) ending.Undo();
  }
  HttpClient again(A().WebPort());
  EXPECT_EQ(SignIn(again, "bob", "bob's pass 1"), 401) << "the old password is gone on A too";
  EXPECT_EQ(SignIn(again, "bob", "bob's pass 2"), 200);
  EXPECT_NE(again.Get("/api/me").Body.find("SuperAdmin"), std::string::npos) << "B's promotion is seen by A";
}

TEST(SharedDatabaseDirectoryTest, OnlyOneAppliancePublishesAndAnotherTakesOverWhenItDies) {
  HttpsTestServer directory;
  directory.SetAnswer({204, "text/plain", ""});
  SharedDatabaseAppliances appliances(Server(), 2,
                                      {{"DIRECTORY_ENDPOINT", directory.Url()},
                                       {"DIRECTORY_API_KEY", "q3JmZXJhdGlvbi1rZXktZm9yLXRlc3RzLW9ubHktMTIzNA=="},
                                       {"SSL_CERT_FILE", directory.CertificateFile().string()}});
  constexpr std::string_view kPublished = "[Directory] Corvith update successful.";
  ASSERT_TRUE(directory.WaitForRequests(1, 30s));
  ASSERT_TRUE(Within(10s, [&] { return Count(appliances[0].Output() + appliances[1].Output(), kPublished) == 1; }));
  // Both began their first cycle at start-up: a second publisher would have posted by now.
  EXPECT_FALSE(directory.WaitForRequests(2, 3s)) << "both appliances published";
  const std::size_t leader = Count(appliances[0].Output(), kPublished) == 1 ? 0 : 1, follower = 1 - leader;

  appliances[leader].Kill();
  // Publishes are five minutes apart and no setting shortens that: an appliance that waited for its next
  // publish to try the leadership would leave the directory without news of the federation meanwhile.
  EXPECT_TRUE(directory.WaitForRequests(2, 30s)) << appliances[follower].Output();
  EXPECT_TRUE(appliances[follower].WaitForOutput(kPublished, 10s));
  const auto requests = directory.Requests();
  ASSERT_GE(requests.size(), 2u);
  const char* kIdentity = R"re("ApplianceId": "([0-9a-f-]{36})")re";
  EXPECT_EQ(KeyIn(requests[1].Body, kIdentity), KeyIn(requests[0].Body, kIdentity))
      << "one federation, one identity, whoever publishes";
  EXPECT_EQ(appliances.StopAll(), "");
}

// Players keep logging in and bridges keep sending through the other appliance, so it must serve all of them.
TEST_F(SharedDatabaseTest, KillingOneInALoginStormAndHeartbeatFloodLosesNothingTheOtherAccepted) {
  constexpr std::size_t kShards = 4, kPlayers = 6;
  std::vector<std::unique_ptr<FakeShardServer>> servers;
  std::vector<BridgeFrame> frames;
  for (std::size_t i = 0; i < kShards; ++i) {
    const std::string id = "s" + std::to_string(i), name = "Shard " + std::to_string(i);
    servers.push_back(std::make_unique<FakeShardServer>(FakeShardServer::Options{.Threads = 2}));
    frames.push_back(Frame(id, name, Authorise(Console(0), id, name), servers.back()->Port()));
    ASSERT_EQ(Reply(A(), frames.back()), "OK");
  }
  ASSERT_TRUE(Within(10s, [&] { return Listed(B()).size() == kShards; }));

  std::atomic<bool> aKilled = false, stop = false;
  std::mutex mutex;
  std::vector<std::string> failures;  // what B did not serve
  std::atomic<int> loginsOnB = 0, framesOnB = 0;
  auto fail = [&](std::string what) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(what));
  };
  std::vector<int> lastLoadOnB(kShards, -1);
  std::vector<std::thread> load;
  for (std::size_t p = 0; p < kPlayers; ++p) {
    load.emplace_back([&, p] {
      for (std::size_t round = p; !stop; ++round) {
        const bool toB = round % 2 == 0 || aKilled;
        try {
          const auto names = Listed(toB ? B() : A());
          if (toB && names.size() != kShards) fail("B listed " + std::to_string(names.size()) + " shards");
          loginsOnB += toB;
        } catch (const std::exception& error) {
          if (toB) fail(std::string("login on B: ") + error.what());
        }
      }
    });
  }
  for (std::size_t s = 0; s < kShards; ++s) {
    load.emplace_back([&, s] {
      BridgeFrame frame = frames[s];
      for (int round = 0; !stop; ++round) {
        frame.LoadPercent = round % 100 + 1;
        const bool toB = round % 2 == 1 || aKilled;
        const std::string reply = Reply(toB ? B() : A(), frame);
        if (!toB) continue;
        if (reply != "OK") fail("frame to B: " + reply);
        lastLoadOnB[s] = frame.LoadPercent;
        ++framesOnB;
      }
    });
  }
  std::this_thread::sleep_for(1500ms);  // the storm's length before the kill, not a wait for a condition
  aKilled = true;
  A().Kill();
  std::this_thread::sleep_for(2500ms);  // the same after it
  stop = true;
  for (auto& thread : load) thread.join();

  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
  EXPECT_GT(loginsOnB, 20);
  EXPECT_GT(framesOnB, 20);
  for (std::size_t s = 0; s < kShards; ++s) {
    EXPECT_TRUE(Within(5s, [&] { return LastLoad(Console(1), frames[s].ShardId) == lastLoadOnB[s]; }))
        << frames[s].ShardId << " in B's console: " << LastLoad(Console(1), frames[s].ShardId) << ", last sent "
        << lastLoadOnB[s];
  }
  // In the database, not only in B's memory: an appliance started now sees the same.
  ApplianceProcess& c = appliances[appliances.Add()];
  HttpClient console(c.WebPort());
  ASSERT_EQ(SignIn(console, "admin", kAdminPassword), 200);
  for (std::size_t s = 0; s < kShards; ++s) {
    EXPECT_TRUE(Within(5s, [&] { return LastLoad(console, frames[s].ShardId) == lastLoadOnB[s]; }))
        << frames[s].ShardId << " in a new appliance's console: " << LastLoad(console, frames[s].ShardId)
        << ", last sent " << lastLoadOnB[s];
  }
}

TEST_F(SharedDatabaseTest, BothServeThroughADatabaseRestartAndLoseNoHeartbeat) {
  constexpr std::size_t kShards = 2;
  std::vector<std::unique_ptr<FakeShardServer>> servers;
  std::vector<BridgeFrame> frames;
  for (std::size_t i = 0; i < kShards; ++i) {
    const std::string id = "s" + std::to_string(i), name = "Shard " + std::to_string(i);
    servers.push_back(std::make_unique<FakeShardServer>());
    frames.push_back(Frame(id, name, Authorise(Console(0), id, name), servers.back()->Port()));
    ASSERT_EQ(Reply(A(), frames.back()), "OK");
  }
  ASSERT_TRUE(Within(10s, [&] { return Listed(B()).size() == kShards; }));

  std::atomic<bool> stop = false;
  std::mutex mutex;
  std::vector<std::string> failures;
  auto fail = [&](std::string what) {
    std::lock_guard lock(mutex);
    failures.push_back(std::move(what));
  };
  std::vector<int> lastLoad(kShards, -1);
  std::vector<std::thread> load;
  for (std::size_t p = 0; p < 2; ++p) {
    load.emplace_back([&, p] {
      for (std::size_t round = 0; !stop; ++round) {
        const std::size_t at = (round + p) % 2;
        try {
          const auto names = Listed(appliances[at]);
          if (names.size() != kShards) fail("appliance " + std::to_string(at) + " listed " + std::to_string(names.size()));
        } catch (const std::exception& error) {
          fail("login on " + std::to_string(at) + ": " + error.what());
        }
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  for (std::size_t s = 0; s < kShards; ++s) {
    // Alternately to A and B, so that the two write what they held in the outage in either order.
    load.emplace_back([&, s] {
      BridgeFrame frame = frames[s];
      for (int round = 0; !stop; ++round) {
        frame.LoadPercent = round % 100 + 1;
        const std::string reply = Reply(appliances[static_cast<std::size_t>(round) % 2], frame);
        if (reply != "OK") fail("frame " + std::to_string(round) + ": " + reply);
        lastLoad[s] = frame.LoadPercent;
        std::this_thread::sleep_for(20ms);
      }
    });
  }

  // Lines an appliance may print at start-up are not the outage's.
  const std::size_t linesBefore[] = {Count(A().Output(), "[Database]"), Count(B().Output(), "[Database]")};
  Server().Stop();
  for (std::size_t at = 0; at < 2; ++at) {
    SCOPED_TRACE("appliance " + std::to_string(at) + " without its database");
    HttpClient probe(appliances[at].WebPort());
    EXPECT_TRUE(Within(30s, [&] {
      const auto health = probe.Get("/healthz");
      return health.Status == 200 && health.Body == "degraded";
    })) << probe.Get("/healthz").Body;
    EXPECT_NE(probe.Get("/metrics").Body.find("\ncorvith_database_up 0\n"), std::string::npos);
    const auto write = Console(at).Post("/api/shards", R"({"shardId":"late","shardName":"Late"})");
    EXPECT_EQ(write.Status, 503);
    EXPECT_TRUE(write.Body.size() > 2 && write.Body.front() == '"') << write.Body;
    EXPECT_TRUE(Within(30s, [&] { return Count(appliances[at].Output(), "[Database]") == linesBefore[at] + 1; }))
        << appliances[at].Output();
  }
  std::this_thread::sleep_for(1s);  // more of the outage under load
  Server().Start();

  for (std::size_t at = 0; at < 2; ++at) {
    SCOPED_TRACE("appliance " + std::to_string(at) + " with its database back");
    HttpClient probe(appliances[at].WebPort());
    // Reconnection backs off: up to its longest wait, 30 s.
    EXPECT_TRUE(Within(45s, [&] { return probe.Get("/healthz").Body == "ok"; })) << probe.Get("/healthz").Body;
    EXPECT_NE(probe.Get("/metrics").Body.find("\ncorvith_database_up 1\n"), std::string::npos);
    EXPECT_TRUE(Within(10s, [&] { return Count(appliances[at].Output(), "[Database]") == linesBefore[at] + 2; }))
        << appliances[at].Output();
  }
  std::this_thread::sleep_for(500ms);  // load after the return too
  stop = true;
  for (auto& thread : load) thread.join();
  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();

  EXPECT_EQ(Console(0).Post("/api/shards", R"({"shardId":"late","shardName":"Late"})").Status, 200);
  for (std::size_t at = 0; at < 2; ++at) {
    for (std::size_t s = 0; s < kShards; ++s) {
      EXPECT_TRUE(Within(10s, [&] { return LastLoad(Console(at), frames[s].ShardId) == lastLoad[s]; }))
          << frames[s].ShardId << " on appliance " << at << ": " << LastLoad(Console(at), frames[s].ShardId)
          << ", last sent " << lastLoad[s];
    }
  }
  const auto listed = appliances.Run(0, {"--list-shards"});
  EXPECT_NE(listed.Output.find("late -> \"Late\""), std::string::npos) << listed.Output;
  for (std::size_t at = 0; at < 2; ++at) {
    EXPECT_EQ(Count(appliances[at].Output(), "[Database]"), linesBefore[at] + 2) << "one line each way\n"
                                                                                 << appliances[at].Output();
  }
}

TEST(SharedDatabaseMigrationTest, AnAppliancesFilesMoveIntoAnEmptyDatabaseOnlyOnce) {
  ScratchDirectory files;
  files.CopyAppliancePages();
  const std::string secret = CommandLineKey(RunAppliance(files.Path(), {"--add-shard", "old", "Old Shard"}));
  ASSERT_EQ(secret.size(), 64u);
  std::string cookie;
  {
    WebAppliance web({.WorkingDirectory = files.Path()});
    web.CreateAdmin();
    web.SignIn(web.Client);
    ASSERT_EQ(web.Client.Post("/api/appliance/settings", R"({"applianceName":"Migrated Hub"})").Status, 200);
    cookie = web.Client.Cookie(kCookie).value_or("");
    web.Process.Interrupt();
    ASSERT_EQ(web.Process.WaitForExit(), 0);
  }
  const std::string database = Server().CreateDatabase();
  const Environment withDatabase = {{"DATABASE_URL", database}};
  const auto migrated = RunAppliance(files.Path(), {"--migrate-to-database"}, withDatabase);
  ASSERT_EQ(migrated.ExitStatus, 0) << migrated.Output << migrated.Errors;

  SharedDatabaseAppliances appliances(database, 1);
  ApplianceProcess& b = appliances[0];
  EXPECT_EQ(Reply(b, Frame("old", "Old Shard", secret)), "OK") << "the shard keeps its key";
  HttpClient console(b.WebPort());
  EXPECT_EQ(console.Post("/api/login", R"({"username":"admin","password":")" + std::string(kAdminPassword) + "\"}")
                .Status,
            200)
      << "the user keeps the password";
  HttpClient carried(b.WebPort());
  carried.SetCookie(kCookie, cookie);
  EXPECT_EQ(carried.Get("/api/me").Status, 200) << "the session key came along";
  EXPECT_EQ(console.Get("/api/appliance/name").Body, "\"Migrated Hub\"");
  EXPECT_EQ(appliances.SetupToken(0), "") << "set up already";

  const auto again = RunAppliance(files.Path(), {"--migrate-to-database"}, withDatabase);
  EXPECT_NE(again.ExitStatus, 0);
  EXPECT_FALSE((again.Output + again.Errors).empty());
  EXPECT_EQ(Reply(b, Frame("old", "Old Shard", secret)), "OK");
  EXPECT_EQ(appliances.StopAll(), "");
}

// An appliance that cannot reach its database at start stops at once and says why, never showing the
// password of the connection string.
TEST(SharedDatabaseStartTest, AnUnreachableDatabaseStopsTheStartWithAClearLine) {
  ScratchDirectory folder;
  const auto started = RunAppliance(
      folder.Path(), {},
      {{"DATABASE_URL", "postgresql://corvith:hunter2-secret@127.0.0.1:" + std::to_string(FreeTcpPort()) + "/corvith"}});
  EXPECT_EQ(started.ExitStatus, 1);
  EXPECT_NE(started.Errors.find("[Database] Cannot start on the shared database"), std::string::npos) << started.Errors;
  EXPECT_EQ((started.Output + started.Errors).find("hunter2-secret"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder.Path() / "auth.db")) << "nothing falls back to the files";
}

}  // namespace
}  // namespace corvith::testing
