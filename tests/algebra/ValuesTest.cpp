#include "algebra/Values.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace dbms::algebra {
namespace {

// A date is a day of the calendar written YYYY-MM-DD: February has its
// 29th in the years divisible by 4, but not by 100 unless by 400. A time
// may follow, after a blank or a T, only where asked for.
TEST(AlgebraValuesTest, DatesAreDaysOfTheCalendar) {
  struct Case {
    std::string text;
    bool timeToo;
    std::optional<int> year;  // none where it is no date
    int month;
    int day;
  };
  const Case cases[] = {
      {"2024-02-29", false, 2024, 2, 29},
      {"2000-02-29", false, 2000, 2, 29},
      {"1900-02-29", false, std::nullopt, 0, 0},
      {"2023-02-29", false, std::nullopt, 0, 0},
      {"2023-04-31", false, std::nullopt, 0, 0},
      {"2023-12-31", false, 2023, 12, 31},
      {"0001-01-01", false, 1, 1, 1},
      {"2023-13-01", false, std::nullopt, 0, 0},
      {"2023-00-10", false, std::nullopt, 0, 0},
      {"2023-01-00", false, std::nullopt, 0, 0},
      {"2024-1-05", false, std::nullopt, 0, 0},
      {"2024-01-5", false, std::nullopt, 0, 0},
      {"2024/01/05", false, std::nullopt, 0, 0},
      {"２024-01-05", false, std::nullopt, 0, 0},
      {"", false, std::nullopt, 0, 0},
      {"2024-01-05 10:00", false, std::nullopt, 0, 0},
      {"2024-01-05 10:00", true, 2024, 1, 5},
      {"2024-01-05T10:00:00", true, 2024, 1, 5},
      {"2024-01-05x", true, std::nullopt, 0, 0},
      {"2024-02-30 10:00", true, std::nullopt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<DateParts> parts = dateParts(c.text, c.timeToo);
    ASSERT_EQ(parts.has_value(), c.year.has_value());
    if (!parts) continue;
    EXPECT_EQ(parts->year, *c.year);
    EXPECT_EQ(parts->month, c.month);
    EXPECT_EQ(parts->day, c.day);
  }
}

}  // namespace
}  // namespace dbms::algebra
