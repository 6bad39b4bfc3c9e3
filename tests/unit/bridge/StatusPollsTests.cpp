/*
 * Checks the bytes of the two status polls and the reading of their answers, without any network.
 * StatusPolls::Read gets everything received so far plus whether the connection has closed, and
 * says whether that is an answer, not one, or too little to tell. The freeshard poll is answered
 * with a compact binary packet, the UOGateway poll with text holding a Clients field.
 */
#include <gtest/gtest.h>

#include "bridge/StatusPolls.h"

namespace corvith {
namespace {

using StatusPolls::Poll;
using State = StatusPolls::Reading::State;

// Builds a compact answer of 27 bytes: the packet byte, the length 0x001B (27) with its high byte
// first, then the count in four bytes, also high byte first. For 1234, which is 0x04D2, bytes 3 to
// 6 are 00 00 04 D2. The rest stays zero.
std::string Compact(std::uint32_t players) {
  std::string answer(27, '\0');
  answer[0] = '\x51';
  answer[2] = '\x1B';
  for (int i = 0; i < 4; ++i) answer[3 + i] = static_cast<char>(players >> (24 - 8 * i));
  return answer;
}

TEST(StatusPollsTest, RequestsStartWithTheSeedThenThePoll) {
  // The length 8 is needed because the bytes include NULs, at which a string built from the
  // literal alone would end. The two requests differ in their last byte.
  EXPECT_EQ(StatusPolls::Request(Poll::Freeshard), std::string("\x7F\x00\x00\x01\xF1\x00\x04\xFE", 8));
  EXPECT_EQ(StatusPolls::Request(Poll::UoGateway), std::string("\x7F\x00\x00\x01\xF1\x00\x04\xFF", 8));
}

TEST(StatusPollsTest, ReadsAnswersAsTheyArrive) {
  const std::string runUo = "RunUO, Name=My Shard, Age=12, Clients=5, Items=100, Chars=7, Mem=512K";
  struct Case {
    const char* name;
    Poll poll;
    std::string received;
    // Decides what incomplete input means. The same ten bytes of a compact answer are NeedMore
    // while the connection is open and NotAnAnswer once it has closed. Likewise 'Clients=1' at the
    // end of an open connection may still grow into 12, so the count waits for a separator, a NUL
    // or the close.
    bool closed;
    State state;
    // 70000 does not fit in 16 bits, so that row fails if the upper bytes of the count are
    // dropped. 0xFFFFFFFF is -1 as a signed number and is refused.
    std::uint32_t players;
  } cases[] = {
      {"compact", Poll::Freeshard, Compact(1234), false, State::Answered, 1234},
      {"compact, large count", Poll::Freeshard, Compact(70000), false, State::Answered, 70000},
      {"compact, first bytes", Poll::Freeshard, Compact(3).substr(0, 10), false, State::NeedMore, 0},
      {"compact, cut short by the close", Poll::Freeshard, Compact(3).substr(0, 10), true, State::NotAnAnswer, 0},
      {"compact, negative count", Poll::Freeshard, Compact(0xFFFFFFFF), false, State::NotAnAnswer, 0},
      {"compact, another packet", Poll::Freeshard, std::string("\x82\x03", 2), false, State::NotAnAnswer, 0},
      {"compact, wrong length", Poll::Freeshard, std::string("\x51\x00\x1C", 3), false, State::NotAnAnswer, 0},
      {"nothing before the close", Poll::Freeshard, "", true, State::NotAnAnswer, 0},
      {"text ended by NUL", Poll::UoGateway, runUo + std::string(1, '\0'), false, State::Answered, 5},
      {"text ended by the close", Poll::UoGateway, runUo, true, State::Answered, 5},
      {"text, count not there yet", Poll::UoGateway, runUo.substr(0, 20), false, State::NeedMore, 0},
      {"text, Clients first", Poll::UoGateway, "Clients=9, Items=1", true, State::Answered, 9},
      {"text, count not ended yet", Poll::UoGateway, "X, Clients=1", false, State::NeedMore, 0},
      // UOX3: a packet byte and a 16-bit length (here with a NUL) before the text.
      {"text after a length", Poll::UoGateway, std::string("S\x00\x30UOX3, Name=U, Age=0, Clients=4, Items=0\0", 43),
       false, State::Answered, 4},
      {"text, no Clients field", Poll::UoGateway, "Sphere, Name=X, Age=1", true, State::NotAnAnswer, 0},
      {"text, only a lookalike field", Poll::UoGateway, "MaxClients=40", true, State::NotAnAnswer, 0},
      {"text, Clients not a number", Poll::UoGateway, "X, Clients=many, Items=1", true, State::NotAnAnswer, 0},
      {"text, endless", Poll::UoGateway, std::string(StatusPolls::kMaxAnswerBytes, 'x'), false, State::NotAnAnswer, 0},
  };
  for (const auto& c : cases) {
    const auto reading = StatusPolls::Read(c.poll, c.received, c.closed);
    EXPECT_EQ(reading.Outcome, c.state) << c.name;
    // The player count is compared for answers alone; in the other rows the 0 is a filler.
    if (c.state == State::Answered) {
      EXPECT_EQ(reading.Players, c.players) << c.name;
    }
  }
}

}  // namespace
}  // namespace corvith
