#include "postgres/NotificationListener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace corvith {

NotificationListener::NotificationListener(std::string connectionString, std::vector<std::string> channels,
                                           Handlers handlers, StopSignal& stop, Options options)
    : connectionString_(std::move(connectionString)),
      channels_(std::move(channels)),
      handlers_(std::move(handlers)),
      options_(options),
      wakeDescriptor_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      stopSubscription_(std::in_place, stop, [this] { Wake(); }) {
  if (wakeDescriptor_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
  thread_ = std::thread([this] { Listen(); });
}

NotificationListener::~NotificationListener() {
  Wake();
  thread_.join();
  // A stop firing now on another thread writes to the descriptor: its end waits for that write.
  stopSubscription_.reset();
  close(wakeDescriptor_);
}

void NotificationListener::Wake() {
  stopping_.store(true, std::memory_order_release);
  const std::uint64_t one = 1;
  // Fails only when the counter is full, which wakes the thread just as well.
  [[maybe_unused]] const auto written = write(wakeDescriptor_, &one, sizeof one);
}

void NotificationListener::Listen() {
  auto delay = options_.FirstRetryDelay;
  while (!stopping_.load(std::memory_order_acquire)) {
    try {
      PgConnection connection(connectionString_);
      for (const std::string& channel : channels_) connection.Exec("LISTEN " + connection.QuoteIdentifier(channel));
      delay = options_.FirstRetryDelay;
      if (handlers_.Resynchronise) handlers_.Resynchronise();
      Serve(connection);
    } catch (const std::exception&) {
      // The session broke, could not be opened, or the owner could not read the database: try again
      // after the delay, then read everything again.
    }
    if (stopping_.load(std::memory_order_acquire)) break;
    Wait(-1, delay);
    delay = std::min(delay * 2, options_.MaxRetryDelay);
  }
}

void NotificationListener::Serve(PgConnection& connection) {
  while (!stopping_.load(std::memory_order_acquire)) {
    if (!Wait(connection.Socket(), options_.QuietCheck)) {
      if (stopping_.load(std::memory_order_acquire)) return;
      connection.Exec("SELECT 1");  // throws when the session has gone without a word
    } else if (!connection.ReadPending()) {
      return;
    }
    bool any = false;
    while (auto notification = connection.TakeNotification()) {
      any = true;
      if (handlers_.Notification) handlers_.Notification(*notification);
    }
    if (any && handlers_.Drained) handlers_.Drained();
  }
}

bool NotificationListener::Wait(int socket, std::chrono::milliseconds timeout) {
  pollfd descriptors[2] = {{wakeDescriptor_, POLLIN, 0}, {socket, POLLIN, 0}};
  const int count = socket < 0 ? 1 : 2;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (stopping_.load(std::memory_order_acquire)) return false;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = poll(descriptors, count, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0 || (descriptors[0].revents & POLLIN) != 0) return false;
    return (descriptors[1].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
  }
}

}  // namespace corvith
