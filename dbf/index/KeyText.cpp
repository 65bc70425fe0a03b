// SPDX-License-Identifier: MIT
#include "KeyText.h"

#include <cmath>
#include <cstdio>

namespace dbf::index {

// `p` needs no terminator: a field filled to its last byte yields all `size` bytes.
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
    if (julianDay == 0)
        return std::string(8, ' ');
    // Julian day number to the Gregorian calendar (Fliegel and Van Flandern).
    int64_t l = int64_t{julianDay} + 68569;
    // Day 2451545 gives l = 2520114, n = 68, i = 99, j = 11 and so 2000-01-01. For large day
    // numbers 4 * l would overflow 32 bits.
    const int64_t n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    const int64_t i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    const int64_t j = 80 * l / 2447;
    const int64_t day = l - 2447 * j / 80;
    l = j / 11;
    const int64_t month = j + 2 - 12 * l;
    const int64_t year = 100 * (n - 49) + i + l;
    // Other years would break the eight-byte width, so they come out blank like the empty date.
    if (year < 0 || year > 9999)
        return std::string(8, ' ');
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d", int(year), int(month), int(day));
    return text;
}

std::string strNumber(double number, int width, int decimals) {
    const double scale = std::pow(10.0, decimals);
    // Rounded before printing, because snprintf commonly takes an exact half to the even digit:
    // 2.5 without decimals would print as 2, here it becomes 3.
    double rounded = std::round(std::fabs(number) * scale) / scale;
    if (number < 0 && rounded != 0) // no "-0.00"
        rounded = -rounded;
    char text[512];
    const int n = std::snprintf(text, sizeof text, "%*.*f", width, decimals, rounded);
    // 1234.5 at width 5 with one decimal needs 6 characters and becomes stars. Infinity and NaN
    // are tested apart, since their text could fit.
    if (n < 0 || n > width || !std::isfinite(number))
        return std::string(width, '*');
    return text;
}

} // namespace dbf::index
