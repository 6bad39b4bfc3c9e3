// The key-store file as found on disk, whatever an editor or a crash left in it. A document that
// reads, written back, must read as the same document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "federation/FederationKeyManager.h"

using namespace corvith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FederationKeysDocument document;
  try {
    document = FederationKeyManager::Deserialize(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const std::runtime_error&) {
    return 0;  // not JSON, not the document's shape, or malformed UTF-16/32: refused with its reason
  }
  const std::string written = FederationKeyManager::Serialize(document);
  const std::string rewritten = FederationKeyManager::Serialize(FederationKeyManager::Deserialize(written));
  if (rewritten != written) std::abort();
  return 0;
}
