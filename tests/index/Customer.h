// SPDX-License-Identifier: MIT
// A customer record of a FoxPro table in code page 1252 with a FoxPro index, for expression and
// index tests.
#pragma once

#include <string>

#include "dbf/index/Expression.h"

namespace dbf::index {

struct Customer {
    ExpressionScope scope;
    std::string record; // deletion flag, then the fields below with their default values

    Customer()
        : scope{{}, *CodePage::named("CP1252"), Dialect::FoxPro2, "kunden", IndexWriter::FoxPro} {
        record = " ";
        add("NAME", 'C', 20, 0, "Müller");
        add("CITY", 'C', 18, 0, "Köln");
        add("ID", 'N', 6, 0, "    42");
        add("AMOUNT", 'N', 10, 2, "   1234.50");
        add("NEG", 'N', 10, 2, "    -15.25");
        add("D", 'D', 8, 0, "20240115");
        add("EMPTYD", 'D', 8, 0, "        ");
        add("ACTIVE", 'L', 1, 0, "T");
        add("NOTES", 'M', 10, 0, "         1");
    }

    // `bytes` with field `name` set to `utf8`, padded with blanks.
    std::string with(std::string bytes, const std::string& name, const std::string& utf8) const {
        for (const Field& f : scope.fields)
            if (f.name == name) {
                std::string value = *scope.codePage.fromUtf8(utf8);
                value.resize(f.length, ' ');
                bytes.replace(f.offset, f.length, value);
            }
        return bytes;
    }

    Result<Expression> compile(const std::string& utf8) const {
        return Expression::compile(*scope.codePage.fromUtf8(utf8), scope);
    }

private:
    void add(const std::string& name, char type, uint32_t length, uint8_t decimals,
             const std::string& utf8) {
        Field f;
        f.name = name;
        f.type = type;
        f.kind = type == 'C'   ? FieldKind::Character
                 : type == 'N' ? FieldKind::Numeric
                 : type == 'D' ? FieldKind::Date
                 : type == 'L' ? FieldKind::Logical
                               : FieldKind::Memo;
        f.offset = static_cast<uint32_t>(record.size());
        f.length = length;
        f.decimals = decimals;
        scope.fields.push_back(f);
        record += std::string(length, ' ');
        record = with(record, name, utf8);
    }
};

} // namespace dbf::index
