// Registration frames as a shard (or anyone reaching the port) may send them: one line, any bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "federation/RegistrationFrame.h"

using namespace corvith;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  auto result = RegistrationFrame::Parse(line);
  if (auto* reply = std::get_if<std::string>(&result)) {
    // A refused frame earns one of the two fixed replies, never text taken from the frame.
    if (*reply != RegistrationFrame::kMalformedReply && *reply != RegistrationFrame::kInvalidFieldsReply) std::abort();
    return 0;
  }
  const auto& frame = std::get<RegistrationFrame::Frame>(result);
  if (!frame.Shard || frame.Signature.find('|') != std::string::npos) std::abort();
  // Every accepted field came from the line; none can be longer than it.
  if (frame.Shard->ShardId.size() > size || frame.Shard->ShardName.size() > size) std::abort();
  // Ports are within the TCP range in both forms.
  if (frame.Shard->LoginPort < 1 || frame.Shard->LoginPort > 65535 || frame.Shard->GamePort < 1 ||
      frame.Shard->GamePort > 65535) {
    std::abort();
  }
  // A signed frame's signature covers exactly the line before its last '|'.
  if (frame.Form == FrameForm::Signed &&
      (!line.starts_with(frame.SignedText) || line.size() <= frame.SignedText.size() ||
       line[frame.SignedText.size()] != '|' || line.find('|', frame.SignedText.size() + 1) != std::string_view::npos)) {
    std::abort();
  }
  return 0;
}
