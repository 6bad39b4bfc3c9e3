/*
 * Writes and reads UTC instants as fixed-width date and time text with up to seven fraction
 * digits, the last of them worth one tick. Both output forms come from one formatter and both
 * input forms from one parser; they differ in the separator and in what may follow the seconds.
 * The parser moves a position through the text and stops after the fraction, and its caller then
 * decides whether the rest is an acceptable zone or an error.
 */
#include "common/TimeText.h"


namespace corvith::TimeText {
namespace {

using namespace std::chrono;

// Appends `value` as exactly `width` decimal digits.
void AppendDigits(std::string& text, long long value, int width) {
  char digits[20];
  // Fills from the right, so 7 in width 2 gives 07, and digits beyond the width are dropped. The
  // value must not be negative, nor the width above 20.
  for (int i = width - 1; i >= 0; --i, value /= 10) digits[i] = static_cast<char>('0' + value % 10);
  text.append(digits, static_cast<std::size_t>(width));
}

std::string Format(UtcTime time, char separator, bool utcSuffix) {
  // floor rounds toward the past, so the time of day is not negative even before 1970.
  const auto day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss<Ticks> clock{time - day};
  std::string text;
  text.reserve(28);
  AppendDigits(text, int(date.year()), 4);
  text.push_back('-');
  AppendDigits(text, unsigned(date.month()), 2);
  text.push_back('-');
  AppendDigits(text, unsigned(date.day()), 2);
  text.push_back(separator);
  AppendDigits(text, clock.hours().count(), 2);
  text.push_back(':');
  AppendDigits(text, clock.minutes().count(), 2);
  text.push_back(':');
  AppendDigits(text, clock.seconds().count(), 2);
  if (auto fraction = clock.subseconds().count(); fraction != 0) {
    text.push_back('.');
    AppendDigits(text, fraction, 7);
    // The fraction is not zero here, so the search stops at one of its digits: .5000000 becomes
    // .5.
    text.erase(text.find_last_not_of('0') + 1);
  }
  if (utcSuffix) text.push_back('Z');
  return text;
}

bool ReadDigits(std::string_view text, std::size_t& at, std::size_t count, int& value) {
  // `at` moves only when all the digits are there; a sign or a blank is refused.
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
      // Digits past the seventh are dropped, not rounded.
      if (digits < 7) fraction = fraction * 10 + (text[at] - '0');
      ++digits;
      ++at;
    }
    if (digits == 0) return std::nullopt;
    // Scales a short fraction to ticks: .5 reads as 5, and six more zeros make 5000000.
    for (; digits < 7; ++digits) fraction *= 10;
  }
  const year_month_day date{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // date.ok() refuses days such as 30 February; hour 24 and second 60 are refused here too.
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
    // Local time minus its offset is UTC: 10:20:30+02:00 becomes 08:20:30.
    return *time - sign * (hours{h} + minutes{m});
  }
  return std::nullopt;
}

std::string FormatStoreTimestamp(UtcTime time) { return Format(time, ' ', false); }

std::optional<UtcTime> ParseStoreTimestamp(std::string_view text) {
  std::size_t at = 0;
  auto time = ParseDateTime(text, at, [](char c) { return c == ' ' || c == 'T'; });
  if (!time) return std::nullopt;
  // Unlike ParseIso8601, this form takes no numeric offset.
  if (at == text.size() || (text[at] == 'Z' && at + 1 == text.size())) return time;
  return std::nullopt;
}

}  // namespace corvith::TimeText
