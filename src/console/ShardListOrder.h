// The order of the console's shard list: by name, UTF-16 code unit by code unit, ties in store order.
#pragma once

#include <string_view>
#include <vector>

#include "console/ApiContracts.h"

namespace corvith::ShardListOrder {

// Negative, zero or positive comparing the texts' UTF-16 code units (case-sensitive, culture-free); so
// characters beyond U+FFFF (surrogate pairs) come before U+E000..U+FFFF, unlike a UTF-8 byte order.
int CompareUtf16(std::string_view a, std::string_view b);

// Stable: shards with equal names keep their order. An absent name comes first.
void SortByName(std::vector<ShardDto>& shards);

}  // namespace corvith::ShardListOrder
