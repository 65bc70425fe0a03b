// SPDX-License-Identifier: MIT
#include "data/TField.h"

#include <gtest/gtest.h>

#include "data/EDatabaseError.h"
#include "data/TTable.h"
#include "tests/support/TestNames.h"

namespace data {
namespace {

using dbf::FieldKind;
using V = dbf::Value;

dbf::Field Def(const char* name, char type, FieldKind kind, uint32_t length, uint8_t decimals = 0) {
    dbf::Field f;
    f.name = name;
    f.type = type;
    f.kind = kind;
    f.length = length;
    f.decimals = decimals;
    return f;
}

const dbf::Field kLogical = Def("AKTIV", 'L', FieldKind::Logical, 1);
const dbf::Field kNumber = Def("PREIS", 'N', FieldKind::Numeric, 8, 2);
const dbf::Field kWhole = Def("STUECK", 'N', FieldKind::Numeric, 5);
const dbf::Field kInteger = Def("NR", 'I', FieldKind::Integer, 4);
const dbf::Field kDouble = Def("FAKTOR", 'B', FieldKind::Double, 8);
const dbf::Field kCurrency = Def("BETRAG", 'Y', FieldKind::Currency, 8);
const dbf::Field kDate = Def("GEBURT", 'D', FieldKind::Date, 8);
const dbf::Field kTime = Def("ZEIT", 'T', FieldKind::DateTime, 8);
const dbf::Field kText = Def("NAME", 'C', FieldKind::Character, 20);
const dbf::Field kMemo = Def("NOTIZ", 'M', FieldKind::Memo, 10);
const dbf::Field kBlob = Def("BILD", 'G', FieldKind::BinaryMemo, 10);

struct ParseCase {
    const dbf::Field* field;
    std::string text;
    V value;
};

std::string describe(const ParseCase& c) {
    return c.field->name + " '" + dbf::test::Printable(c.text) + "'";
}
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << describe(c);
}

class FieldParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(FieldParseTest, TextBecomesTheValue) {
    TTable table(nullptr);
    TField field(table, 0, *GetParam().field);
    EXPECT_TRUE(field.Parse(GetParam().text) == GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldParseTest,
    ::testing::Values(
        ParseCase{&kLogical, "Wahr", true}, ParseCase{&kLogical, "falsch", false},
        ParseCase{&kLogical, "w", true}, ParseCase{&kLogical, "F", false},
        ParseCase{&kLogical, "J", true}, ParseCase{&kLogical, "n", false},
        ParseCase{&kLogical, "t", true}, ParseCase{&kLogical, "Y", true},
        ParseCase{&kLogical, "", dbf::Null{}},
        ParseCase{&kNumber, "1234,5", dbf::Decimal{"1234.50"}},
        ParseCase{&kNumber, "1234.5", dbf::Decimal{"1234.50"}},
        ParseCase{&kNumber, " -0,5 ", dbf::Decimal{"-0.50"}},
        ParseCase{&kNumber, "+7", dbf::Decimal{"7.00"}},
        ParseCase{&kNumber, ",5", dbf::Decimal{"0.50"}},
        ParseCase{&kNumber, "007", dbf::Decimal{"7.00"}},
        ParseCase{&kNumber, "1,500", dbf::Decimal{"1.50"}},
        ParseCase{&kNumber, "-0", dbf::Decimal{"0.00"}}, ParseCase{&kNumber, "  ", dbf::Null{}},
        ParseCase{&kWhole, "1,0", dbf::Decimal{"1"}},
        ParseCase{&kCurrency, "12,5", dbf::Decimal{"12.5000"}},
        ParseCase{&kInteger, "-42", int64_t(-42)}, ParseCase{&kDouble, "1,5", 1.5},
        ParseCase{&kDouble, "1e3", 1000.0}, ParseCase{&kDate, "29.02.2024", dbf::Date{2024, 2, 29}},
        ParseCase{&kDate, "1.2.24", dbf::Date{2024, 2, 1}},
        ParseCase{&kDate, "1.2.49", dbf::Date{2049, 2, 1}},
        ParseCase{&kDate, "1.2.50", dbf::Date{1950, 2, 1}},
        ParseCase{&kDate, "2000-02-29", dbf::Date{2000, 2, 29}}, ParseCase{&kDate, "", dbf::Null{}},
        ParseCase{&kTime, "29.02.2024 13:05:09", dbf::DateTime{{2024, 2, 29}, 13, 5, 9}},
        ParseCase{&kTime, "29.02.2024 7:05", dbf::DateTime{{2024, 2, 29}, 7, 5, 0}},
        ParseCase{&kTime, "2024-02-29T13:05:09", dbf::DateTime{{2024, 2, 29}, 13, 5, 9}},
        ParseCase{&kTime, "29.02.2024", dbf::DateTime{{2024, 2, 29}}},
        ParseCase{&kText, "  führend", dbf::Text{"  führend"}}, ParseCase{&kText, "", dbf::Null{}},
        ParseCase{&kMemo, "Zeile 1\nZeile 2", dbf::Text{"Zeile 1\nZeile 2"}}),
    [](const auto& info) { return dbf::test::TestName(info.index, describe(info.param)); });

struct RejectCase {
    const dbf::Field* field;
    std::string text;
    std::string why; // part of the message
};

std::string describe(const RejectCase& c) {
    return c.field->name + " '" + dbf::test::Printable(c.text) + "'";
}
void PrintTo(const RejectCase& c, std::ostream* os) {
    *os << describe(c);
}

class FieldRejectTest : public ::testing::TestWithParam<RejectCase> {};

TEST_P(FieldRejectTest, MessageNamesFieldAndText) {
    TTable table(nullptr);
    const RejectCase& c = GetParam();
    TField field(table, 0, *c.field);
    try {
        field.Parse(c.text);
        FAIL() << c.text << " was accepted";
    } catch (const EDatabaseError& e) {
        const std::string message = e.what();
        EXPECT_NE(message.find(c.field->name), std::string::npos) << message;
        EXPECT_NE(message.find(c.why), std::string::npos) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldRejectTest,
    ::testing::Values(RejectCase{&kLogical, "vielleicht", "Wahrheitswert"},
                      RejectCase{&kNumber, "12x", "keine gültige Zahl"},
                      RejectCase{&kNumber, "1.234,50", "keine gültige Zahl"},
                      RejectCase{&kNumber, "1,234", "mehr als 2 Nachkommastellen"},
                      RejectCase{&kNumber, "-", "keine gültige Zahl"},
                      RejectCase{&kWhole, "1.5", "keine ganze Zahl"},
                      RejectCase{&kInteger, "4,5", "keine ganze Zahl"},
                      RejectCase{&kInteger, "99999999999999999999", "zu groß"},
                      RejectCase{&kDouble, "inf", "keine gültige Zahl"},
                      RejectCase{&kDate, "31.02.2024", "kein gültiges Datum"},
                      RejectCase{&kDate, "29.02.2023", "kein gültiges Datum"},
                      RejectCase{&kDate, "29.02.1900", "kein gültiges Datum"},
                      RejectCase{&kDate, "1.2.123", "kein gültiges Datum"},
                      RejectCase{&kDate, "2024-13-01", "kein gültiges Datum"},
                      RejectCase{&kTime, "29.02.2024 24:00", "kein gültiger Zeitpunkt"},
                      RejectCase{&kTime, "29.02.2024 12:5", "kein gültiger Zeitpunkt"},
                      RejectCase{&kBlob, "00 01", "kann nicht bearbeitet werden"}),
    [](const auto& info) { return dbf::test::TestName(info.index, describe(info.param)); });

struct DisplayCase {
    const dbf::Field* field;
    V value;
    std::string display;
    std::string edit;
};

std::string describe(const DisplayCase& c) {
    return c.field->name + " shown as '" + dbf::test::Printable(c.display) + "'";
}
void PrintTo(const DisplayCase& c, std::ostream* os) {
    *os << describe(c);
}

class FieldDisplayTest : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(FieldDisplayTest, ValueBecomesText) {
    TTable table(nullptr);
    const DisplayCase& c = GetParam();
    TField field(table, 0, *c.field);
    EXPECT_EQ(field.DisplayText(c.value), c.display);
    EXPECT_EQ(field.EditText(c.value), c.edit);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FieldDisplayTest,
    ::testing::Values(
        DisplayCase{&kLogical, true, "Wahr", "Wahr"},
        DisplayCase{&kLogical, false, "Falsch", "Falsch"},
        DisplayCase{&kLogical, dbf::Null{}, "", ""},
        DisplayCase{&kNumber, dbf::Decimal{"1234.5"}, "1234,50", "1234,50"},
        DisplayCase{&kNumber, dbf::Decimal{"-7"}, "-7,00", "-7,00"},
        DisplayCase{&kNumber, dbf::Decimal{"0.125"}, "0,125", "0,125"}, // as the file holds it
        DisplayCase{&kWhole, dbf::Decimal{"42"}, "42", "42"},
        DisplayCase{&kCurrency, dbf::Decimal{"12.34"}, "12,3400", "12,3400"},
        DisplayCase{&kInteger, int64_t(-42), "-42", "-42"},
        DisplayCase{&kDouble, 0.1, "0,1", "0,1"},
        DisplayCase{&kDate, dbf::Date{999, 2, 1}, "01.02.0999", "01.02.0999"},
        DisplayCase{&kTime, dbf::DateTime{{2024, 2, 29}, 13, 5, 9}, "29.02.2024 13:05:09",
                    "29.02.2024 13:05:09"},
        DisplayCase{&kMemo, dbf::Text{"erste\r\nzweite"}, "erste", "erste\r\nzweite"},
        DisplayCase{&kBlob, dbf::Binary{std::string("\x01\xAB", 2)}, "01 AB", "01 AB"},
        DisplayCase{&kBlob, dbf::Binary{std::string(9, '\0')}, "00 00 00 00 00 00 00 00 …",
                    "00 00 00 00 00 00 00 00 …"},
        DisplayCase{&kNumber, dbf::Raw{"12,3x"}, "12,3x", "12,3x"}),
    [](const auto& info) { return dbf::test::TestName(info.index, describe(info.param)); });

TEST(FieldTest, DoubleWithDecimalsShowsThem) {
    TTable table(nullptr);
    TField field(table, 0, Def("F", 'B', FieldKind::Double, 8, 3));
    EXPECT_EQ(field.DisplayText(2.5), "2,500");
}

} // namespace
} // namespace data
