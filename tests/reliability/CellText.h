// SPDX-License-Identifier: MIT
// A cell of a record as plain text for comparing in tests: text and numbers as the engine
// gives them, anything else or a failed read in angle brackets.
#pragma once

#include <string>
#include <variant>

#include "dbf/Table.h"

namespace reliability {

inline std::string cellText(const dbf::Table& table, const dbf::Record& record, const char* field) {
    auto value = table.value(record, table.fieldIndex(field));
    if (!value.ok())
        return "<" + value.status().message() + ">";
    if (auto* text = std::get_if<dbf::Text>(&*value))
        return text->utf8;
    if (auto* number = std::get_if<dbf::Decimal>(&*value))
        return number->text;
    return "<not text>";
}

} // namespace reliability
