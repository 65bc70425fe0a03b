// SPDX-License-Identifier: MIT
#include "KeyText.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace dbf::index {

// Turns day numbers, stored bytes and numbers into the texts keys are built from. dtos checks the
// range, then formats what calendarDate computes; strNumber scales and rounds first, then sets the
// point and the sign into the digits. A value that cannot be shown gives blanks or stars, not an
// error.
CalendarDate calendarDate(int32_t julianDay) {
    if (julianDay <= 0)
        return {};
    // The year is counted from March, which puts the leap day last. 2451545 gives b 67, d 99, e
    // 306 and m 10, so 1 Jan 2000.
    const long long a = julianDay + 32044LL;
    const long long b = (4 * a + 3) / 146097;
    const long long c = a - 146097 * b / 4;
    const long long d = (4 * c + 3) / 1461;
    const long long e = c - 1461 * d / 4;
    const long long m = (5 * e + 2) / 153;
    return {static_cast<int>(100 * b + d - 4800 + m / 10), static_cast<int>(m + 3 - 12 * (m / 10)),
            static_cast<int>(e - (153 * m + 2) / 5 + 1)};
}

std::string storedText(const char* p, size_t size) {
    size_t n = 0;
    while (n < size && p[n] != '\0')
        ++n;
    return std::string(p, n);
}

std::string fixedWidth(std::string_view bytes, size_t width) {
    std::string out(bytes.substr(0, width));
    out.resize(width, ' ');
    return out;
}

std::string dtos(int32_t julianDay) {
    if (julianDay < FirstCalendarDay || julianDay > LastCalendarDay)
        return std::string(8, ' ');
    const CalendarDate d = calendarDate(julianDay);
    char text[16];
    std::snprintf(text, sizeof text, "%04d%02d%02d", d.year, d.month, d.day);
    return text;
}

namespace {

// Half away from zero, as xBase rounds; the factor keeps 1.005 from rounding down for its
// binary representation.
double roundedScaled(double value, int decimals) {
    return std::round(std::fabs(value) * std::pow(10.0, decimals) * (1 + 4 * DBL_EPSILON));
}

} // namespace

std::string strNumber(double number, int width, int decimals, char fill) {
    if (width <= 0)
        return {};
    const int computed = std::clamp(decimals, 0, 15);
    const double scaled = roundedScaled(number, computed);
    if (!std::isfinite(number) || !std::isfinite(scaled))
        return std::string(static_cast<size_t>(width), '*');
    // The largest finite double has 309 digits, so they fit.
    char digits[400];
    std::snprintf(digits, sizeof digits, "%.0f", scaled);
    std::string text = digits;
    if (computed > 0) {
        // Keeps a digit before the point: 0.05 at 2 decimals scales to 5, is filled to 005 and
        // becomes 0.05.
        if (text.size() <= static_cast<size_t>(computed))
            text.insert(0, static_cast<size_t>(computed) + 1 - text.size(), '0');
        text.insert(text.size() - static_cast<size_t>(computed), ".");
    }
    const size_t zeros = static_cast<size_t>(std::max(decimals, 0) - computed);
    // A number rounded to zero loses its sign: -0.001 at 2 decimals gives 0.00.
    const bool negative = number < 0 && scaled != 0;
    const size_t needed = text.size() + zeros + (negative ? 1 : 0);
    if (needed > static_cast<size_t>(width))
        return std::string(static_cast<size_t>(width), '*');
    text.append(zeros, '0');
    const std::string padding(static_cast<size_t>(width) - needed, fill);
    // Zeros go after the sign, blanks before it: -5 at width 4 is -005 with fill '0'.
    return fill == '0' ? (negative ? "-" : "") + padding + text
                       : padding + (negative ? "-" : "") + text;
}

} // namespace dbf::index
