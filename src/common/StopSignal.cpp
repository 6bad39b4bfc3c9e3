#include "common/StopSignal.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <memory>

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
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, asio::steady_timer::time_point::max());
  // The wake-up runs on the timer's executor, never inline on the thread that fires.
  Subscription wake(*this, [timer] { asio::post(timer->get_executor(), [timer] { timer->cancel(); }); });
  boost::system::error_code ignored;
  co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
}

}  // namespace corvith
