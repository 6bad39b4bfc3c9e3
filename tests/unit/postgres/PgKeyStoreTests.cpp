#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <latch>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "SharedServer.h"
#include "common/StopSignal.h"
#include "federation/FederationKeyManager.h"
#include "federation/ShardRegistry.h"
#include "postgres/NotificationListener.h"
#include "postgres/PgKeyStore.h"
#include "postgres/SchemaMigrations.h"
#include "unit/CapturedConsole.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using testing::PostgresServer;
using testing::MigratedDatabase;
using testing::SharedServer;

// One appliance's view of the database: its pool, its key store and (unless told otherwise) the
// listener that keeps the store's subscribers current.
struct Appliance {
  explicit Appliance(const std::string& database, bool listening = true)
      : pool(database, {.FirstRetryDelay = 100ms, .MaxRetryDelay = 500ms}),
        keys(pool, PgKeyStore::DefaultProcessName()) {
    if (listening)
      listener.emplace(database, PgKeyStore::Channels(), keys.ListenerHandlers(), stop,
                       NotificationListener::Options{.FirstRetryDelay = 100ms, .MaxRetryDelay = 500ms});
  }

  StopSignal stop;
  PgDatabase pool;
  PgKeyStore keys;
  std::optional<NotificationListener> listener;
};

// Waits until `count` sessions listen on the database (the listeners' first LISTEN is done).
void WaitUntilListening(const std::string& database, int count) {
  PgConnection connection(database);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (connection.Exec("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND "
                         "query LIKE 'LISTEN%'")
             .Int64(0, 0) < count) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the listeners did not start";
    std::this_thread::sleep_for(20ms);
  }
}

// What a store's feed told, for a test to wait on.
class FeedLog {
 public:
  KeyStore::Feed Feed() {
    return {.Changed = [this](const KeyStore::Credentials& credentials) { Update([&] { credentials_ = credentials; }); },
            .Unreadable = [this](const std::exception_ptr&) { Update([&] { ++unreadable_; }); },
            .PeerAccepted =
                [this](const LiveRecord& record) {
                  Update([&] { peers_[record.Shard->ShardId] = {record.Shard, record.Form, record.Counter}; });
                },
            .PeerLeft = [this](std::string_view id) { Update([&] { left_.insert(std::string(id)); }); }};
  }

  // Waits (generously) until `done` holds; returns how long it took, or nothing when it never held.
  std::optional<std::chrono::steady_clock::duration> Wait(const std::function<bool(const FeedLog&)>& done) {
    const auto began = std::chrono::steady_clock::now();
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, 30s, [&] { return done(*this); })) return std::nullopt;
    return std::chrono::steady_clock::now() - began;
  }
  template <class Read>
  auto Locked(Read read) {
    std::lock_guard lock(mutex_);
    return read(*this);
  }

  std::optional<bool> Enabled(std::string_view id) const {
    const ShardCredential* credential = credentials_.Find(id);
    return credential ? std::optional<bool>(credential->Enabled) : std::nullopt;
  }

  KeyStore::Credentials credentials_;
  std::map<std::string, LiveRecord> peers_;
  std::set<std::string> left_;
  int unreadable_ = 0;

 private:
  template <class Change>
  void Update(Change change) {
    std::lock_guard lock(mutex_);
    change();
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
};

std::shared_ptr<RegisteredShard> Shard(std::string id, UtcTime accepted, const char* address = "203.0.113.7") {
  auto shard = std::make_shared<RegisteredShard>();
  shard->ShardId = std::move(id);
  shard->ShardName = shard->ShardId + " Shard";
  shard->PublicIp = boost::asio::ip::make_address(address);
  shard->LoginPort = 2593;
  shard->GamePort = 2594;
  shard->LoadPercent = 12;
  shard->CurrentPlayers = 345;
  shard->TimeZone = 3;
  shard->IsFederated = true;
  shard->SetLastHeartbeatUtc(accepted);
  return shard;
}

UtcTime Microseconds(UtcTime time) { return std::chrono::floor<std::chrono::microseconds>(time); }

// The store holds what the key-store file holds, field for field: the appliance's record, the shards
// in the order they were added (ids as first spelt, blanks and nulls as they were), and each shard's
// heartbeat fields from its live record, to the microsecond.
TEST(PgKeyStoreTests, LoadGivesBackTheDocumentAsItWasWritten) {
  const std::string database = MigratedDatabase();
  Appliance appliance(database, false);
  ::testing::internal::CaptureStdout();
  appliance.keys.Prepare();
  appliance.keys.Prepare();
  const std::string console = testing::TakeCapturedConsole();
  EXPECT_EQ(console.find("Created"), console.rfind("Created")) << console;
  EXPECT_NE(console.find("Created"), std::string::npos) << console;

  FederationKeysDocument expected = appliance.keys.Load();
  expected.Appliance.ApplianceName = "Nördlich Federation";
  expected.Appliance.Website = std::nullopt;
  expected.Appliance.PublishDirectory = true;
  expected.Appliance.PublicHost = "login.example.org";
  ShardCredential full;
  full.ShardName = "Ünïcode Shard";
  full.Description = "desc";
  full.Website = std::nullopt;
  full.Discord = "";
  full.Era = "T2A";
  full.Ruleset = "PvP";
  full.PublishDirectory = false;
  full.SecretKey = "00AA";
  full.EmulatorType = "ModernUO";
  full.PublicIp = "198.51.100.4";
  full.LoginPort = 2600;
  full.GamePort = 2601;
  full.Enabled = false;
  expected.Shards.Set("zeta", ShardCredential{});
  expected.Shards.Set("Ünï", full);
  expected.Shards.Set("alpha", ShardCredential{});
  EXPECT_FALSE(appliance.keys.Change([](FederationKeysDocument&) { return false; }));
  ASSERT_TRUE(appliance.keys.Change([&](FederationKeysDocument& document) {
    document = expected;
    return true;
  }));

  const UtcTime accepted = Clock::System().UtcNow() + Ticks(7);  // a tenth of a microsecond past
  appliance.keys.RecordHeartbeat({Shard("ÜNÏ", accepted), FrameForm::Signed, 9});
  ShardCredential& beating = *expected.Shards.Find("Ünï");
  beating.LastHeartbeatUtc = Microseconds(accepted);
  beating.LastLoadPercent = 12;
  beating.CurrentPlayers = 345;

  const FederationKeysDocument loaded = appliance.keys.Load();
  EXPECT_LE(expected.Appliance.LastUpdatedUtc, loaded.Appliance.LastUpdatedUtc);
  expected.Appliance.LastUpdatedUtc = loaded.Appliance.LastUpdatedUtc;
  EXPECT_EQ(FederationKeyManager::Serialize(loaded), FederationKeyManager::Serialize(expected));

  // Deleting one and adding another keeps the order of the rest; the new one comes last.
  EXPECT_TRUE(appliance.keys.DeleteShard("ZETA"));
  appliance.keys.AddOrRotateShard("beta", "Beta");
  std::vector<std::string> ids;
  for (const auto& [id, shard] : appliance.keys.Load().Shards) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<std::string>{"Ünï", "alpha", "beta"}));
}

// Two appliances change the store at once: each adds and renames shards of its own and counts up a
// field of one shard they share. Every write is kept: none undoes another.
TEST(PgKeyStoreTests, ChangesOfTwoAppliancesAtOnceAreAllKept) {
  const std::string database = MigratedDatabase();
  Appliance a(database, false), b(database, false);
  a.keys.AddOrRotateShard("shared", "Shared");
  constexpr int kEach = 20;
  std::latch ready(2);
  const auto work = [&ready](PgKeyStore& keys, const std::string& prefix) {
    keys.Load();  // each with a session at hand, so that both start at once
    ready.arrive_and_wait();
    for (int i = 0; i < kEach; ++i) {
      const std::string id = prefix + std::to_string(i);
      keys.AddOrRotateShard(id, id);
      keys.Change([](FederationKeysDocument& document) {
        NullableText& count = document.Shards.Find("shared")->Description;
        count = std::to_string(std::stoi(count->empty() ? "0" : *count) + 1);
        return true;
      });
      keys.AddOrRotateShard(id, id + " renamed");
    }
  };
  {
    std::jthread first([&] { work(a.keys, "a"); });
    std::jthread second([&] { work(b.keys, "b"); });
  }
  const FederationKeysDocument document = b.keys.Load();
  ASSERT_EQ(document.Shards.size(), 1u + 2 * kEach);
  EXPECT_EQ(document.Shards.Find("shared")->Description, std::to_string(2 * kEach));
  std::map<char, int> next;  // each appliance's shards in the order it added them
  for (const auto& [id, shard] : document.Shards) {
    if (id == "shared") continue;
    EXPECT_EQ(shard.ShardName, id + " renamed");
    EXPECT_EQ(id.substr(1), std::to_string(next[id[0]]++));
  }
}

// Records and changes made through A reach B's registry and feed within a second: a live record (with
// its counter), its deletion, and a revocation. B's own records are not told back to B.
TEST(PgKeyStoreTests, WhatOneApplianceWritesReachesTheOtherWithinASecond) {
  const std::string database = MigratedDatabase();
  Appliance a(database), b(database);
  WaitUntilListening(database, 2);
  ProxyConfig config;
  ::testing::internal::CaptureStdout();
  ShardRegistry registry(config, b.keys);
  // Subscribed after the registry: each call reaches the feeds in the order they subscribed, so the
  // log hears of a change only once the registry has taken it in.
  FeedLog feed;
  const auto subscription = b.keys.Subscribe(feed.Feed());
  const auto liveOnB = [&] {
    std::vector<std::string> ids;
    for (const auto& shard : registry.GetActiveShards()) ids.push_back(shard->ShardId);
    return ids;
  };
  const auto within = [](const std::optional<std::chrono::steady_clock::duration>& took) {
    return took && *took < 1s;
  };

  a.keys.AddOrRotateShard("alpha", "Alpha Shard");
  EXPECT_TRUE(within(feed.Wait([](const FeedLog& log) { return log.Enabled("alpha") == true; })));

  const UtcTime accepted = Clock::System().UtcNow();
  a.keys.RecordHeartbeat({Shard("alpha", accepted, "198.51.100.9"), FrameForm::Signed, 18446744073709551615u});
  EXPECT_TRUE(within(feed.Wait([](const FeedLog& log) { return log.peers_.contains("alpha"); })));
  feed.Locked([&](const FeedLog& log) {
    const LiveRecord& record = log.peers_.at("alpha");
    EXPECT_EQ(record.Counter, 18446744073709551615u);
    EXPECT_EQ(record.Form, FrameForm::Signed);
    EXPECT_EQ(record.Shard->LastHeartbeatUtc(), Microseconds(accepted));
    EXPECT_EQ(record.Shard->PublicIp.to_string(), "198.51.100.9");
    EXPECT_EQ(record.Shard->GamePort, 2594);
    EXPECT_EQ(record.Shard->CurrentPlayers, 345);
    EXPECT_EQ(record.Shard->TimeZone.load(), 3);
    return 0;
  });
  EXPECT_EQ(liveOnB(), std::vector<std::string>{"alpha"});
  EXPECT_EQ(registry.Statistics().ForShard("alpha")->Counts().HeartbeatsAccepted, 0u);

  // B's own record is not told to B: by the time A's next one arrives, B's would have.
  b.keys.RecordHeartbeat({Shard("beta", accepted), FrameForm::Legacy, 0});
  a.keys.RecordHeartbeat({Shard("gamma", accepted), FrameForm::Legacy, 0});
  EXPECT_TRUE(feed.Wait([](const FeedLog& log) { return log.peers_.contains("gamma"); }));
  EXPECT_FALSE(feed.Locked([](const FeedLog& log) { return log.peers_.contains("beta"); }));

  a.keys.RecordLeave("alpha");
  EXPECT_TRUE(within(feed.Wait([](const FeedLog& log) { return log.left_.contains("ALPHA"); })));
  EXPECT_TRUE(liveOnB().empty());

  a.keys.RecordHeartbeat({Shard("alpha", Clock::System().UtcNow()), FrameForm::Signed, 1});
  feed.Wait([](const FeedLog& log) { return log.peers_.at("alpha").Counter == 1; });
  EXPECT_EQ(liveOnB(), std::vector<std::string>{"alpha"});
  EXPECT_TRUE(a.keys.RevokeShard("alpha"));
  EXPECT_TRUE(within(feed.Wait([](const FeedLog& log) { return log.Enabled("alpha") == false; })));
  EXPECT_TRUE(liveOnB().empty());
  EXPECT_EQ(feed.Locked([](const FeedLog& log) { return log.unreadable_; }), 0);
  testing::TakeCapturedConsole();
}

// Heartbeats and leaves recorded while the server is down are answered at once and kept; once it is
// back they are in the table, in order (a leave after a heartbeat of the same shard wins). Meanwhile
// reads and changes fail as unavailable and the subscribers keep their credentials.
TEST(PgKeyStoreTests, RecordsOfAnOutageAreWrittenWhenTheServerIsBack) {
  PostgresServer server;
  {
    PgConnection connection(server.ConnectionString());
    SchemaMigrations::Apply(connection);
  }
  Appliance appliance(server.ConnectionString());
  WaitUntilListening(server.ConnectionString(), 1);
  FeedLog feed;
  const auto subscription = appliance.keys.Subscribe(feed.Feed());
  appliance.keys.AddOrRotateShard("alpha", "Alpha Shard");
  const UtcTime before = Clock::System().UtcNow() - 10s;
  for (const char* id : {"alpha", "gamma"}) appliance.keys.RecordHeartbeat({Shard(id, before), FrameForm::Legacy, 0});

  server.Stop();
  const UtcTime during = Clock::System().UtcNow();
  const auto began = std::chrono::steady_clock::now();
  appliance.keys.RecordHeartbeat({Shard("alpha", during), FrameForm::Signed, 77});
  appliance.keys.RecordHeartbeat({Shard("beta", during), FrameForm::Legacy, 0});
  appliance.keys.RecordHeartbeat({Shard("gamma", during), FrameForm::Legacy, 0});
  appliance.keys.RecordLeave("gamma");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  EXPECT_EQ(appliance.keys.LiveShards().KeptCount(), 3u);
  EXPECT_THROW(appliance.keys.Load(), StoreUnavailable);
  EXPECT_THROW(appliance.keys.RevokeShard("alpha"), StoreUnavailable);
  EXPECT_EQ(feed.Locked([](const FeedLog& log) { return log.Enabled("alpha"); }), true);

  server.Start();
  PgConnection check(server.ConnectionString());
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (appliance.keys.LiveShards().KeptCount() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  const PgResult rows =
      check.Exec("SELECT shard_id, accepted_utc, frame_counter::text FROM live_shards ORDER BY shard_id");
  ASSERT_EQ(rows.Rows(), 2);
  EXPECT_EQ(rows.Text(0, 0), "alpha");
  EXPECT_EQ(rows.Time(0, 1), Microseconds(during));
  EXPECT_EQ(rows.Text(0, 2), "77");
  EXPECT_EQ(rows.Text(1, 0), "beta");
  EXPECT_EQ(feed.Locked([](const FeedLog& log) { return log.unreadable_; }), 0);
}

}  // namespace
}  // namespace corvith
