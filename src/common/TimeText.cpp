#include "common/TimeText.h"

#include <cstdio>

namespace corvith::TimeText {
namespace {

using namespace std::chrono;

std::string Format(UtcTime time, char separator, bool utcSuffix) {
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<Ticks> clock{time - day};
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u%c%02d:%02d:%02d", int(date.year()),
                             unsigned(date.month()), unsigned(date.day()), separator, int(clock.hours().count()),
                             int(clock.minutes().count()), int(clock.seconds().count()));
  std::string text(buffer, static_cast<std::size_t>(length));
  if (auto fraction = clock.subseconds().count(); fraction != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%07lld", static_cast<long long>(fraction));
    std::string_view fractionText(digits, 7);
    fractionText = fractionText.substr(0, fractionText.find_last_not_of('0') + 1);
    text.push_back('.');
    text.append(fractionText);
  }
  if (utcSuffix) text.push_back('Z');
  return text;
}

bool ReadDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += count;
  return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// Reads date, separator and time with an optional fraction; leaves `at` after the seconds.
std::optional<UtcTime> ParseDateTime(std::string_view text, std::size_t& at, bool (*isSeparator)(char)) {
  int y, mo, d, h, mi, s;
  if (!ReadDigits(text, at, 4, y) || !Expect(text, at, '-') || !ReadDigits(text, at, 2, mo) ||
      !Expect(text, at, '-') || !ReadDigits(text, at, 2, d))
    return std::nullopt;
  if (at >= text.size() || !isSeparator(text[at])) return std::nullopt;
  ++at;
  if (!ReadDigits(text, at, 2, h) || !Expect(text, at, ':') || !ReadDigits(text, at, 2, mi) ||
      !Expect(text, at, ':') || !ReadDigits(text, at, 2, s))
    return std::nullopt;
  std::int64_t fraction = 0;
  if (at < text.size() && text[at] == '.') {
    ++at;
    std::size_t digits = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      if (digits < 7) fraction = fraction * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    for (; digits < 7; ++digits) fraction *= 10;
  }
  const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return UtcTime{sys_days{date}} + hours{h} + minutes{mi} + seconds{s} + Ticks{fraction};
}

}  // namespace

std::string FormatIso8601(UtcTime time, bool utcSuffix) { return Format(time, 'T', utcSuffix); }

std::optional<UtcTime> ParseIso8601(std::string_view text) {
  std::size_t at = 0;
  auto time = ParseDateTime(text, at, [](char c) { return c == 'T'; });
  if (!time) return std::nullopt;
  if (at == text.size()) return time;
  if (text[at] == 'Z' && at + 1 == text.size()) return time;
  if (text[at] == '+' || text[at] == '-') {
    const int sign = text[at] == '+' ? 1 : -1;
    ++at;
    int h, m;
    if (!ReadDigits(text, at, 2, h) || !Expect(text, at, ':') || !ReadDigits(text, at, 2, m) || at != text.size() ||
        h > 14 || m > 59)
      return std::nullopt;
    return *time - sign * (hours{h} + minutes{m});
  }
  return std::nullopt;
}

std::string FormatStoreTimestamp(UtcTime time) { return Format(time, ' ', false); }

std::optional<UtcTime> ParseStoreTimestamp(std::string_view text) {
  std::size_t at = 0;
  auto time = ParseDateTime(text, at, [](char c) { return c == ' ' || c == 'T'; });
  if (!time) return std::nullopt;
  if (at == text.size() || (text[at] == 'Z' && at + 1 == text.size())) return time;
  return std::nullopt;
}

}  // namespace corvith::TimeText
