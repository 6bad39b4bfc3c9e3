/*
 * Checks that shard lists sort by name in UTF-16 code-unit order, although the names are held as
 * UTF-8 bytes. One test sorts a whole list in place and reads the result back as ids; the other
 * looks at the sign of single comparisons.
 */
#include <gtest/gtest.h>

#include "console/ShardListOrder.h"

namespace corvith {
namespace {

std::vector<std::string> Ids(const std::vector<ShardDto>& shards) {
  std::vector<std::string> ids;
  for (const auto& shard : shards) ids.push_back(shard.ShardId.value_or("?"));
  return ids;
}

ShardDto Named(std::string id, NullableText name) {
  ShardDto shard;
  shard.ShardId = std::move(id);
  shard.ShardName = std::move(name);
  return shard;
}

TEST(ShardListOrderTest, SortsByUtf16CodeUnitsKeepingTiesInStoreOrder) {
  std::vector<ShardDto> shards = {
      Named("1", "alpha"),
      Named("2", "Beta"),
      Named("3", "\xEF\xBC\xBA"),           // U+FF3A: after the surrogate pair in UTF-16, before it in UTF-8
      Named("4", "\xF0\x9F\x98\x80"),       // U+1F600, a surrogate pair
      Named("5", "Beta"),
      Named("6", "B"),
      Named("7", std::nullopt),
      Named("8", ""),
      Named("9", "\xC3\xA9"),               // U+00E9
  };
  ShardListOrder::SortByName(shards);
  // Null and empty names lead, then "B" before its extension "Beta", and upper case before lower.
  // The two "Beta" shards stay 2 then 5, which needs a stable sort.
  EXPECT_EQ(Ids(shards), (std::vector<std::string>{"7", "8", "6", "2", "5", "1", "9", "4", "3"}));
}

TEST(ShardListOrderTest, ComparesCodeUnits) {
  EXPECT_LT(ShardListOrder::CompareUtf16("Z", "a"), 0);
  EXPECT_EQ(ShardListOrder::CompareUtf16("abc", "abc"), 0);
  EXPECT_GT(ShardListOrder::CompareUtf16("abc", "ab"), 0);
  EXPECT_LT(ShardListOrder::CompareUtf16("\xF0\x9F\x98\x80", "\xEE\x80\x80"), 0);  // U+1F600 < U+E000
  EXPECT_GT(ShardListOrder::CompareUtf16("\xF0\x9F\x98\x80", "\xED\x9F\xBF"), 0);  // > U+D7FF
}

}  // namespace
}  // namespace corvith
