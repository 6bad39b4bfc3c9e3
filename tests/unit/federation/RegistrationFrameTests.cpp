/*
 * Feeds text lines to the frame parser and compares what comes back, which is a variant holding
 * either an error reply or the parsed frame. The old form has 11 fields separated by bars under
 * the tag REG; the signed form has 13 under REG2, with a time and a counter before the signature.
 * A wrong tag or field count gives the malformed reply, and a bad value in a field gives the
 * invalid-fields reply. Signed lines are also composed here and parsed back, which holds both
 * directions to one layout.
 */
#include <gtest/gtest.h>

#include "federation/RegistrationFrame.h"

namespace corvith {
namespace {

using RegistrationFrame::Frame;

const std::string kSignature(64, 'a');

// A well-formed frame with one field replaced.
std::string FrameWith(std::size_t index, std::string value) {
  // By index: 0 tag, 1 id, 2 name, 3 address, 4 login port, 5 game port, 6 load, 7 players, 8 time
  // zone, 9 federated flag, 10 signature.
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
  // Neither the tag nor the address is trimmed, so a space beside one is an error, though a
  // different one: the tag decides the form of the frame, the address is a value in it. The NUL
  // case passes its length of 9, because a plain literal would end at the NUL and leave the valid
  // address 1.2.3.4.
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
      {"login port 0", FrameWith(4, "0"), invalid},
      {"login port 70000", FrameWith(4, "70000"), invalid},
      {"game port -5", FrameWith(5, "-5"), invalid},
      {"game port 65536", FrameWith(5, "65536"), invalid},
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
    // Ends the test at the first wrong case, since std::get would throw on the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.Name;
    EXPECT_EQ(std::get<std::string>(result), c.Reply) << c.Name;
  }
}

TEST(RegistrationFrameTest, BuildsTheRecordFromTheFields) {
  // Id, name, numbers and signature may have blanks around them, and a number may carry one plus
  // sign. The ports sit at both ends of their range, 1 and 65535, and the address comes out in its
  // shortest spelling.
  auto result = RegistrationFrame::Parse("REG|  alpha \t| Alpha Shard |2001:0db8:0000::0001| 1 |+65535| 42 |+65535|255|1| " +
                                         kSignature + " ");
  ASSERT_TRUE(std::holds_alternative<Frame>(result));
  const auto& frame = std::get<Frame>(result);
  const RegisteredShard& shard = *frame.Shard;
  EXPECT_EQ(shard.ShardId, "alpha");
  EXPECT_EQ(shard.ShardName, "Alpha Shard");
  EXPECT_EQ(shard.PublicIp.to_string(), "2001:db8::1");
  EXPECT_EQ(shard.LoginPort, 1);
  EXPECT_EQ(shard.GamePort, 65535);
  EXPECT_EQ(shard.LoadPercent.load(), 42);
  EXPECT_EQ(shard.CurrentPlayers, 65535);
  EXPECT_EQ(shard.TimeZone.load(), 255);
  EXPECT_TRUE(shard.IsFederated);
  EXPECT_EQ(frame.Signature, kSignature);
  EXPECT_EQ(frame.Form, FrameForm::Legacy);
}

TEST(RegistrationFrameTest, EmptyIdNameAndSignatureStillParse) {
  // The parser lets a blank id or signature through; VerifyFederationCredential is what refuses
  // them. The empty flag reads as not federated.
  auto result = RegistrationFrame::Parse("REG| | |10.0.0.1|1|1|0|0|0||");
  ASSERT_TRUE(std::holds_alternative<Frame>(result));
  EXPECT_EQ(std::get<Frame>(result).Shard->ShardId, "");
  EXPECT_EQ(std::get<Frame>(result).Shard->ShardName, "");
  EXPECT_EQ(std::get<Frame>(result).Signature, "");
  EXPECT_FALSE(std::get<Frame>(result).Shard->IsFederated);
}

TEST(RegistrationFrameTest, FederatedFlagIsOneOrTrueInAnyCase) {
  // The flag is compared without trimming, and an unknown value is no error: " 1" and "true " give
  // a valid frame that is not federated.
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

RegistrationFrame::SignedFrameFields SignedAlpha() {
  // The two ports, the load and the player count all differ, so swapping two of them would show in
  // the composed text.
  return {.ShardId = "alpha",
          .ShardName = "Alpha Shard",
          .PublicIp = "203.0.113.7",
          .LoginPort = 2593,
          .GamePort = 2594,
          .LoadPercent = 42,
          .CurrentPlayers = 300,
          .TimeZone = 1,
          .IsFederated = true,
          .UnixSeconds = 1767225600,
          .Counter = 1767225600123};
}

TEST(RegistrationFrameTest, SignedFrameCarriesEveryFieldUnderOneSignature) {
  const std::string line = RegistrationFrame::ComposeSigned(SignedAlpha(), "secret");
  // The signature covers all the text before the last bar, tag included. The parser hands that
  // text back unchanged as SignedText, so that the MAC can be computed over the very same bytes.
  const std::string signedText = "REG2|alpha|Alpha Shard|203.0.113.7|2593|2594|42|300|1|1|1767225600|1767225600123";
  // `printf '%s' <signedText> | openssl dgst -sha256 -hmac secret`, upper-cased.
  const std::string signature = "AA3D2DA56F881753766C67B6FDC150072C541898B80BCDFE5DFB22AE492E2B37";
  EXPECT_EQ(line, signedText + "|" + signature);

  auto result = RegistrationFrame::Parse(line);
  ASSERT_TRUE(std::holds_alternative<Frame>(result));
  const auto& frame = std::get<Frame>(result);
  EXPECT_EQ(frame.Form, FrameForm::Signed);
  EXPECT_EQ(frame.SignedText, signedText);
  EXPECT_EQ(frame.UnixSeconds, 1767225600);
  EXPECT_EQ(frame.Counter, 1767225600123u);
  EXPECT_EQ(frame.Signature, signature);
  EXPECT_EQ(frame.Shard->ShardName, "Alpha Shard");
  EXPECT_EQ(frame.Shard->GamePort, 2594);
  EXPECT_EQ(frame.Shard->CurrentPlayers, 300);
  EXPECT_TRUE(frame.Shard->IsFederated);

  auto leaving = SignedAlpha();
  leaving.IsFederated = false;
  // The largest counter must survive the round trip; a signed 64-bit type could not hold it.
  leaving.Counter = UINT64_MAX;
  auto left = RegistrationFrame::Parse(RegistrationFrame::ComposeSigned(leaving, "secret"));
  ASSERT_TRUE(std::holds_alternative<Frame>(left));
  EXPECT_FALSE(std::get<Frame>(left).Shard->IsFederated);
  EXPECT_EQ(std::get<Frame>(left).Counter, UINT64_MAX);
}

TEST(RegistrationFrameTest, SignedFrameErrors) {
  const std::string head = "REG2|alpha|Alpha Shard|203.0.113.7|2593|2594|42|300|1|1|";
  const std::string tail = "|" + kSignature;
  const auto malformed = RegistrationFrame::kMalformedReply;
  const auto invalid = RegistrationFrame::kInvalidFieldsReply;
  // `head` brings ten fields and `tail` one, so the middle part must bring exactly two. The last
  // two cases are 2^64 for the counter and 2^63 for the time, each one past the largest value.
  // Unlike the old form's ports, the time may not have a blank before it.
  const ErrorCase cases[] = {
      {"old tag with 13 fields", "REG|alpha|Alpha Shard|203.0.113.7|2593|2594|42|300|1|1|5|6" + tail, malformed},
      {"new tag with 11 fields", FrameWith(0, "REG2"), malformed},
      {"14 fields", head + "5|6|7" + tail, malformed},
      {"12 fields", head + "5" + tail, malformed},
      {"game port 0", "REG2|alpha|Alpha Shard|203.0.113.7|2593|0|42|300|1|1|5|6" + tail, invalid},
      {"negative time", head + "-5|6" + tail, invalid},
      {"time with a space", head + " 5|6" + tail, invalid},
      {"empty counter", head + "5|" + tail, invalid},
      {"counter beyond 64 bits", head + "5|18446744073709551616" + tail, invalid},
      {"time beyond 63 bits", head + "9223372036854775808|6" + tail, invalid},
  };
  for (const auto& c : cases) {
    auto result = RegistrationFrame::Parse(c.Line);
    ASSERT_TRUE(std::holds_alternative<std::string>(result)) << c.Name;
    EXPECT_EQ(std::get<std::string>(result), c.Reply) << c.Name;
  }
}

TEST(RegistrationFrameTest, ComposingRefusesTextTheLineCannotCarry) {
  // A bar in the name would be read as one more field, making 14, and a line break would split the
  // line in two.
  for (const char* name : {"Alpha|Shard", "Alpha\nShard", "Alpha\rShard"}) {
    auto fields = SignedAlpha();
    fields.ShardName = name;
    EXPECT_THROW(RegistrationFrame::ComposeSigned(fields, "secret"), std::invalid_argument) << name;
  }
}

}  // namespace
}  // namespace corvith
