#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <algorithm>
#include <string>
#include <vector>

#include "common/StopSignal.h"
#include "fixtures/PostgresServer.h"
#include "postgres/NotificationListener.h"
#include "postgres/PgConnection.h"
#include "postgres/PgNames.h"
#include "postgres/SchemaMigrations.h"

namespace corvith {
namespace {

using namespace std::chrono_literals;
using testing::PostgresServer;

// What a listener handed over, for a test to wait on.
class Received {
 public:
  NotificationListener::Handlers Handlers() {
    return {
        .Notification =
            [this](const PgNotification& notification) {
              std::lock_guard lock(mutex_);
              notes_.push_back(notification);
              changed_.notify_all();
            },
        .Resynchronise =
            [this] {
              std::lock_guard lock(mutex_);
              ++resynchronised_;
              changed_.notify_all();
            },
    };
  }

  bool WaitForResynchronisations(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return resynchronised_ >= count; });
  }
  bool WaitForNote(std::string_view channel, std::string_view payload) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] {
      return std::any_of(notes_.begin(), notes_.end(), [&](const PgNotification& note) {
        return note.Channel == channel && note.Payload == payload;
      });
    });
  }
  int Resynchronisations() {
    std::lock_guard lock(mutex_);
    return resynchronised_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PgNotification> notes_;
  int resynchronised_ = 0;
};

NotificationListener::Options FastRetries() {
  return {.FirstRetryDelay = 100ms, .MaxRetryDelay = 500ms, .QuietCheck = 30s};
}

// The schema's triggers raise the notifications; after a restart the listener listens again and asks
// for everything to be read again, and then notifications flow as before.
TEST(NotificationListenerTests, ChangesAreDeliveredAndARestartAsksForAResynchronisation) {
  PostgresServer server;
  {
    PgConnection setup(server.ConnectionString());
    SchemaMigrations::Apply(setup);
  }
  Received received;
  StopSignal stop;
  std::optional<NotificationListener> listener(
      std::in_place, server.ConnectionString(),
      std::vector<std::string>{PgNames::kShardsChannel, PgNames::kLiveShardsChannel, PgNames::kUsersChannel,
                               PgNames::kApplianceChannel},
      received.Handlers(), stop, FastRetries());
  ASSERT_TRUE(received.WaitForResynchronisations(1));

  auto writer = std::make_optional<PgConnection>(server.ConnectionString());
  const std::string userId(
      writer->Exec("INSERT INTO users (username, password_hash, role, created_utc) VALUES ($1, 'h', 'Admin', now()) "
                   "RETURNING id",
                   {std::string("alice")})
          .Text(0, 0));
  writer->Exec("INSERT INTO shards (id, id_key, secret_key) VALUES ('Ünï', 'ÜNÏ', 'do-not-tell')");
  writer->Exec(
      "INSERT INTO live_shards VALUES ('Ünï', 'ÜNÏ', 'n', '127.0.0.1', 1, 2, 0, 0, 0, true, 'signed', now(), 'a')");
  writer->Exec("INSERT INTO appliance (appliance_id, last_updated_utc, session_key) "
               "VALUES ('appliance-1', now(), decode(repeat('00', 32), 'hex'))");
  writer->Exec("DELETE FROM shards");
  const std::pair<const char*, std::string> expected[] = {{PgNames::kUsersChannel, userId},
                                                          {PgNames::kShardsChannel, "Ünï"},
                                                          {PgNames::kLiveShardsChannel, "Ünï|a"},
                                                          {PgNames::kApplianceChannel, "appliance-1"}};
  for (const auto& [channel, payload] : expected) EXPECT_TRUE(received.WaitForNote(channel, payload)) << channel;

  writer.reset();
  server.Stop();
  server.Start();
  ASSERT_TRUE(received.WaitForResynchronisations(2));
  PgConnection(server.ConnectionString()).Exec("SELECT pg_notify($1, 'after')", {std::string(PgNames::kUsersChannel)});
  EXPECT_TRUE(received.WaitForNote(PgNames::kUsersChannel, "after"));

  // A listener whose session is killed comes back the same way.
  PgConnection(server.ConnectionString())
      .Exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE 'LISTEN%'");
  EXPECT_TRUE(received.WaitForResynchronisations(3));

  // The stop signal wakes the thread from its wait (a quiet check is 30 s away): the destructor only
  // joins it.
  stop.Fire();
  const auto stopping = std::chrono::steady_clock::now();
  listener.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, 10s);
  EXPECT_EQ(received.Resynchronisations(), 3);
}

// While the server is down the listener keeps trying, and a resynchronisation that fails (the owner
// cannot read the database yet) is simply tried again after the next connection.
TEST(NotificationListenerTests, AResynchronisationThatFailsIsTriedAgain) {
  PostgresServer server;
  std::mutex mutex;
  std::condition_variable changed;
  int attempts = 0;
  StopSignal stop;
  NotificationListener listener(
      server.ConnectionString(), {PgNames::kUsersChannel},
      {.Notification = [](const PgNotification&) {},
       .Resynchronise =
           [&] {
             std::lock_guard lock(mutex);
             changed.notify_all();
             if (++attempts < 3) throw PgError("not yet", {}, true);
           }},
      stop, FastRetries());
  std::unique_lock lock(mutex);
  EXPECT_TRUE(changed.wait_for(lock, 60s, [&] { return attempts >= 3; }));
}

// The stop may fire on another thread while the listener is being destroyed: its wake-up must have
// reached the listener before the listener's wake-up descriptor is closed (ThreadSanitizer reports a
// write racing the close otherwise). No server is needed: the listener is still trying to connect.
TEST(NotificationListenerTests, AStopFiredWhileTheListenerEndsWakesItBeforeItsDescriptorCloses) {
  for (int round = 0; round < 20; ++round) {
    StopSignal stop;
    auto listener = std::make_unique<NotificationListener>("host=127.0.0.1 port=1", std::vector<std::string>{"c"},
                                                           NotificationListener::Handlers{}, stop, FastRetries());
    std::jthread firing([&stop] { stop.Fire(); });
    while (!stop.Fired()) std::this_thread::yield();
    listener.reset();
  }
}

}  // namespace
}  // namespace corvith
