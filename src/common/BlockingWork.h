// Runs blocking work (files, SQLite, bcrypt) on a separate pool and awaits its result from an I/O coroutine.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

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
  // Nothing here copies `work`: g++ 12 destroys temporaries copied into coroutine parameters twice,
  // which corrupts the heap as soon as a lambda captures something with a destructor.
  template <class Work>
  auto RunAsync(Work&& work) -> boost::asio::awaitable<std::invoke_result_t<Work&>> {
    using Result = std::invoke_result_t<Work&>;
    co_return co_await boost::asio::co_spawn(
        pool_.get_executor(), [&work]() -> boost::asio::awaitable<Result> { co_return work(); },
        boost::asio::use_awaitable);
  }

 private:
  boost::asio::thread_pool pool_;
};

}  // namespace corvith
