// Whether the user store holds any user. Users are never deleted, so once one exists the answer stays
// true and later requests need no database round trip.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>

#include "common/BlockingWork.h"

namespace corvith {

class UserStore;

class UserPresence {
 public:
  UserPresence(UserStore& users, BlockingWork& work) : users_(users), work_(work) {}

  boost::asio::awaitable<bool> HasUsersAsync();
  // Blocking form, for code already running on the blocking pool.
  bool HasUsers();

 private:
  UserStore& users_;
  BlockingWork& work_;
  std::atomic<bool> known_{false};
};

}  // namespace corvith
