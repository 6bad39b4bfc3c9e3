#include "host/StateStores.h"

#include "config/ProxyConfig.h"
#include "host/FileStateStores.h"
#include "host/SharedStateStores.h"

namespace corvith {

std::unique_ptr<StateStores> StateStores::Open(const ProxyConfig& config, ServiceHealth& health, StopSignal& stop) {
  if (config.DatabaseUrl.empty()) return std::make_unique<FileStateStores>(config);
  return std::make_unique<SharedStateStores>(config.DatabaseUrl, health, stop);
}

}  // namespace corvith
