/*
 * Limits how many connections are open at once, in total and, when set, per source address.
 * TryAdmit counts a connection in and hands out a Permit, which gives the place back when it is
 * destroyed or assigned over. Both work on one State under its mutex, and a Permit shares
 * ownership of it, so a place can be returned after the ConnectionCap is gone.
 */
#include "common/ConnectionCap.h"

#include <map>
#include <mutex>

#include "common/Console.h"
#include "common/PeerAddress.h"
#include "common/RateLimitedLine.h"

namespace corvith {

struct ConnectionCap::State {
  std::string LogPrefix;
  std::string Connections;
  Limits Caps;
  RateLimitedLine Refusals{"refused"};

  std::mutex Mutex;
  std::size_t Open = 0;
  std::map<boost::asio::ip::address, std::size_t> OpenBySource;  // only while PerAddress is set

  // The refusal line to print now, or nothing while the last one is less than a second old.
  std::optional<std::string> Refusal(const std::string& reason, const boost::asio::ip::address& source) {
    return Refusals.Take(LogPrefix + " Refused a connection from " + AddressText(source) + ": " + reason);
  }
};

ConnectionCap::ConnectionCap(std::string logPrefix, std::string connections, Limits limits)
    : state_(std::make_shared<State>()) {
  state_->LogPrefix = std::move(logPrefix);
  state_->Connections = std::move(connections);
  state_->Caps = std::move(limits);
}

std::optional<ConnectionCap::Permit> ConnectionCap::TryAdmit(const boost::asio::ip::address& peer) {
  const auto source = Unmapped(peer);
  std::optional<std::string> refusal;
  {
    State& state = *state_;
    std::lock_guard guard(state.Mutex);
    const auto known = state.OpenBySource.find(source);
    const std::size_t fromSource = known == state.OpenBySource.end() ? 0 : known->second;
    // Check and increment share one lock, so two callers cannot both take the last place: with
    // Total 100 and 99 open, one gets in.
    if (state.Open >= state.Caps.Total) {
      refusal = state.Refusal(std::to_string(state.Open) + " " + state.Connections + " are open, the most that " +
                                  state.Caps.TotalSetting + " allows",
                              source);
    } else if (state.Caps.PerAddress > 0 && fromSource >= state.Caps.PerAddress) {
      refusal = state.Refusal("it has " + std::to_string(fromSource) + " " + state.Connections +
                                  " open, the most that " + state.Caps.PerAddressSetting + " allows per address",
                              source);
    } else {
      ++state.Open;
      if (state.Caps.PerAddress > 0) ++state.OpenBySource[source];
      return Permit(state_, source);
    }
  }
  // Printed after the lock is released, so slow output does not hold up other connections.
  if (refusal) Console::WriteLine(*refusal);
  return std::nullopt;
}

std::size_t ConnectionCap::OpenCount() const {
  std::lock_guard guard(state_->Mutex);
  return state_->Open;
}

ConnectionCap::Permit& ConnectionCap::Permit::operator=(Permit&& other) noexcept {
  if (this != &other) {
    // The place held until now goes back first, or its count would never drop.
    Release();
    state_ = std::move(other.state_);
    source_ = other.source_;
  }
  return *this;
}

ConnectionCap::Permit::~Permit() {
  Release();
}

void ConnectionCap::Permit::Release() {
  if (!state_) return;
  {
    std::lock_guard guard(state_->Mutex);
    --state_->Open;
    if (state_->Caps.PerAddress > 0) {
      const auto entry = state_->OpenBySource.find(source_);
      // Erased at zero, so the map holds only addresses with open connections.
      if (entry != state_->OpenBySource.end() && --entry->second == 0) state_->OpenBySource.erase(entry);
    }
  }
  // Done after the guard has unlocked: this may be the last reference, and a held mutex must not
  // be destroyed.
  state_.reset();
}

// The permit lives in the coroutine's frame, so the place stays taken until the work returns or
// throws.
boost::asio::awaitable<void> WhileHolding([[maybe_unused]] ConnectionCap::Permit permit,
                                          boost::asio::awaitable<void> work) {
  co_await std::move(work);
}

}  // namespace corvith
