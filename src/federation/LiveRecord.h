// One accepted heartbeat as a live record: the shard as its frame described it, with LastHeartbeatUtc
// the time an appliance accepted it, and the frame's form and counter. The registry hands its own to
// the key store; a store shared by several appliances hands back those the others accepted.
#pragma once

#include <cstdint>
#include <memory>

#include "federation/FrameForm.h"
#include "federation/RegisteredShard.h"

namespace corvith {

struct LiveRecord {
  std::shared_ptr<RegisteredShard> Shard;
  FrameForm Form = FrameForm::Legacy;
  std::uint64_t Counter = 0;  // the signed form's; 0 for the old form, which carries none
};

}  // namespace corvith
