// Runs blocking work (files, SQLite, bcrypt) on a separate pool and awaits its result from an I/O coroutine.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvith {

class BlockingWork {
 public:
  explicit BlockingWork(std::size_t threads) : pool_(threads) {}
  ~BlockingWork() { pool_.join(); }

  // Runs `work` on the pool; the awaiting coroutine resumes on its own executor with the result
  // (or the exception that `work` threw). Await the call at once (`co_await work.RunAsync(...)`): the
  // work object is used by reference and lives as long as that full expression.
  //
  // The wait cannot be cancelled: once started, the work runs to its end and the coroutine resumes
  // only then (a key-store write is never cut in half), and no cancellation ever reaches a pool thread.
  //
  // Nothing here copies `work`: g++ 12 destroys temporaries copied into coroutine parameters twice,
  // which corrupts the heap as soon as a lambda captures something with a destructor.
  template <class Work>
  auto RunAsync(Work&& work) -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    if constexpr (std::is_void_v<Result>) {
      co_await RunOnPoolAsync([&work] { work(); });
    } else {
      std::optional<Result> result;
      co_await RunOnPoolAsync([&work, &result] { result.emplace(work()); });
      co_return std::move(*result);
    }
  }

 private:
  // Posts `run` to the pool and completes the awaiting coroutine on its own executor afterwards, with
  // the exception `run` threw, if any. The handler's cancellation slot is left unused.
  template <class Run>
  auto RunOnPoolAsync(Run run) {
    namespace asio = boost::asio;
    return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        [this](auto handler, Run run) {
          // Keeps the awaiting executor's context running until the handler has been delivered.
          auto resume = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
          asio::post(pool_, [run = std::move(run), handler = std::move(handler), resume]() mutable {
            std::exception_ptr failure;
            try {
              run();
            } catch (...) {
              failure = std::current_exception();
            }
            // The failure travels with the handler, so the exception is freed on the coroutine's thread.
            asio::dispatch(resume, [handler = std::move(handler), failure = std::move(failure)]() mutable {
              std::move(handler)(std::move(failure));
            });
          });
        },
        asio::use_awaitable, std::move(run));
  }

  boost::asio::thread_pool pool_;
};

}  // namespace corvith
