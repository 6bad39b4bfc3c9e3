// The addresses operators and shards type: the directory endpoint (an https URL) and the public host
// of a shard or of the appliance.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/HostNormalization.h"
#include "directory/HttpsUrl.h"

using namespace corvith;

namespace {

void CheckUrl(const std::string& text) {
  HttpsUrl url;
  try {
    url = HttpsUrl::Parse(text);
  } catch (const std::invalid_argument&) {
    return;
  }
  if (url.Host.empty() || !url.Target.starts_with('/')) std::abort();
  // The parts sent in a request describe the same URL: read back, they give the same parts.
  const HttpsUrl again = HttpsUrl::Parse("https://" + url.HostHeader() + url.Target);
  if (again.Host != url.Host || again.Port != url.Port || again.Target != url.Target) std::abort();
}

void CheckHost(const std::string& text) {
  const std::string host = NormalizeHostOrIp(text);
  if (host.ends_with('/') || host.size() > text.size()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckUrl(text);
  CheckHost(text);
  return 0;
}
