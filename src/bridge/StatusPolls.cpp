#include "bridge/StatusPolls.h"

#include "common/Text.h"

namespace corvith::StatusPolls {
namespace {

constexpr std::string_view kSeed{"\x7F\x00\x00\x01", 4};
constexpr std::size_t kCompactLength = 27;

Reading NotAnAnswer() { return {Reading::State::NotAnAnswer}; }

Reading ReadCompact(std::string_view received, bool closed) {
  const std::string_view header{"\x51\x00\x1B", 3};
  // Compared as far as it has arrived, so that a wrong first byte ends the wait at once.
  if (received.substr(0, header.size()) != header.substr(0, std::min(received.size(), header.size()))) {
    return NotAnAnswer();
  }
  if (received.size() < kCompactLength) return closed ? NotAnAnswer() : Reading{};
  std::uint32_t players = 0;
  for (std::size_t i = 3; i < 7; ++i) players = (players << 8) | static_cast<std::uint8_t>(received[i]);
  // A signed count on the shard's side: a negative one is not a count.
  if (players > INT32_MAX) return NotAnAnswer();
  return {Reading::State::Answered, players};
}

// The count follows "Clients=" (a field of a comma-separated list: at the start or after ", ") and ends
// at the next ',' or NUL, or at the close. What comes before the text varies (RunUO's packet byte, UOX3's
// length, which may hold a NUL), so the whole answer is searched.
Reading ReadText(std::string_view received, bool closed) {
  constexpr std::string_view kClients = "Clients=";
  for (auto at = received.find(kClients); at != std::string_view::npos; at = received.find(kClients, at + 1)) {
    if (at != 0 && received[at - 1] != ' ' && received[at - 1] != ',') continue;
    std::string_view digits = received.substr(at + kClients.size());
    const auto end = digits.find_first_of(std::string_view(",\0", 2));
    if (end == std::string_view::npos && !closed) break;
    const auto players = Text::ParseInteger(digits.substr(0, end), 0, INT32_MAX);
    if (!players) return NotAnAnswer();
    return {Reading::State::Answered, static_cast<std::uint32_t>(*players)};
  }
  return closed || received.size() >= kMaxAnswerBytes ? NotAnAnswer() : Reading{};
}

}  // namespace

std::string_view Name(Poll poll) { return poll == Poll::Freeshard ? "freeshard" : "UOGateway"; }

std::string Request(Poll poll) {
  std::string bytes(kSeed);
  bytes += std::string_view("\xF1\x00\x04", 3);
  bytes += poll == Poll::Freeshard ? '\xFE' : '\xFF';
  return bytes;
}

Reading Read(Poll poll, std::string_view received, bool closed) {
  return poll == Poll::Freeshard ? ReadCompact(received, closed) : ReadText(received, closed);
}

}  // namespace corvith::StatusPolls
