// SPDX-License-Identifier: MIT
// Values as German users read and type them: decimal comma, dd.mm.yyyy, hh:mm:ss,
// "Wahr"/"Falsch". Formatted by hand, never through the C locale, so the machine's
// settings change nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dbf/Value.h"

namespace data {

// "-12.5" (the engine's decimal text) with exactly `decimals` digits after a comma:
// "-12,50". Digits beyond `decimals` that a file holds are kept, not rounded away.
std::string FormatDecimal(std::string_view engineText, int decimals);

// Parses "-1234,5", "1234.5", "+7", ",5" (blanks around are ignored; no thousands
// separators). On success `text` is the engine's form with exactly `decimals` digits after
// a point ("-1234.50"); extra digits are accepted only when they are zeros.
struct DecimalParse {
    enum class Error { None, NotANumber, TooManyDecimals };
    Error error = Error::None;
    std::string text;
};
DecimalParse ParseDecimal(std::string_view text, int decimals);

// Shortest text that reads back as the same double, or `decimals` digits when given.
std::string FormatDouble(double value, int decimals);
std::optional<double> ParseDouble(std::string_view text);

std::string FormatDate(const dbf::Date& date); // dd.mm.yyyy
// Accepts dd.mm.yyyy, d.m.yy and yyyy-mm-dd. Two-digit years: 00-49 are 2000-2049,
// 50-99 are 1950-1999. Rejects dates the calendar does not have (31.02.2024).
std::optional<dbf::Date> ParseDate(std::string_view text);

std::string FormatDateTime(const dbf::DateTime& value); // dd.mm.yyyy hh:mm:ss
// A date as ParseDate takes it, optionally followed by a blank (or the ISO "T") and
// hh:mm or hh:mm:ss; without a time it is midnight.
std::optional<dbf::DateTime> ParseDateTime(std::string_view text);

const char* FormatLogical(bool value); // "Wahr" / "Falsch"
// Wahr/Falsch, Ja/Nein, True/False, Yes/No or their first letters, in any case.
std::optional<bool> ParseLogical(std::string_view text);

// Bytes as hexadecimal pairs, at most `maxBytes` of them, then "…".
std::string FormatHex(std::string_view bytes, size_t maxBytes);

// Without leading and trailing blanks and tabs.
std::string_view Trim(std::string_view text);

} // namespace data
