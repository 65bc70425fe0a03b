// SPDX-License-Identifier: MIT
// One decoded cell. Text leaves the engine as UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace dbf {

struct Null { // blank or null: spaces, '?', an empty date, a VFP null
    bool operator==(const Null&) const = default;
};
struct Text { // C, V and text memos, UTF-8, trailing blanks removed
    std::string utf8;
    bool operator==(const Text&) const = default;
};
struct Decimal { // N, F, Y: exact decimal text as "-12.50" (ASCII, '.' point, no blanks)
    std::string text;
    bool operator==(const Decimal&) const = default;
};
struct Date {
    int year = 0, month = 0, day = 0;
    bool operator==(const Date&) const = default;
};
struct DateTime { // VFP T, dBASE 7 @
    Date date;
    int hour = 0, minute = 0, second = 0, millisecond = 0;
    bool operator==(const DateTime&) const = default;
};
struct Binary { // Q, G, P, W, binary memos and binary C: raw bytes
    std::string bytes;
    bool operator==(const Binary&) const = default;
};
struct Raw { // a value that could not be read, as its stored text (UTF-8); never writable
    std::string utf8;
    bool longerMemo = false; // a memo longer than a value brings: Table::readMemo has it whole
    bool operator==(const Raw&) const = default;
};

// int64_t: I and + fields; double: B (VFP) and O fields; bool: L fields.
using Value = std::variant<Null, Text, Decimal, int64_t, double, bool, Date, DateTime, Binary, Raw>;

} // namespace dbf
