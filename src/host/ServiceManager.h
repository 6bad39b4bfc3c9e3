// Tells the service manager (systemd, through sd_notify) how the appliance's start and stop go. Outside
// systemd (no NOTIFY_SOCKET in the environment) every call does nothing, and the appliance runs as it
// always has.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>

namespace corvith {

namespace ServiceManager {

// READY=1: every listener is up.
void NotifyReady();
// STOPPING=1: the stop signal has fired and the services are winding down.
void NotifyStopping();

}  // namespace ServiceManager

// Counts listeners as they come up and calls `allListening` once, when the last of them listens.
class ListenerReadiness {
 public:
  ListenerReadiness(std::size_t listeners, std::function<void()> allListening);

  // One more listener listens; thread-safe.
  void Listening();

 private:
  std::atomic<std::size_t> waiting_;
  std::function<void()> allListening_;
};

}  // namespace corvith
