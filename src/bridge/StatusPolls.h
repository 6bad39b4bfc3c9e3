// The status polls that emulators answer for shard listing sites, as bytes: what to send on the login
// port and how to read the answer. Pure, no I/O.
//
// Both start with a login seed (7F 00 00 01) and an F1 packet of length 4 whose sub-command picks the
// poll:
// - freeshard (FE): a compact binary answer, 51 00 1B then the players online as a big-endian 32-bit
//   number (then items, mobiles, age and memory), 27 bytes in all. ModernUO, ServUO and UOX3 answer it.
// - UOGateway (FF): a text answer ended by a NUL or by the close, such as
//   "RunUO, Name=My Shard, Age=12, Clients=5, Items=..., Chars=..., Mem=...K", after a packet byte
//   (and, from UOX3, a length). RunUO, ServUO, ModernUO, UOX3 and Sphere answer it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvith::StatusPolls {

enum class Poll { Freeshard, UoGateway };

std::string_view Name(Poll poll);

// The bytes to send once connected.
std::string Request(Poll poll);

// The longest answer read; an answer that has not ended by then is not a status answer.
inline constexpr std::size_t kMaxAnswerBytes = 2048;

struct Reading {
  enum class State { NeedMore, Answered, NotAnAnswer };
  State Outcome = State::NeedMore;
  std::uint32_t Players = 0;  // when Answered
};

// What `received` (everything read so far) says; `closed`: the shard has closed the connection.
Reading Read(Poll poll, std::string_view received, bool closed);

}  // namespace corvith::StatusPolls
