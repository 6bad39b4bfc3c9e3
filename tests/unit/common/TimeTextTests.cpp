/*
 * Checks TimeText in both directions: times are formatted as ISO 8601 and as the store's form,
 * then both texts are parsed back to the same instant. The two forms differ in the separator and
 * the trailing Z. Parsing is stricter than a general date reader, and refused text yields an empty
 * optional. Expected values are built as offsets from one shared midnight.
 */
#include <gtest/gtest.h>

#include "common/TimeText.h"

namespace corvith {
namespace {

using namespace std::chrono;

const UtcTime kMarch1{sys_days{year{2025} / 3 / 1}};

// A tick is 100 ns, so seven fraction digits hold a time exactly: Ticks(10) is one microsecond and
// prints as .000001, with the seventh digit dropped as a trailing zero.
TEST(TimeTextTests, FormatsDropTrailingFractionZeros) {
  struct Case {
    UtcTime time;
    const char* iso;
    const char* store;
  } cases[] = {
      {kMarch1 + hours(10) + minutes(20) + seconds(30), "2025-03-01T10:20:30Z", "2025-03-01 10:20:30"},
      {kMarch1 + seconds(30) + milliseconds(500), "2025-03-01T00:00:30.5Z", "2025-03-01 00:00:30.5"},
      {kMarch1 + Ticks(1234567), "2025-03-01T00:00:00.1234567Z", "2025-03-01 00:00:00.1234567"},
      {kMarch1 + Ticks(10), "2025-03-01T00:00:00.000001Z", "2025-03-01 00:00:00.000001"},
      {UtcTime{sys_days{year{1999} / 12 / 31}} + hours(23) + minutes(59) + seconds(59), "1999-12-31T23:59:59Z",
       "1999-12-31 23:59:59"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TimeText::FormatIso8601(c.time), c.iso);
    EXPECT_EQ(TimeText::FormatStoreTimestamp(c.time), c.store);
    EXPECT_EQ(TimeText::ParseIso8601(c.iso), c.time);
    EXPECT_EQ(TimeText::ParseStoreTimestamp(c.store), c.time);
  }
  // Passing false leaves out the Z; the parser reads such zoneless text as UTC.
  EXPECT_EQ(TimeText::FormatIso8601(kMarch1, false), "2025-03-01T00:00:00");
}

TEST(TimeTextTests, ParsingAcceptsZonesAndRefusesMalformedText) {
  // The offset is subtracted to reach UTC: 10:00 at +02:30 is 07:30.
  EXPECT_EQ(TimeText::ParseIso8601("2025-03-01T10:00:00+02:30"), kMarch1 + hours(7) + minutes(30));
  EXPECT_EQ(TimeText::ParseIso8601("2025-03-01T10:00:00-01:00"), kMarch1 + hours(11));
  EXPECT_EQ(TimeText::ParseIso8601("2025-03-01T10:00:00"), kMarch1 + hours(10));
  // The eighth digit is cut off, not rounded; rounding .12345678 would give 1234568 ticks.
  EXPECT_EQ(TimeText::ParseIso8601("2025-03-01T00:00:00.12345678Z"), kMarch1 + Ticks(1234567));
  for (const char* bad : {"", "2025-03-01", "2025-02-30T00:00:00Z", "2025-03-01T24:00:00Z", "2025-03-01 10:00:00Z",
                          "2025-03-01T10:00:00.Z", "2025-03-01T10:00:00ZZ", "yesterday", "2025-3-1T10:00:00Z"})
    EXPECT_FALSE(TimeText::ParseIso8601(bad)) << bad;
  // Seconds are required in the store's form too.
  EXPECT_FALSE(TimeText::ParseStoreTimestamp("2025-03-01 10:00"));
}

}  // namespace
}  // namespace corvith
