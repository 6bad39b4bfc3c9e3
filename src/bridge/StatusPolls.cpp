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

Reading ReadText(std::string_view received, bool closed) {
  const auto end = received.find('\0');
  if (end == std::string_view::npos && !closed) {
    return received.size() >= kMaxAnswerBytes ? NotAnAnswer() : Reading{};
  }
  const std::string_view text = received.substr(0, end);
  constexpr std::string_view kClients = "Clients=";
  // A field of a comma-separated list: at the start or after ", ".
  for (auto at = text.find(kClients); at != std::string_view::npos; at = text.find(kClients, at + 1)) {
    if (at != 0 && text[at - 1] != ' ' && text[at - 1] != ',') continue;
    std::string_view digits = text.substr(at + kClients.size());
    digits = digits.substr(0, digits.find(','));
    const auto players = Text::ParseInteger(digits, 0, INT32_MAX);
    if (!players) return NotAnAnswer();
    return {Reading::State::Answered, static_cast<std::uint32_t>(*players)};
  }
  return NotAnAnswer();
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
