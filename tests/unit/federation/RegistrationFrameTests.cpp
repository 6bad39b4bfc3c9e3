#include <gtest/gtest.h>

#include "federation/RegistrationFrame.h"

namespace corvith {
namespace {

using RegistrationFrame::Frame;

const std::string kSignature(64, 'a');

// A well-formed frame with one field replaced.
std::string FrameWith(std::size_t index, std::string value) {
  std::vector<std::string> fields = {"REG", "alpha", "Alpha Shard", "203.0.113.7", "2593", "2593",
                                     "10",  "5",     "1",           "1",           kSignature};
  fields[index] = std::move(value);
  std::string line;
  for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? "|" : "") + fields[i];
  return line;
}

struct ErrorCase {
  const char* Name;
  std::string Line;
  std::string_view Reply;
};

TEST(RegistrationFrameTest, AnswersBadFramesWithTheirErrorReply) {
  const auto malformed = RegistrationFrame::kMalformedReply;
  const auto invalid = RegistrationFrame::kInvalidFieldsReply;
  const ErrorCase cases[] = {
      {"trailing bar makes 12 fields", FrameWith(0, "REG") + "|", malformed},
      {"bar inside the signature", FrameWith(10, "ab|cd"), malformed},
      {"ten fields", "REG|a|b|1.2.3.4|1|2|3|4|5|1", malformed},
      {"one field", "hello", malformed},
      {"lower-case tag", FrameWith(0, "reg"), malformed},
      {"space before the tag", FrameWith(0, " REG"), malformed},
      {"space after the tag", FrameWith(0, "REG "), malformed},
      {"space before the address", FrameWith(3, " 203.0.113.7"), invalid},
      {"space after the address", FrameWith(3, "203.0.113.7 "), invalid},
      {"address with a NUL and more", FrameWith(3, std::string("1.2.3.4\0x", 9)), invalid},
      {"host name", FrameWith(3, "shard.example.org"), invalid},
      {"empty address", FrameWith(3, ""), invalid},
      {"login port beyond 32 bits", FrameWith(4, "2147483648"), invalid},
      {"game port with letters", FrameWith(5, "25x93"), invalid},
      {"load 256", FrameWith(6, "256"), invalid},
      {"load -1", FrameWith(6, "-1"), invalid},
      {"players 70000", FrameWith(7, "70000"), invalid},
      {"time zone -1", FrameWith(8, "-1"), invalid},
      {"empty time zone", FrameWith(8, ""), invalid},
      {"two signs", FrameWith(7, "+-5"), invalid},
      {"decimal point", FrameWith(7, "5.0"), invalid},
  };
  for (const auto& c : cases) {
    auto result = RegistrationFrame::Parse(c.Line);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.Name;
    EXPECT_EQ(std::get<std::string>(result), c.Reply) << c.Name;
  }
}

TEST(RegistrationFrameTest, BuildsTheRecordFromTheFields) {
  auto result = RegistrationFrame::Parse("REG|  alpha \t| Alpha Shard |2001:0db8:0000::0001| -5 |70000| 42 |+65535|255|1| " +
                                         kSignature + " ");
  ASSERT_TRUE(std::holds_alternative<Frame>(result));
  const auto& frame = std::get<Frame>(result);
  const RegisteredShard& shard = *frame.Shard;
  EXPECT_EQ(shard.ShardId, "alpha");
  EXPECT_EQ(shard.ShardName, "Alpha Shard");
  EXPECT_EQ(shard.PublicIp.to_string(), "2001:db8::1");
  EXPECT_EQ(shard.LoginPort, -5);
  EXPECT_EQ(shard.GamePort, 70000);
  EXPECT_EQ(shard.LoadPercent.load(), 42);
  EXPECT_EQ(shard.CurrentPlayers, 65535);
  EXPECT_EQ(shard.TimeZone.load(), 255);
  EXPECT_TRUE(shard.IsFederated);
  EXPECT_EQ(frame.Signature, kSignature);
}

TEST(RegistrationFrameTest, EmptyIdNameAndSignatureStillParse) {
  auto result = RegistrationFrame::Parse("REG| | |10.0.0.1|1|1|0|0|0||");
  ASSERT_TRUE(std::holds_alternative<Frame>(result));
  EXPECT_EQ(std::get<Frame>(result).Shard->ShardId, "");
  EXPECT_EQ(std::get<Frame>(result).Shard->ShardName, "");
  EXPECT_EQ(std::get<Frame>(result).Signature, "");
  EXPECT_FALSE(std::get<Frame>(result).Shard->IsFederated);
}

TEST(RegistrationFrameTest, FederatedFlagIsOneOrTrueInAnyCase) {
  const std::pair<const char*, bool> cases[] = {{"1", true},   {"true", true}, {"TRUE", true}, {"True", true},
                                                {"yes", false}, {"0", false},   {"", false},    {" 1", false},
                                                {"true ", false}, {"01", false}};
  for (const auto& [field, expected] : cases) {
    EXPECT_EQ(RegistrationFrame::ParseFederatedFlag(field), expected) << '"' << field << '"';
    auto result = RegistrationFrame::Parse(FrameWith(9, field));
    ASSERT_TRUE(std::holds_alternative<Frame>(result)) << field;
    EXPECT_EQ(std::get<Frame>(result).Shard->IsFederated, expected) << field;
  }
}

}  // namespace
}  // namespace corvith
