// Looks at the key-store file four times a second, so that a change made by another process (a shard
// revoked on the command line) takes effect within a moment, without waiting for the shard's next frame.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "common/BlockingWork.h"
#include "common/StopSignal.h"
#include "federation/CredentialCache.h"

namespace corvith {

class CredentialWatcher {
 public:
  static constexpr std::chrono::milliseconds kInterval{250};

  CredentialWatcher(CredentialCache& credentials, BlockingWork& work) : credentials_(credentials), work_(work) {}

  // Refreshes the credentials every kInterval until `stop` fires (a refresh under way ends first). A
  // key store that cannot be read is reported once per version; the credentials held stay.
  boost::asio::awaitable<void> StartAsync(StopSignal& stop);

 private:
  boost::asio::awaitable<void> WatchAsync(StopSignal& stop);

  CredentialCache& credentials_;
  BlockingWork& work_;
};

}  // namespace corvith
