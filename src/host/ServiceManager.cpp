/*
 * Sends systemd the two state messages and counts listeners down until the last one is up.
 */
#include "host/ServiceManager.h"

#include <systemd/sd-daemon.h>

namespace corvith {

void ServiceManager::NotifyReady() {
  // The 0 leaves NOTIFY_SOCKET in the environment; without it the later STOPPING=1 would go
  // nowhere.
  sd_notify(0, "READY=1");
}

void ServiceManager::NotifyStopping() {
  sd_notify(0, "STOPPING=1");
}

ListenerReadiness::ListenerReadiness(std::size_t listeners, std::function<void()> allListening)
    : waiting_(listeners), allListening_(std::move(allListening)) {}

void ListenerReadiness::Listening() {
  // fetch_sub returns the count before the subtraction: of 3 listeners, the third sees 1 and it
  // alone makes the call.
  if (waiting_.fetch_sub(1, std::memory_order_acq_rel) == 1) allListening_();
}

}  // namespace corvith
