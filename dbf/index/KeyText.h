// SPDX-License-Identifier: MIT
// Key forms that key expressions and several index formats share: text at a fixed width, dates
// as DTOS() gives them, numbers as STR() gives them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace dbf::index {

// The days of the calendar that D fields hold, as Julian day numbers: 1 Jan 0001 to 31 Dec 9999.
inline constexpr int32_t FirstCalendarDay = 1721426;
inline constexpr int32_t LastCalendarDay = 5373484;

struct CalendarDate {
    int year = 0, month = 0, day = 0;
};
// The Gregorian date of a Julian day number, for any day a DateTime field can hold; all zero
// for a number below 1.
CalendarDate calendarDate(int32_t julianDay);

// A text stored in a fixed field of `size` bytes, ending at the first NUL.
std::string storedText(const char* p, size_t size);
// `bytes` cut or padded with blanks to `width`.
std::string fixedWidth(std::string_view bytes, size_t width);
// "YYYYMMDD" of a Julian day number; eight blanks for 0, the empty date, and for a day outside
// the calendar.
std::string dtos(int32_t julianDay);
// STR(number, width, decimals), and STRZERO() with `fill` '0': right-aligned, rounded half away
// from zero; `width` stars when the number does not fit. Decimals beyond 15 are zeros.
std::string strNumber(double number, int width, int decimals, char fill = ' ');

} // namespace dbf::index
