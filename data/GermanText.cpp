// SPDX-License-Identifier: MIT
#include "GermanText.h"

#include <array>
#include <charconv>
#include <cmath>

namespace data {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(std::string_view s) {
    for (char c : s)
        if (!IsDigit(c))
            return false;
    return !s.empty();
}

int ToInt(std::string_view digits) {
    int v = 0;
    for (char c : digits)
        v = v * 10 + (c - '0');
    return v;
}

std::string Padded(int value, int width) {
    std::string s = std::to_string(value);
    if (int(s.size()) < width)
        s.insert(0, size_t(width) - s.size(), '0');
    return s;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

bool IsLeapYear(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(int year, int month) {
    static constexpr std::array<int, 12> days{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : days[size_t(month - 1)];
}

std::optional<dbf::Date> ValidDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > DaysInMonth(year, month))
        return std::nullopt;
    return dbf::Date{year, month, day};
}

// Splits at every `separator`; false when there are not exactly `parts` pieces.
template <size_t N>
bool Split(std::string_view text, char separator, std::array<std::string_view, N>& parts) {
    size_t i = 0;
    for (;;) {
        const size_t at = text.find(separator);
        if (i == N)
            return false;
        parts[i++] = text.substr(0, at);
        if (at == std::string_view::npos)
            return i == N;
        text.remove_prefix(at + 1);
    }
}

} // namespace

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::string FormatDecimal(std::string_view engineText, int decimals) {
    std::string_view s = engineText;
    std::string sign;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        if (s.front() == '-')
            sign = "-";
        s.remove_prefix(1);
    }
    const size_t point = s.find('.');
    std::string_view whole = s.substr(0, point);
    std::string fraction(point == std::string_view::npos ? std::string_view()
                                                         : s.substr(point + 1));
    if ((!whole.empty() && !AllDigits(whole)) || (!fraction.empty() && !AllDigits(fraction)) ||
        (whole.empty() && fraction.empty()))
        return std::string(engineText); // not the engine's form: show it as it is
    if (int(fraction.size()) < decimals)
        fraction.append(size_t(decimals) - fraction.size(), '0');
    std::string out = sign + (whole.empty() ? std::string("0") : std::string(whole));
    if (!fraction.empty())
        out += "," + fraction;
    return out;
}

DecimalParse ParseDecimal(std::string_view text, int decimals) {
    std::string_view s = Trim(text);
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    const size_t point = s.find_first_of(".,");
    std::string_view whole = s.substr(0, point);
    std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : s.substr(point + 1);
    if ((!whole.empty() && !AllDigits(whole)) || (!fraction.empty() && !AllDigits(fraction)) ||
        (whole.empty() && fraction.empty()))
        return {DecimalParse::Error::NotANumber, {}};
    if (int(fraction.size()) > decimals) {
        if (fraction.substr(size_t(decimals)).find_first_not_of('0') != std::string_view::npos)
            return {DecimalParse::Error::TooManyDecimals, {}};
        fraction = fraction.substr(0, size_t(decimals));
    }
    while (whole.size() > 1 && whole.front() == '0')
        whole.remove_prefix(1);
    std::string out = whole.empty() ? std::string("0") : std::string(whole);
    if (decimals > 0) {
        out += '.';
        out += fraction;
        out.append(size_t(decimals) - fraction.size(), '0');
    }
    if (negative && out.find_first_not_of("0.") != std::string::npos)
        out.insert(0, 1, '-');
    return {DecimalParse::Error::None, out};
}

std::string FormatDouble(double value, int decimals) {
    std::array<char, 700> buffer; // 309 digits before the point, up to 255 after
    const auto result = decimals > 0
                            ? std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                            std::chars_format::fixed, decimals)
                            : std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    std::string out(buffer.data(), result.ec == std::errc() ? result.ptr : buffer.data());
    for (char& c : out)
        if (c == '.')
            c = ',';
    return out;
}

std::optional<double> ParseDouble(std::string_view text) {
    std::string s(Trim(text));
    if (!s.empty() && s.front() == '+')
        s.erase(0, 1);
    if (s.find(',') != std::string::npos) {
        if (s.find('.') != std::string::npos)
            return std::nullopt;
        for (char& c : s)
            if (c == ',')
                c = '.';
    }
    double value = 0;
    const auto result = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || result.ec != std::errc() || result.ptr != s.data() + s.size() ||
        !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::string FormatDate(const dbf::Date& date) {
    return Padded(date.day, 2) + "." + Padded(date.month, 2) + "." + Padded(date.year, 4);
}

std::optional<dbf::Date> ParseDate(std::string_view text) {
    text = Trim(text);
    std::array<std::string_view, 3> p;
    if (Split(text, '-', p)) {
        if (p[0].size() != 4 || !AllDigits(p[0]) || p[1].size() > 2 || !AllDigits(p[1]) ||
            p[2].size() > 2 || !AllDigits(p[2]))
            return std::nullopt;
        return ValidDate(ToInt(p[0]), ToInt(p[1]), ToInt(p[2]));
    }
    if (!Split(text, '.', p) || p[0].size() > 2 || !AllDigits(p[0]) || p[1].size() > 2 ||
        !AllDigits(p[1]) || !AllDigits(p[2]))
        return std::nullopt;
    int year = ToInt(p[2]);
    if (p[2].size() == 2)
        year += year < 50 ? 2000 : 1900;
    else if (p[2].size() != 4)
        return std::nullopt;
    return ValidDate(year, ToInt(p[1]), ToInt(p[0]));
}

std::string FormatDateTime(const dbf::DateTime& value) {
    return FormatDate(value.date) + " " + Padded(value.hour, 2) + ":" + Padded(value.minute, 2) +
           ":" + Padded(value.second, 2);
}

std::optional<dbf::DateTime> ParseDateTime(std::string_view text) {
    text = Trim(text);
    const size_t gap = text.find_first_of(" T");
    const auto date = ParseDate(text.substr(0, gap));
    if (!date)
        return std::nullopt;
    dbf::DateTime value{*date};
    if (gap == std::string_view::npos)
        return value;
    const std::string_view time = Trim(text.substr(gap + 1));
    std::array<std::string_view, 3> withSeconds;
    std::array<std::string_view, 2> withoutSeconds;
    std::string_view hour, minute, second = "0";
    if (Split(time, ':', withSeconds)) {
        hour = withSeconds[0];
        minute = withSeconds[1];
        second = withSeconds[2];
    } else if (Split(time, ':', withoutSeconds)) {
        hour = withoutSeconds[0];
        minute = withoutSeconds[1];
    } else {
        return std::nullopt;
    }
    if (hour.size() > 2 || !AllDigits(hour) || minute.size() != 2 || !AllDigits(minute) ||
        second.size() > 2 || !AllDigits(second))
        return std::nullopt;
    value.hour = ToInt(hour);
    value.minute = ToInt(minute);
    value.second = ToInt(second);
    if (value.hour > 23 || value.minute > 59 || value.second > 59)
        return std::nullopt;
    return value;
}

const char* FormatLogical(bool value) {
    return value ? "Wahr" : "Falsch";
}

std::optional<bool> ParseLogical(std::string_view text) {
    std::string word;
    for (char c : Trim(text))
        word += Lower(c);
    for (const char* yes : {"wahr", "w", "ja", "j", "true", "t", "yes", "y"})
        if (word == yes)
            return true;
    for (const char* no : {"falsch", "f", "nein", "n", "false", "no"})
        if (word == no)
            return false;
    return std::nullopt;
}

std::string FormatHex(std::string_view bytes, size_t maxBytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < bytes.size() && i < maxBytes; ++i) {
        if (i)
            out += ' ';
        const auto b = static_cast<unsigned char>(bytes[i]);
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    if (bytes.size() > maxBytes)
        out += " …";
    return out;
}

} // namespace data
