/*
 * Fixes the exact JSON text the console API sends, since clients depend on field names, order and
 * time forms. Records go through Json::ToText with the Api style, or through Results, which wraps
 * the same kind of text in an HTTP response. Comparisons are made on whole strings, so a renamed,
 * reordered or added field fails here.
 */
#include <gtest/gtest.h>

#include "common/TimeText.h"
#include "console/ApiContracts.h"
#include "console/ApiResults.h"

namespace corvith {
namespace {

TEST(ApiJsonTest, EscapesOnlyQuotesBackslashesAndControlCharacters) {
  const struct {
    std::string Text;
    std::string Json;
  } cases[] = {
      {"<b>Tom & Jerry's</b>", "\"<b>Tom & Jerry's</b>\""},
      {"Brünnhilde Ωmega 東京 🐉", "\"Brünnhilde Ωmega 東京 🐉\""},
      {"say \"hi\" \\ bye", "\"say \\\"hi\\\" \\\\ bye\""},
      {"line\nfeed\ttab\r\x01\x1f", "\"line\\nfeed\\ttab\\r\\u0001\\u001F\""},
      {"/slash", "\"/slash\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Results::BadRequest(c.Text).Body, c.Json);
}

TEST(ApiJsonTest, RecordsAreCompactCamelCaseInFieldOrderWithTheirTimeForms) {
  const UtcTime time = *TimeText::ParseIso8601("2025-03-01T10:20:30.5Z");
  // ZonelessTime prints the instant without the Z, while the plain UtcTime in ShardDto below keeps
  // it.
  EXPECT_EQ(Json::ToText(UserSummaryResponse{7, std::string("alice"), std::string("Admin"), ZonelessTime{time}, true},
                         JsonStyles::Api),
            R"({"id":7,"username":"alice","role":"Admin","lastLoginUtc":"2025-03-01T10:20:30.5","enabled":true})");
  // An absent time is written as null; the field is not left out.
  EXPECT_EQ(Json::ToText(UserSummaryResponse{}, JsonStyles::Api),
            R"({"id":0,"username":"","role":"","lastLoginUtc":null,"enabled":false})");
  EXPECT_EQ(Json::ToText(ShardDto{std::string("s1"), std::string("<Shard>"), true, time, 42, std::string("online"), std::string("signed")},
                         JsonStyles::Api),
            R"({"shardId":"s1","shardName":"<Shard>","enabled":true,"lastHeartbeatUtc":"2025-03-01T10:20:30.5Z","lastLoadPercent":42,"state":"online","frameForm":"signed"})");
  EXPECT_EQ(Json::ToText(CurrentUserResponse{std::string("admin"), std::nullopt}, JsonStyles::Api),
            R"({"username":"admin","role":null})");
  EXPECT_EQ(Json::ToText(AuthStatusResponse{true}, JsonStyles::Api), R"({"hasUsers":true})");

  // A vector becomes a JSON array, and the status and content type are set along with the body.
  const HttpResponse response = Results::Json(std::vector<OperationResponse>{{true, std::string("ok")}});
  EXPECT_EQ(response.Status, 200);
  EXPECT_EQ(*response.Header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(response.Body, R"([{"success":true,"message":"ok"}])");
}

}  // namespace
}  // namespace corvith
