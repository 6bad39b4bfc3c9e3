// Listens on notification channels over a session of its own and hands each notification to its
// owner; after every (re)connection it asks the owner to read everything again, since notifications
// raised while no session listened are lost.
//
// It runs on a thread of its own: opening a session (DNS, TLS, several hosts) is blocking in libpq,
// and the thread spends its life in poll() on the session's socket and a wake-up descriptor, so no I/O
// thread ever waits on the database and the stop signal ends it at once.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/StopSignal.h"
#include "postgres/PgConnection.h"

namespace corvith {

class NotificationListener {
 public:
  struct Handlers {
    // Called on the listener's thread for each notification, in the order the server sent them.
    std::function<void(const PgNotification& notification)> Notification;
    // Called on the listener's thread after the notifications that arrived together were handed over,
    // so that an owner can read once for all of them: every one of them was raised by a transaction
    // that had committed before. Optional; throws as Resynchronise may.
    std::function<void()> Drained;
    // Called on the listener's thread once the channels are listened to, after the first connection
    // and every reconnection. A handler that throws (the database went again) makes the listener
    // reconnect, and then call this anew.
    std::function<void()> Resynchronise;
  };
  struct Options {
    // Waits between attempts to reconnect: doubling from the first to the maximum.
    std::chrono::milliseconds FirstRetryDelay{500};
    std::chrono::milliseconds MaxRetryDelay{30000};
    // After this long without a message, a round trip checks that the session is still there.
    std::chrono::milliseconds QuietCheck{30000};
  };

  // Starts listening at once; ends when `stop` fires or this object is destroyed.
  NotificationListener(std::string connectionString, std::vector<std::string> channels, Handlers handlers,
                       StopSignal& stop, Options options);
  ~NotificationListener();
  NotificationListener(const NotificationListener&) = delete;
  NotificationListener& operator=(const NotificationListener&) = delete;

 private:
  void Listen();
  // Serves one session until it breaks or the listener stops.
  void Serve(PgConnection& connection);
  // Waits until `socket` (when not -1) is readable, the wait is over or the listener stops; true when
  // the socket is readable.
  bool Wait(int socket, std::chrono::milliseconds timeout);
  void Wake();

  const std::string connectionString_;
  const std::vector<std::string> channels_;
  const Handlers handlers_;
  const Options options_;
  int wakeDescriptor_ = -1;
  std::atomic<bool> stopping_{false};
  std::optional<StopSignal::Subscription> stopSubscription_;  // ended before wakeDescriptor_ closes
  std::thread thread_;
};

}  // namespace corvith
