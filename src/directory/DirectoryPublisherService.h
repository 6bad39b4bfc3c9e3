// Keeps the directory service informed: at start and then five minutes after each publish, builds
// the directory payload, logs a summary and posts it over HTTPS, in the cycles whose turn is this
// appliance's (with several appliances on one federation, only one publishes at a time).
#pragma once

#include <boost/asio/awaitable.hpp>

#include "common/BlockingWork.h"
#include "common/PublishingTurn.h"
#include "common/StopSignal.h"
#include "config/ProxyConfig.h"
#include "directory/DirectoryPayload.h"
#include "directory/DirectoryPayloadBuilder.h"
#include "directory/HttpsClient.h"

namespace corvith {

class DirectoryPublisherService {
 public:
  DirectoryPublisherService(const ProxyConfig& config, DirectoryPayloadBuilder& builder, BlockingWork& blocking,
                            PublishingTurn& turn, HttpsLimits limits = {})
      : config_(config), builder_(builder), blocking_(blocking), turn_(turn), client_(limits) {}

  // Publishes until the stop signal fires, then prints the stop line; no failure ends it. A cycle that
  // is not this appliance's turn sends nothing.
  boost::asio::awaitable<void> StartAsync(StopSignal& stop);

  // Builds, logs and sends one payload; throws when the key store cannot be read.
  boost::asio::awaitable<void> PublishAsync(StopSignal& stop);

  // Sends the payload and logs the outcome; every failure is logged here and none is thrown.
  boost::asio::awaitable<void> PublishToCorvithAsync(const DirectoryPayload& payload, StopSignal& stop);

 private:
  boost::asio::awaitable<void> RunLoopAsync(StopSignal& stop);

  const ProxyConfig& config_;
  DirectoryPayloadBuilder& builder_;
  BlockingWork& blocking_;
  PublishingTurn& turn_;
  HttpsClient client_;
};

}  // namespace corvith
