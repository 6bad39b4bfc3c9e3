/*
 * Sorts the shard list by comparing names as UTF-16 while reading them as UTF-8. Each name is
 * decoded one code unit at a time, without building a converted copy, and the first differing unit
 * decides.
 */
#include "console/ShardListOrder.h"

#include <algorithm>
#include <utility>

namespace corvith::ShardListOrder {
namespace {

// Walks UTF-8 text as UTF-16 code units; a malformed byte reads as U+FFFD.
class Utf16Units {
 public:
  explicit Utf16Units(std::string_view text) : text_(text) {}

  bool Done() const { return pendingLow_ == 0 && at_ >= text_.size(); }

  char16_t Next() {
    // The second half of a surrogate pair goes out before more text is read; Done also waits for
    // it.
    if (pendingLow_ != 0) return std::exchange(pendingLow_, 0);
    const char32_t point = DecodePoint();
    if (point < 0x10000) return static_cast<char16_t>(point);
    // U+1F600 leaves 0xF600 after the subtraction, giving 0xD83D now and 0xDE00 on the next call.
    pendingLow_ = static_cast<char16_t>(0xDC00 + ((point - 0x10000) & 0x3FF));
    return static_cast<char16_t>(0xD800 + ((point - 0x10000) >> 10));
  }

 private:
  char32_t DecodePoint() {
    const auto lead = static_cast<unsigned char>(text_[at_++]);
    if (lead < 0x80) return lead;
    const int extra = lead >= 0xF0 && lead <= 0xF4 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (extra < 0 || at_ + static_cast<std::size_t>(extra) > text_.size()) return 0xFFFD;
    char32_t point = lead & (0x3F >> extra);
    for (int i = 0; i < extra; ++i) {
      const auto next = static_cast<unsigned char>(text_[at_]);
      // The offending byte is not consumed, so the next call reads it as a lead byte.
      if ((next & 0xC0) != 0x80) return 0xFFFD;
      point = (point << 6) | (next & 0x3F);
      ++at_;
    }
    return point;
  }

  std::string_view text_;
  std::size_t at_ = 0;
  char16_t pendingLow_ = 0;
};

}  // namespace

int CompareUtf16(std::string_view a, std::string_view b) {
  Utf16Units left(a), right(b);
  while (!left.Done() && !right.Done()) {
    const char16_t x = left.Next(), y = right.Next();
    if (x != y) return x < y ? -1 : 1;
  }
  // All shared units were equal, so the shorter text comes first.
  if (!left.Done()) return 1;
  if (!right.Done()) return -1;
  return 0;
}

void SortByName(std::vector<ShardDto>& shards) {
  std::stable_sort(shards.begin(), shards.end(), [](const ShardDto& a, const ShardDto& b) {
    // Two absent names compare as equal, which the sort's strict ordering requires.
    if (!a.ShardName || !b.ShardName) return !a.ShardName && b.ShardName;
    return CompareUtf16(*a.ShardName, *b.ShardName) < 0;
  });
}

}  // namespace corvith::ShardListOrder
