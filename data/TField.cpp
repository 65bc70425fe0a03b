// SPDX-License-Identifier: MIT
#include "TField.h"

#include <algorithm>
#include <charconv>

#include "EDatabaseError.h"
#include "GermanText.h"
#include "Messages.h"
#include "TDataSet.h"
#include "dbf/ErrorCodes.h"
#include "dbf/FieldCodec.h"

namespace data {

namespace {

using dbf::FieldKind;

// Binary values show their first bytes only; they cannot be edited anyway.
constexpr size_t kHexBytesShown = 8;

bool IsBinaryKind(FieldKind kind) {
    return kind == FieldKind::BinaryMemo || kind == FieldKind::Varbinary ||
           kind == FieldKind::Unknown;
}

// A memo cell shows the start of its first line: laying out a line of a megabyte takes
// seconds, and no cell is that wide.
constexpr size_t kMemoLineShown = 300; // bytes, at a character's start

std::string FirstLine(const std::string& text) {
    size_t end = std::min(text.find_first_of("\r\n"), text.size());
    if (end > kMemoLineShown) {
        end = kMemoLineShown;
        while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
            --end; // not inside a UTF-8 sequence
    }
    return text.substr(0, end);
}

template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

} // namespace

TField::TField(TDataSet& dataSet, int index, const dbf::Field& field)
    : dataSet_(dataSet), index_(index), field_(field) {}

bool TField::ReadOnly() const {
    return !field_.writable || IsBinaryKind(field_.kind) || !dataSet_.CanModify();
}

bool TField::IsMemo() const {
    return field_.kind == FieldKind::Memo;
}

int TField::MaxEditLength() const {
    const bool text = field_.kind == FieldKind::Character || field_.kind == FieldKind::Varchar;
    if (!text || field_.binary || !dataSet_.Active() || dbf::multiByte(dataSet_.table_->codePage()))
        return 0;
    return int(field_.length);
}

int TField::Decimals() const {
    // Currency is stored as a count of ten-thousandths, whatever the header says.
    return field_.kind == FieldKind::Currency ? 4 : field_.decimals;
}

dbf::Value TField::Value() const {
    return dataSet_.CurrentValue(index_);
}
std::string TField::DisplayText() const {
    return DisplayText(Value());
}
std::string TField::EditText() const {
    return EditText(Value());
}
bool TField::IsNull() const {
    return std::holds_alternative<dbf::Null>(Value());
}

std::string TField::DisplayText(const dbf::Value& value) const {
    if (const auto* text = std::get_if<dbf::Text>(&value); text && IsMemo())
        return FirstLine(text->utf8);
    return EditText(value);
}

std::string TField::EditText(const dbf::Value& value) const {
    return std::visit(
        Overloaded{
            [](const dbf::Null&) { return std::string(); },
            [](const dbf::Text& v) { return v.utf8; },
            [this](const dbf::Decimal& v) { return FormatDecimal(v.text, Decimals()); },
            [](int64_t v) { return std::to_string(v); },
            [this](double v) { return FormatDouble(v, field_.decimals); },
            [](bool v) { return std::string(FormatLogical(v)); },
            [](const dbf::Date& v) { return FormatDate(v); },
            [](const dbf::DateTime& v) { return FormatDateTime(v); },
            [](const dbf::Binary& v) { return FormatHex(v.bytes, kHexBytesShown); },
            [](const dbf::Raw& v) { return v.utf8; },
        },
        value);
}

void TField::Reject(const std::string& text, const std::string& why) const {
    throw EDatabaseError(msg::ValueRejected(field_.name, text, why), dbf::code::BadValue);
}

dbf::Value TField::Parse(const std::string& text) const {
    switch (field_.kind) {
    case FieldKind::Character:
    case FieldKind::Varchar:
    case FieldKind::Memo:
        if (text.empty())
            return dbf::Null{};
        return dbf::Text{text};
    default:
        break;
    }
    if (Trim(text).empty())
        return dbf::Null{};
    switch (field_.kind) {
    case FieldKind::Numeric:
    case FieldKind::Currency:
    case FieldKind::Integer:
    case FieldKind::AutoIncrement:
        return ParseNumber(text);
    case FieldKind::Double:
        if (const auto value = ParseDouble(text))
            return *value;
        Reject(text, msg::NotANumber());
    case FieldKind::Logical:
        if (const auto value = ParseLogical(text))
            return *value;
        Reject(text, msg::NotALogical());
    case FieldKind::Date:
        if (const auto value = ParseDate(text))
            return *value;
        Reject(text, msg::NotADate());
    case FieldKind::DateTime:
    case FieldKind::Timestamp:
        if (const auto value = ParseDateTime(text))
            return *value;
        Reject(text, msg::NotADateTime());
    default:
        throw EDatabaseError(msg::FieldNotEditable(field_.name), dbf::code::UnsupportedFeature);
    }
}

// Numeric, currency and integer fields: decimal text fitted to the field's places.
dbf::Value TField::ParseNumber(const std::string& text) const {
    const bool integer =
        field_.kind == FieldKind::Integer || field_.kind == FieldKind::AutoIncrement;
    const int decimals = integer ? 0 : Decimals();
    const DecimalParse number = ParseDecimal(text, decimals);
    if (number.error == DecimalParse::Error::NotANumber)
        Reject(text, msg::NotANumber());
    if (number.error == DecimalParse::Error::TooManyDecimals)
        Reject(text, decimals == 0 ? msg::NotAWholeNumber() : msg::TooManyDecimals(decimals));
    if (!integer)
        return dbf::Decimal{number.text};
    int64_t value = 0;
    const auto [end, ec] =
        std::from_chars(number.text.data(), number.text.data() + number.text.size(), value);
    if (ec != std::errc() || end != number.text.data() + number.text.size())
        Reject(text, msg::NumberTooLarge());
    return value;
}

void TField::CheckEditable() const {
    if (ReadOnly()) {
        throw EDatabaseError(msg::FieldNotEditable(field_.name, dataSet_.ReadOnlyReason()),
                             dbf::code::ReadOnlyTable);
    }
    if (!IsMemo())
        return;
    const dbf::Value value = Value();
    if (const auto* raw = std::get_if<dbf::Raw>(&value); raw && raw->longerMemo)
        throw EDatabaseError(msg::MemoTooLongToEdit(), dbf::code::UnsupportedFeature);
}

void TField::SetEditText(const std::string& text) {
    CheckEditable();
    dataSet_.SetFieldValue(index_, Parse(text));
}

} // namespace data
