// SPDX-License-Identifier: MIT
// A field of a data set: the current record's value of one table field, as display text
// (what a grid cell shows) and edit text (what the cell editor holds), with a setter that
// checks the text. German conventions: "Wahr"/"Falsch", decimal comma without thousands
// separators, dd.mm.yyyy, hh:mm:ss. Memos show the start of their first line and are
// edited whole.
// Binary and unknown fields show hexadecimal or raw text and are read-only.
#pragma once

#include <string>

#include "dbf/Field.h"
#include "dbf/Value.h"

namespace data {

class TDataSet;

class TField {
public:
    TField(TDataSet& dataSet, int index, const dbf::Field& field);

    const std::string& FieldName() const { return field_.name; }
    int Index() const { return index_; }
    const dbf::Field& Definition() const { return field_; }
    bool ReadOnly() const; // the engine cannot write this field, or the table is read-only
    bool IsMemo() const;   // edited as whole text in a multi-line editor
    // The most characters the cell editor takes: the field's length for text in a code page
    // of one byte per character; 0 (no limit) where a character may take several bytes,
    // which only the engine can count, and for other kinds.
    int MaxEditLength() const;

    // Of the data set's current record (the edit buffer while editing or inserting).
    dbf::Value Value() const;
    std::string DisplayText() const;
    std::string EditText() const;
    bool IsNull() const;
    // Throws EDatabaseError when the current record's value cannot be edited: the field or
    // the table is read-only, or the memo is longer than a value brings (its edit text is
    // only a marker, which would replace the memo).
    void CheckEditable() const;
    // Parses the text and stores it in the edit buffer; puts the data set into editing
    // first when it is browsing. Throws EDatabaseError naming the field when the text is
    // not a value of this field or does not fit, or as CheckEditable(); the buffer then
    // stays as it was.
    void SetEditText(const std::string& text);

    // How much of a memo its display text needs, so that painting never reads a memo whole:
    // the start of its first line is at most 300 bytes of UTF-8, which no code page makes of
    // fewer than 2048 bytes (a character takes at most four), and a binary memo shows its
    // first bytes.
    static constexpr size_t kMemoBytesForDisplay = 2048;
    // The same texts for any value of this field (the grid formats rows it paints).
    std::string DisplayText(const dbf::Value& value) const;
    std::string EditText(const dbf::Value& value) const;
    // Parses edit text into a value; empty text (blanks only, except in text fields) is
    // Null. Throws EDatabaseError naming the field.
    dbf::Value Parse(const std::string& text) const;

private:
    [[noreturn]] void Reject(const std::string& text, const std::string& why) const;
    dbf::Value ParseNumber(const std::string& text) const;
    int Decimals() const;

    TDataSet& dataSet_;
    int index_;
    dbf::Field field_;
};

} // namespace data
