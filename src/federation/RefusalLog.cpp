#include "federation/RefusalLog.h"

#include <vector>

#include "common/Console.h"
#include "common/PeerAddress.h"

namespace corvith {
namespace {

// The first `maxCharacters` characters of UTF-8 `text`, with "…" when some were cut.
std::string Shorten(std::string_view text, std::size_t maxCharacters) {
  std::size_t characters = 0;
  for (std::size_t at = 0; at < text.size(); ++at) {
    const bool starts = (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
    if (starts && characters++ == maxCharacters) return std::string(text.substr(0, at)) + "\u2026";
  }
  return std::string(text);
}

}  // namespace

void RefusalLog::Write(const boost::asio::ip::address& source, std::string_view shardName, std::string_view reason) {
  const UtcTime now = clock_.UtcNow();
  const auto address = Unmapped(source);
  std::vector<std::string> lines;
  {
    std::lock_guard guard(mutex_);
    // Ended windows report what they held back and go, so the map holds only the last window's senders.
    for (auto entry = windows_.begin(); entry != windows_.end();) {
      if (now - entry->second.Start < kWindow) {
        ++entry;
        continue;
      }
      if (entry->second.Withheld > 0) {
        lines.push_back("[Registry] " + std::to_string(entry->second.Withheld) + " more refusals from " +
                        AddressText(entry->first) + " not shown");
      }
      entry = windows_.erase(entry);
    }
    Window& window = windows_.try_emplace(address, Window{now, 0, 0}).first->second;
    if (window.Printed < kLinesPerWindow) {
      ++window.Printed;
      lines.push_back("[Registry] Rejected '" + Shorten(shardName, kMaxNameCharacters) +
                      "': " + Shorten(reason, kMaxReasonCharacters));
    } else {
      ++window.Withheld;
    }
  }
  for (const auto& line : lines) Console::WriteLine(line);
}

}  // namespace corvith
