// Runs a coroutine on another executor (a strand, another I/O context) and awaits it from here.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <utility>

namespace corvith {

// Runs `work` (an awaitable, or a function returning one) on `executor`; the awaiting coroutine resumes
// on its own executor with the result (or the exception). The awaiting coroutine's cancellation is not
// passed on: Asio would deliver it on the other executor, later, through a pointer into the awaiting
// operation, which may be gone by then. The work must therefore end by its own means (the stop signal,
// a time limit).
template <class Executor, class Work>
auto RunOnAsync(const Executor& executor, Work&& work) {
  return boost::asio::co_spawn(
      executor, std::forward<Work>(work),
      boost::asio::bind_cancellation_slot(boost::asio::cancellation_slot(), boost::asio::use_awaitable));
}

}  // namespace corvith
