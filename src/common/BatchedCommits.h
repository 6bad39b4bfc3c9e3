// Commits that arrive while one is being written are written together by the next write, so many
// callers share one write (a file replacement, a database transaction). Every caller still returns
// only after a write that holds its item has finished, or with the error that write gave its item.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace corvith {

template <class Item>
class BatchedCommits {
 public:
  struct Pending {
    Item Value;
    bool Done = false;
    std::exception_ptr Error;  // set by the write for an item it could not commit
  };
  // Writes a batch, in arrival order, on the thread of one of its callers; never two at once.
  using Write = std::function<void(const std::vector<Pending*>& batch)>;

  explicit BatchedCommits(Write write) : write_(std::move(write)) {}

  // Blocking; rethrows the error the write set for this item, or the one it threw.
  void Commit(Item item) {
    Pending mine{std::move(item)};
    std::unique_lock lock(mutex_);
    queue_.push_back(&mine);
    while (!mine.Done) {
      if (writing_) {
        written_.wait(lock);
        continue;
      }
      writing_ = true;
      auto batch = std::exchange(queue_, {});
      lock.unlock();
      try {
        write_(batch);
      } catch (...) {
        for (Pending* pending : batch)
          if (!pending->Error) pending->Error = std::current_exception();
      }
      lock.lock();
      writing_ = false;
      for (Pending* pending : batch) pending->Done = true;
      written_.notify_all();
    }
    if (mine.Error) std::rethrow_exception(mine.Error);
  }

 private:
  const Write write_;
  std::mutex mutex_;
  std::condition_variable written_;
  std::vector<Pending*> queue_;
  bool writing_ = false;
};

}  // namespace corvith
