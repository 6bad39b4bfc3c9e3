/*
 * Keeps the held connections in one mutex-guarded list, ordered by age, and trims it from the
 * front when a new one exceeds the limit. An entry leaves the list by that trimming, which posts
 * its callback, or by the release of its hold, whichever comes first. Holds share ownership of the
 * state, so they may outlive the budget object.
 */
#include "gateway/HeldConnectionBudget.h"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <list>
#include <mutex>
#include <string>
#include <vector>

#include "common/Console.h"
#include "common/RateLimitedLine.h"

namespace corvith {

struct HeldConnectionBudget::Entry {
  boost::asio::any_io_executor Executor;
  std::function<void()> LetGo;
  std::list<std::shared_ptr<Entry>>::iterator Position;  // valid while Listed
  // Read and changed under the state's mutex; it tells a release whether trimming has already
  // unlinked the entry, which would leave the iterator invalid.
  bool Listed = false;
};

struct HeldConnectionBudget::State {
  std::size_t Limit = 1;
  std::string Setting;
  RateLimitedLine LetGoLines{"let go"};
  mutable std::mutex Mutex;
  std::list<std::shared_ptr<Entry>> Oldest;  // oldest first
};

HeldConnectionBudget::HeldConnectionBudget(std::size_t limit, std::string setting) : state_(std::make_shared<State>()) {
  state_->Limit = std::max<std::size_t>(limit, 1);
  state_->Setting = std::move(setting);
}

HeldConnectionBudget::Hold HeldConnectionBudget::Take(const boost::asio::any_io_executor& executor,
                                                      std::function<void()> letGo) {
  auto entry = std::make_shared<Entry>();
  entry->Executor = executor;
  entry->LetGo = std::move(letGo);
  // Entries are collected here so that posting and console output happen after the mutex is
  // released.
  std::vector<std::shared_ptr<Entry>> overflow;
  {
    std::lock_guard guard(state_->Mutex);
    entry->Position = state_->Oldest.insert(state_->Oldest.end(), entry);
    entry->Listed = true;
    // With a limit of 2 and A and B held, adding C makes three, so A goes. The new entry is last
    // and the limit is at least 1, so it never pushes itself out.
    while (state_->Oldest.size() > state_->Limit) {
      overflow.push_back(std::move(state_->Oldest.front()));
      overflow.back()->Listed = false;
      state_->Oldest.pop_front();
    }
  }
  for (auto& oldest : overflow) boost::asio::post(oldest->Executor, std::move(oldest->LetGo));
  if (!overflow.empty()) {
    const auto line = state_->LetGoLines.Take(
        "[Gateway] Let go of the oldest held login connection: " + std::to_string(state_->Limit) +
        " are held, the most that " + state_->Setting + " allows (a player who picks its shard logs in there again)");
    if (line) Console::WriteLine(*line);
  }
  return Hold(state_, std::move(entry));
}

std::size_t HeldConnectionBudget::HeldCount() const {
  std::lock_guard guard(state_->Mutex);
  return state_->Oldest.size();
}

HeldConnectionBudget::Hold& HeldConnectionBudget::Hold::operator=(Hold&& other) noexcept {
  if (this != &other) {
    // The old entry must be unlinked first; otherwise it would stay counted with no hold left to
    // remove it.
    Release();
    state_ = std::move(other.state_);
    entry_ = std::move(other.entry_);
  }
  return *this;
}

HeldConnectionBudget::Hold::~Hold() {
  Release();
}

void HeldConnectionBudget::Hold::Release() {
  // A moved-from hold has no state and gives nothing back.
  if (!state_) return;
  {
    std::lock_guard guard(state_->Mutex);
    if (entry_->Listed) {
      state_->Oldest.erase(entry_->Position);
      entry_->Listed = false;
    }
  }
  state_.reset();
  entry_.reset();
}

}  // namespace corvith
