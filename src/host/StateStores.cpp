#include "host/StateStores.h"

#include "config/ProxyConfig.h"
#include "host/FileStateStores.h"

namespace corvith {

std::unique_ptr<StateStores> StateStores::Open(const ProxyConfig& config, ServiceHealth&) {
  return std::make_unique<FileStateStores>(config);
}

}  // namespace corvith
