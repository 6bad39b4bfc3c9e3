#include "common/StopSignal.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace corvith {

namespace asio = boost::asio;

void StopSignal::Fire() {
  std::unique_lock lock(mutex_);
  if (fired_.exchange(true, std::memory_order_acq_rel)) return;
  firing_ = std::this_thread::get_id();
  // One subscription at a time, each taken off the list as its callback runs outside the lock: a
  // callback may end its own or another subscription, a subscription ended meanwhile (by a callback or
  // on another thread) is not called, and one ending on another thread waits for its call under way.
  while (Subscription* next = first_) {
    Unlist(*next);
    running_ = next;
    // Out of the subscription, which its own callback may end.
    const std::function<void()> callback = std::move(next->callback_);
    lock.unlock();
    callback();
    lock.lock();
    running_ = nullptr;
    callEnded_.notify_all();
  }
  std::map<std::uint64_t, std::function<void()>> waiters = std::exchange(waiters_, {});
  lock.unlock();
  for (auto& [id, waiter] : waiters) waiter();
}

void StopSignal::Unlist(Subscription& subscription) {
  if (subscription.previous_) subscription.previous_->next_ = subscription.next_;
  if (subscription.next_) subscription.next_->previous_ = subscription.previous_;
  if (first_ == &subscription) first_ = subscription.next_;
  subscription.listed_ = false;
}

StopSignal::Subscription::Subscription(StopSignal& signal, std::function<void()> callback)
    : signal_(signal), callback_(std::move(callback)) {
  {
    std::lock_guard guard(signal.mutex_);
    if (!signal.Fired()) {
      next_ = signal.first_;
      if (next_) next_->previous_ = this;
      signal.first_ = this;
      listed_ = true;
      return;
    }
  }
  callback_();
}

StopSignal::Subscription::~Subscription() {
  std::unique_lock lock(signal_.mutex_);
  if (listed_) signal_.Unlist(*this);
  // Its callback ending it on the firing thread goes on; elsewhere, the end waits for the callback.
  signal_.callEnded_.wait(lock,
                          [this] { return signal_.running_ != this || signal_.firing_ == std::this_thread::get_id(); });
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
              waiters_.erase(waiter->Id);
            }
            complete();
          });
        }
        {
          std::lock_guard guard(mutex_);
          if (!Fired()) {
            waiter->Id = nextWaiter_++;
            waiters_.emplace(waiter->Id, complete);
            return;
          }
        }
        complete();
      },
      asio::use_awaitable);
}

}  // namespace corvith
