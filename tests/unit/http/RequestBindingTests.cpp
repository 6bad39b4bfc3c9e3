/*
 * Binds JSON bodies and route values and checks both what is accepted and how the rest is turned
 * away. Post builds the request, and RequestBinding::Body returns either the bound record or a
 * finished error response, which the tests tell apart by the variant's alternative. Route ids come
 * back as an optional number instead. The log is shared and set to log nothing, as many cases fail
 * on purpose.
 */
#include <gtest/gtest.h>

#include "console/ApiContracts.h"
#include "http/RequestBinding.h"

namespace corvith {
namespace {

const DiagnosticLog kSilent(LogLevel::None);

// A missing body and an empty one both have empty text, so the has_value flag passed along is what
// separates them. A null contentType sends no such header at all.
HttpRequest Post(const char* contentType, std::optional<std::string> body) {
  HttpRequest request{"POST", "/api/shards", {}, body.value_or(""), body.has_value(), false};
  if (contentType) request.Headers.emplace_back("Content-Type", contentType);
  return request;
}

TEST(RequestBindingTest, BodyRulesTable) {
  const struct {
    const char* Name;
    const char* ContentType;
    std::optional<std::string> Body;
    // 415 is for a body whose type is not JSON, 400 for a missing or unusable one. A request with
    // neither body nor content type gets 400, so the missing body outweighs the missing type.
    int Status;  // 0: bound
  } cases[] = {
      {"json", "application/json", R"({"shardId":"a"})", 0},
      {"json with charset, any case", "Application/JSON; charset=utf-8", R"({"shardId":"a"})", 0},
      {"+json suffix", "application/vnd.corvith+json", R"({"shardId":"a"})", 0},
      {"text/plain", "text/plain", R"({"shardId":"a"})", 415},
      {"no content type", nullptr, R"({"shardId":"a"})", 415},
      {"json-like but not json", "application/jsonp", R"({"shardId":"a"})", 415},
      {"no body", "application/json", std::nullopt, 400},
      {"no body, no content type", nullptr, std::nullopt, 400},
      {"null body", "application/json", "null", 400},
      {"invalid json", "application/json", R"({"shardId":)", 400},
      {"trailing comma", "application/json", R"({"shardId":"a",})", 400},
      {"comment", "application/json", "{/* no */}", 400},
      {"array", "application/json", "[]", 400},
      {"bare string", "application/json", R"("a")", 400},
      {"number from string", "application/json", R"({"loginPort":"2600"})", 0},
      {"number as bool", "application/json", R"({"loginPort":true})", 400},
      {"number null", "application/json", R"({"loginPort":null})", 400},
      {"number with fraction", "application/json", R"({"loginPort":2600.5})", 400},
      {"number out of range", "application/json", R"({"loginPort":4294967296})", 400},
      {"number text with letters", "application/json", R"({"loginPort":"26x"})", 400},
      {"bool from string", "application/json", R"({"publishDirectory":"true"})", 400},
      {"bool null", "application/json", R"({"publishDirectory":null})", 400},
      {"text as number", "application/json", R"({"shardId":5})", 400},
      {"text null", "application/json", R"({"shardId":null})", 0},
      {"unknown members", "application/json", R"({"whatever":[1,2],"x":{}})", 0},
      {"empty object", "application/json", "{}", 0},
  };
  // Numbers may arrive as text, but booleans may not. Null is accepted for a text member and
  // refused for a number or a boolean. 4294967296 is 2^32, one past the largest 32-bit unsigned
  // value.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bound = RequestBinding::Body<CreateShardRequest>(Post(c.ContentType, c.Body), "request", kSilent);
    if (c.Status == 0) {
      EXPECT_TRUE(std::holds_alternative<CreateShardRequest>(bound));
    } else {
      // Fatal on a mismatch, since std::get below throws when the variant holds the record.
      ASSERT_TRUE(std::holds_alternative<HttpResponse>(bound));
      EXPECT_EQ(std::get<HttpResponse>(bound).Status, c.Status);
      EXPECT_TRUE(std::get<HttpResponse>(bound).Body.empty());
    }
  }
}

TEST(RequestBindingTest, BoundRecordsTakeNamesIgnoringCaseAndKeepDefaultsForMissingMembers) {
  // std::get throws if binding gave a response, which fails the test before any member is read.
  auto shard = std::get<CreateShardRequest>(RequestBinding::Body<CreateShardRequest>(
      Post("application/json", R"({"SHARDID":"s1","loginPort":"2600","shardName":null})"), "request", kSilent));
  EXPECT_EQ(shard.ShardId, "s1");
  EXPECT_EQ(shard.LoginPort, 2600);
  EXPECT_EQ(shard.ShardName, std::nullopt);
  // This and the next two members are not in the JSON, so they show the record's own defaults. The
  // null shardName above was given and leaves an empty optional.
  EXPECT_EQ(shard.GamePort, 2593);
  EXPECT_EQ(shard.EmulatorType, "SharedDotNet");
  EXPECT_TRUE(shard.PublishDirectory);

  auto login = std::get<LoginRequest>(RequestBinding::Body<LoginRequest>(
      Post("application/json", R"({"USERNAME":"admin","Password":"pw"})"), "request", kSilent));
  EXPECT_EQ(login.Username, "admin");
  EXPECT_EQ(login.Password, "pw");
}

TEST(RequestBindingTest, IdRouteValuesAreSigned64BitDecimals) {
  const struct {
    const char* Segment;
    // One leading sign and surrounding spaces are accepted. The value one above INT64_MAX gives no
    // id instead of wrapping to a negative one.
    std::optional<std::int64_t> Id;
  } cases[] = {
      {"7", 7},       {"+7", 7},        {" 7 ", 7},           {"-3", -3},
      {"9223372036854775807", INT64_MAX}, {"9223372036854775808", std::nullopt},
      {"abc", std::nullopt}, {"7.0", std::nullopt}, {"0x10", std::nullopt}, {"1e3", std::nullopt},
      {"+-1", std::nullopt},
  };
  for (const auto& c : cases) {
    RouteValues values;
    values.Add("id", c.Segment);
    EXPECT_EQ(RequestBinding::RouteId(values, "id", kSilent), c.Id) << c.Segment;
  }
}

}  // namespace
}  // namespace corvith
