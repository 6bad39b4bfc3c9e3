// Builds the directory payload afresh from the federation key store for every publish.
#pragma once

#include "common/UtcTime.h"
#include "config/ProxyConfig.h"
#include "directory/DirectoryPayload.h"
#include "federation/FederationRecords.h"
#include "federation/KeyStore.h"

namespace corvith {

class DirectoryPayloadBuilder {
 public:
  DirectoryPayloadBuilder(const ProxyConfig& config, const KeyStore& keys, const Clock& clock = Clock::System())
      : config_(config), keys_(keys), clock_(clock) {}

  // Reads the key store (blocking; throws when it cannot be read) and lists every credential in its order.
  DirectoryPayload Build() const;

  // Whether the shard's last heartbeat is at most HeartbeatTimeoutSeconds old (the registry's boundary).
  bool IsOnline(const ShardCredential& credential) const;

 private:
  const ProxyConfig& config_;
  const KeyStore& keys_;
  const Clock& clock_;
};

}  // namespace corvith
