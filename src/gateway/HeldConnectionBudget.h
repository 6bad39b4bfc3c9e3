// Bounds the shard login connections that sessions hold open while their players choose from the server
// list, so that parked players cannot take the descriptors that heartbeats and new logins need. Past the
// budget the oldest held connections are let go: a player who then picks one of those shards is logged
// in there again.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace corvith {

class HeldConnectionBudget {
  struct State;
  struct Entry;

 public:
  // `limit` held connections at most (at least one); `setting` is the environment variable that sets
  // it, named on the console.
  HeldConnectionBudget(std::size_t limit, std::string setting);

  // One held connection, counted until it is destroyed.
  class Hold {
   public:
    Hold(Hold&& other) noexcept = default;
    Hold& operator=(Hold&& other) noexcept;
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold();

   private:
    friend class HeldConnectionBudget;
    Hold(std::shared_ptr<State> state, std::shared_ptr<Entry> entry)
        : state_(std::move(state)), entry_(std::move(entry)) {}
    void Release();

    std::shared_ptr<State> state_;
    std::shared_ptr<Entry> entry_;
  };

  // Counts one more held connection. Should it be among the oldest when the budget is exceeded, its
  // `letGo` is posted to `executor` (the thread that owns the connection) and its count ends there.
  Hold Take(const boost::asio::any_io_executor& executor, std::function<void()> letGo);

  std::size_t HeldCount() const;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace corvith
