// GET /metrics, GET /healthz and the console's statistics route of the real appliance, after real
// logins against fake shards; the metrics text is read by the Prometheus client's own parser.
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdio>
#include <fstream>
#include <map>

#include "WebAppliance.h"
#include "federation/FederationKeyManager.h"
#include "federation/FileKeyStore.h"
#include "fixtures/ApplianceProcess.h"
#include "fixtures/BridgeClient.h"
#include "fixtures/FakeGameClient.h"
#include "fixtures/FakeShardServer.h"
#include "fixtures/HttpClient.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using testing::FakeGameClient;
using testing::FakeShardServer;

// A label value that needs every escape the format has.
const std::string kOddId = "odd\"id\\x";

// The samples of a metrics text as the Prometheus client's parser reads them, keyed by
// name{label=value,...} (labels sorted by name, values unescaped).
std::map<std::string, double> ParseWithPrometheusClient(const std::string& text, const std::filesystem::path& folder) {
  // Each call overwrites the same file. The temporary stream is destroyed at the end of the
  // statement, which flushes and closes the file before the script opens it.
  const auto file = folder / "metrics.txt";
  std::ofstream(file, std::ios::binary) << text;
  const std::string command =
      "/usr/bin/python3 " + std::string(APPLIANCE_SOURCE_DIR) + "/tests/e2e/parse-metrics.py " + file.string();
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char chunk[4096];
  // Reads until the script closes its output. Its JSON can be longer than one chunk, and closing
  // the pipe early could stop the script while it still writes.
  for (std::size_t read; (read = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) output.append(chunk, read);
  // pclose returns the script's wait status, so 0 means that it ended normally with exit code 0.
  EXPECT_EQ(::pclose(pipe), 0) << "the Prometheus parser refused the text:\n" << text;
  std::map<std::string, double> samples;
  const boost::json::value parsed = boost::json::parse(output);
  for (const auto& entry : parsed.as_array()) {
    // From each entry, element 1 is taken as the name, 2 as the labels and 3 as the value.
    const auto& sample = entry.as_array();
    std::string key(sample[1].as_string());
    // A std::map sorts the labels by name, so the key does not depend on the order in which the
    // script gives them.
    std::map<std::string, std::string> labels;
    for (const auto& [name, value] : sample[2].as_object()) labels[name] = value.as_string();
    if (!labels.empty()) {
      key += "{";
      // A comma follows each label but the last: le and shard give {le=+Inf,shard=shard0}. A
      // sample without labels keeps its bare name.
      for (const auto& [name, value] : labels) key += name + "=" + value + (name == labels.rbegin()->first ? "" : ",");
      key += "}";
    }
    // JSON has no number for infinity, so a value that arrives as a string is taken as infinity.
    // Numbers may be written as integers or fractions; to_number accepts both.
    samples[key] = sample[3].is_string() ? INFINITY : sample[3].to_number<double>();
  }
  return samples;
}

// An IPv4 address of this host other than loopback; empty when it has none.
std::string NonLoopbackAddress() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return {};
  std::string found;
  for (const ifaddrs* entry = interfaces; entry && found.empty(); entry = entry->ifa_next) {
    // An interface can have no address at all, so the pointer is checked before the family, and
    // the family before the cast to an IPv4 address.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
    if ((ntohl(address->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text)) found = text;
  }
  ::freeifaddrs(interfaces);
  return found;
}

TEST(MetricsRemoteAccessTest, OtherAddressesThanLoopbackNeedTheConfiguredBearerToken) {
  const std::string address = NonLoopbackAddress();
  if (address.empty()) GTEST_SKIP() << "this host has no IPv4 address other than loopback";
  struct Case {
    std::string Token;  // METRICS_TOKEN
    std::vector<std::pair<std::string, int>> Answers;  // Authorization sent from `address` -> status
  };
  // With no token configured, a remote scrape is refused whatever it sends. With one configured, a
  // missing or wrong token still gets 403 and the matching one 200.
  const Case cases[] = {
      {"", {{"", 403}, {"Bearer anything", 403}}},
      {"scrape-token-1", {{"", 403}, {"Bearer wrong", 403}, {"Bearer scrape-token-1", 200}}},
  };
  for (const auto& c : cases) {
    const std::uint16_t port = testing::FreeTcpPort();
    testing::ApplianceProcess appliance({.Variables = {{"ASPNETCORE_URLS", "http://0.0.0.0:" + std::to_string(port)},
                                                       {"METRICS_TOKEN", c.Token}}});
    ASSERT_TRUE(appliance.WaitUntilReady()) << appliance.Output() << appliance.Errors();
    for (const auto& [authorization, status] : c.Answers) {
      // A connection to one of the host's own addresses normally has that address as its source
      // too, so the appliance sees a peer that is not loopback.
      testing::HttpClient remote(port, address);
      testing::HttpClient::Headers headers;
      // An empty string stands for no Authorization header, not for a header with an empty value.
      if (!authorization.empty()) headers.emplace_back("Authorization", authorization);
      const auto answer = remote.Get("/metrics", headers);
      EXPECT_EQ(answer.Status, status) << "token '" << c.Token << "', sent '" << authorization << "' from " << address;
      // Holds in both directions: a 200 must carry the metrics text, and a refusal must not.
      EXPECT_EQ(answer.Body.starts_with("# HELP corvith_"), status == 200) << answer.Body;
    }
    EXPECT_EQ(testing::HttpClient(port).Get("/metrics").Status, 200);  // loopback, no token
    EXPECT_EQ(testing::HttpClient(port, address).Get("/healthz").Status, 200);  // open to everyone
    appliance.Interrupt();
    EXPECT_EQ(appliance.WaitForExit(), 0) << appliance.Output() << appliance.Errors();
  }
}

// Starts an appliance that knows three shards: one that accepts logins, one that refuses them and
// one that never registers. The tests' expected figures build on this state and on the two
// heartbeats sent by the constructor.
class MetricsTest : public ::testing::Test {
 protected:
  MetricsTest() {
    scratch.CopyAppliancePages();
    // The keys go into the file before the process starts. Each call opens the store anew, so the
    // three shards gather in the one file.
    const std::string acceptingSecret = FileKeyStore(Keys()).AddOrRotateShard("shard0", "Avalon");
    const std::string refusingSecret = FileKeyStore(Keys()).AddOrRotateShard(kOddId, "Refuser");
    FileKeyStore(Keys()).AddOrRotateShard("quiet", "Never Seen");
    web.emplace(testing::ApplianceProcess::Options{.WorkingDirectory = scratch.Path()});
    EXPECT_TRUE(web->Process.WaitUntilReady());
    // Registering needs a ready appliance. The 7 and 3 players announced here make up the total of
    // 10 that the tests expect.
    Register("shard0", "Avalon", acceptingSecret, accepting.Port(), 7);
    Register(kOddId, "Refuser", refusingSecret, refusing.Port(), 3);
  }
  ~MetricsTest() override {
    web->Process.Interrupt();
    EXPECT_EQ(web->Process.WaitForExit(), 0) << web->Process.Errors();
  }

  // Returns nothing because ASSERT_EQ can only be used in a void function. The signature covers
  // the same id and name that the frame carries.
  void Register(const std::string& id, const std::string& name, const std::string& secret, std::uint16_t loginPort,
                int players) {
    testing::BridgeFrame frame{.ShardId = id, .ShardName = name, .LoginPort = loginPort, .GamePort = 2599};
    frame.CurrentPlayers = players;
    frame.Signature = testing::SignRegistration(secret, id, name);
    ASSERT_EQ(testing::BridgeClient(web->Process.RegistrationPort()).Register(frame), "OK");
  }

  std::filesystem::path Keys() const { return scratch.Path() / "federation_keys.json"; }

  // Members are destroyed in reverse order, so the appliance goes first, then the fake shards it
  // talks to, and its working directory last.
  testing::ScratchDirectory scratch;
  FakeShardServer accepting;
  FakeShardServer refusing{{.Mode = FakeShardServer::Behaviour::Refuse}};
  std::optional<testing::WebAppliance> web;
};

TEST_F(MetricsTest, ScrapeAfterLoginsParsesWithThePrometheusClientAndCountsWhatHappened) {
  for (int i = 0; i < 2; ++i) {
    FakeGameClient client(web->Process.ClientPort());
    EXPECT_EQ(client.FullLogin(0).size(), 11u);
    // Waits for the connection to close, so that each login is over before the next step.
    EXPECT_TRUE(client.WaitForClose());
  }
  // Takes the server list and leaves without choosing. Both live shards have been probed by then,
  // so this session adds to the probe counts but not to the hand-offs.
  FakeGameClient leaving(web->Process.ClientPort());
  leaving.Login();
  leaving.Close();
  // A frame that names the refusing shard with a wrong signature: a refused heartbeat of that shard.
  testing::BridgeFrame forged{.ShardId = kOddId, .ShardName = "Refuser", .Signature = std::string(64, '0')};
  EXPECT_NE(testing::BridgeClient(web->Process.RegistrationPort()).Register(forged), "OK");
  // An id with '|' in it gets an ERR| reply and counts as malformed, while the two wrongly signed
  // frames around it count as refused.
  EXPECT_EQ(testing::BridgeClient(web->Process.RegistrationPort()).Register({.ShardId = "x|y"}).substr(0, 4), "ERR|");
  // This id has no key, so its refusal may show in the total by reply but not under a shard label.
  const testing::BridgeFrame stranger{
      .ShardId = "stranger", .ShardName = "Stranger", .Signature = std::string(64, '0')};
  EXPECT_NE(testing::BridgeClient(web->Process.RegistrationPort()).Register(stranger), "OK");

  ASSERT_EQ(web->Client.Get("/healthz").Status, 200);  // a console answer to count
  // Sessions are counted once they end; the leaving client's ends when the appliance notices.
  std::map<std::string, double> samples;
  // Scrapes about every 50 ms for at most 10 seconds. Each scrape replaces the samples; if
  // sessions are still open at the deadline, the last samples go on to the checks below, which
  // then report it.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    const auto scrape = web->Client.Get("/metrics");
    ASSERT_EQ(scrape.Status, 200);
    EXPECT_EQ(scrape.Header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
    samples = ParseWithPrometheusClient(scrape.Body, scratch.Path());
    if (samples["corvith_client_sessions_in_progress"] == 0) break;
    std::this_thread::sleep_for(50ms);
  }
  // The parser has undone the escapes, so the key holds the id's plain quote and backslash.
  const std::string odd = "shard=" + kOddId;
  // Three keys, one never used, leave 2 live shards. Three sessions probe each of these once: 3
  // accepted and 3 denied. Two sessions end in a hand-off and one at the list. Of the five frames,
  // the fixture's 2 are ok, 2 are refused and 1 is malformed.
  const std::map<std::string, double> expected = {
      {"corvith_build_info{version=1.0.0}", 1},
      {"corvith_shards_authorised", 3},
      {"corvith_shards_live", 2},
      {"corvith_players", 10},
      {"corvith_shard_players{shard=shard0}", 7},
      {"corvith_shard_players{" + odd + "}", 3},
      {"corvith_shard_up{shard=quiet}", 0},
      {"corvith_client_sessions_in_progress", 0},
      {"corvith_client_sessions_total{outcome=handed_off}", 2},
      {"corvith_client_sessions_total{outcome=abandoned_at_list}", 1},
      {"corvith_client_sessions_total{outcome=denied_none_accepting}", 0},
      {"corvith_shard_probes_total{outcome=accepted,shard=shard0}", 3},
      {"corvith_shard_probes_total{outcome=denied," + odd + "}", 3},
      {"corvith_shard_probes_total{outcome=timed_out,shard=shard0}", 0},
      {"corvith_shard_probe_denials_total{reason=0x03," + odd + "}", 3},
      {"corvith_shard_probe_duration_seconds_count{shard=shard0}", 3},
      {"corvith_shard_probe_duration_seconds_bucket{le=+Inf,shard=shard0}", 3},
      {"corvith_shard_chosen_total{shard=shard0}", 2},
      {"corvith_shard_hand_off_failures_total{shard=shard0}", 0},
      {"corvith_shard_heartbeats_total{result=accepted,shard=shard0}", 1},
      {"corvith_shard_heartbeats_total{result=refused," + odd + "}", 1},
      {"corvith_shard_legacy_frames_total{shard=shard0}", 1},
      {"corvith_registration_frames_total{reply=ok}", 2},
      {"corvith_registration_frames_total{reply=refused}", 2},
      {"corvith_registration_frames_total{reply=malformed}", 1},
  };
  for (const auto& [key, value] : expected) {
    // Checked before the value is read, because operator[] would add a missing key with 0 and an
    // expected 0 would then pass.
    ASSERT_TRUE(samples.contains(key)) << key;
    EXPECT_EQ(samples[key], value) << key;
  }
  // The probe time differs from run to run, so only a sum above zero is asked for.
  EXPECT_GT(samples["corvith_shard_probe_duration_seconds_sum{shard=shard0}"], 0);
  EXPECT_GE(samples["corvith_console_requests_total{code=2xx}"], 1);
  // The time of the last refusal exists for the shard that refused, and there is no failure time
  // for shard0, which never failed: such a series is left out, not sent as 0.
  EXPECT_TRUE(samples.contains("corvith_shard_last_refusal_timestamp_seconds{" + odd + "}"));
  EXPECT_FALSE(samples.contains("corvith_shard_last_failure_timestamp_seconds{shard=shard0}"));
  // Frames of ids that are not in the key store never make counters of their own.
  for (const auto& [key, value] : samples) {
    EXPECT_EQ(key.find("x|y"), std::string::npos) << key;
    EXPECT_EQ(key.find("stranger"), std::string::npos) << key;
  }
}

TEST_F(MetricsTest, HealthCheckAndStatisticsRouteAnswerWithTheirOwnAccessRules) {
  const auto health = web->Client.Get("/healthz");
  EXPECT_EQ(health.Status, 200);
  EXPECT_EQ(health.Body, "ok");
  EXPECT_EQ(web->Client.Send("HEAD", "/healthz").Status, 200);
  // Health checks leave no trace in the appliance's output.
  EXPECT_EQ(web->Process.Output().find("healthz"), std::string::npos);

  // Without a session the statistics are refused, while /healthz has just answered the same
  // client.
  EXPECT_EQ(web->Client.Get("/api/statistics").Status, 401);
  web->CreateAdmin();
  web->SignIn(web->Client);
  FakeGameClient client(web->Process.ClientPort());
  EXPECT_EQ(client.FullLogin(0).size(), 11u);
  // The shard is asked for in other letters than the store's, yet its history must come back
  // below.
  const auto answer = web->Client.Get("/api/statistics?history=SHARD0");
  ASSERT_EQ(answer.Status, 200) << answer.Body;
  const boost::json::object figures = boost::json::parse(answer.Body).as_object();
  EXPECT_EQ(figures.at("liveShards").as_int64(), 2);
  EXPECT_EQ(figures.at("authorisedShards").as_int64(), 3);
  EXPECT_EQ(figures.at("playersNow").as_int64(), 10);
  // Keyed by id, so the checks do not depend on the order of the shards in the answer.
  std::map<std::string, boost::json::object> shards;
  for (const auto& shard : figures.at("shards").as_array()) {
    shards[std::string(shard.at("shardId").as_string())] = shard.as_object();
  }
  // The single login above probed both live shards and chose shard0: one accepted, one chosen and,
  // for the refusing shard, one denied.
  EXPECT_EQ(shards["shard0"].at("probesLastHour").at("accepted").as_int64(), 1);
  EXPECT_EQ(shards["shard0"].at("chosenLastHour").as_int64(), 1);
  EXPECT_FALSE(shards["shard0"].at("latencyP50").is_null());
  // The first sample is taken at start-up, before any heartbeat.
  ASSERT_GE(shards["shard0"].at("history").as_array().size(), 1u);
  EXPECT_EQ(shards[kOddId].at("probesLastHour").at("denied").as_int64(), 1);
  EXPECT_EQ(shards["shard0"].at("state").as_string(), "online");
  EXPECT_EQ(shards["quiet"].at("state").as_string(), "never seen");
  // One shard's denial does not make the login a failed one, since the other shard took the
  // client.
  EXPECT_EQ(figures.at("failedLoginsLastHour").as_int64(), 0);
  EXPECT_EQ(shards["quiet"].at("online").as_bool(), false);
  EXPECT_EQ(shards["quiet"].at("hints").as_array().size(), 1u);
  EXPECT_TRUE(shards["quiet"].at("history").as_array().empty());  // only the shard asked for has its history
}

}  // namespace
}  // namespace corvith
