#include "common/StopSignal.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>

namespace corvith {

namespace asio = boost::asio;

void StopSignal::Fire() {
  std::map<std::uint64_t, std::function<void()>> callbacks;
  {
    std::lock_guard guard(mutex_);
    if (fired_.exchange(true, std::memory_order_acq_rel)) return;
    callbacks.swap(callbacks_);
  }
  for (auto& [id, callback] : callbacks) callback();
}

StopSignal::Subscription::Subscription(StopSignal& signal, std::function<void()> callback) : signal_(signal) {
  {
    std::lock_guard guard(signal.mutex_);
    if (!signal.Fired()) {
      id_ = signal.nextId_++;
      signal.callbacks_.emplace(id_, std::move(callback));
      return;
    }
  }
  callback();
}

StopSignal::Subscription::~Subscription() {
  if (id_ == 0) return;
  std::lock_guard guard(signal_.mutex_);
  signal_.callbacks_.erase(id_);
}

asio::awaitable<void> StopSignal::WaitAsync() {
  if (Fired()) co_return;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this](auto handler) {
        using Handler = decltype(handler);
        // Whichever comes first, the signal or a cancellation of the wait, takes the handler and
        // completes it on the waiter's own executor; the other finds nothing left to do.
        struct Waiter {
          std::mutex Mutex;
          std::optional<Handler> Pending;
          std::uint64_t Id = 0;
        };
        auto waiter = std::make_shared<Waiter>();
        waiter->Pending.emplace(std::move(handler));
        auto complete = [waiter] {
          std::optional<Handler> taken;
          {
            std::lock_guard guard(waiter->Mutex);
            if (waiter->Pending) {
              taken.emplace(std::move(*waiter->Pending));
              waiter->Pending.reset();
            }
          }
          if (!taken) return;
          auto executor = asio::get_associated_executor(*taken);
          asio::post(executor, std::move(*taken));
        };
        auto slot = asio::get_associated_cancellation_slot(*waiter->Pending);
        if (slot.is_connected()) {
          slot.assign([this, waiter, complete](asio::cancellation_type) {
            {
              std::lock_guard guard(mutex_);
              callbacks_.erase(waiter->Id);
            }
            complete();
          });
        }
        {
          std::lock_guard guard(mutex_);
          if (!Fired()) {
            waiter->Id = nextId_++;
            callbacks_.emplace(waiter->Id, complete);
            return;
          }
        }
        complete();
      },
      asio::use_awaitable);
}

}  // namespace corvith
