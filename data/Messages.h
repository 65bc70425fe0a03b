// SPDX-License-Identifier: MIT
// Every German text the data layer shows, in one place so they can be read through at a glance.
#pragma once

#include <cstdint>
#include <string>

namespace data::msg {

// Data sets and tables.
std::string TableNotOpen();
std::string NoRecordToDelete();
std::string RecordDeletedElsewhere(uint32_t number);
std::string SettingNeedsClosedTable();
std::string NoTableName();
// A cell whose value did not fit in memory.
std::string OutOfMemoryCell();
// The deletion flags of records `first` to `last` came back short.
std::string DeletionFlagsUnreadable(uint32_t first, uint32_t last);

// Fields. A rejected text names the field, the text and why (one of the reasons below).
std::string ValueRejected(const std::string& field, const std::string& text,
                          const std::string& why);
std::string NotANumber();
std::string NotAWholeNumber();
std::string TooManyDecimals(int decimals);
std::string NumberTooLarge();
std::string NotALogical();
std::string NotADate();
std::string NotADateTime();
// `reason` (why the table is read-only) is appended when there is one.
std::string FieldNotEditable(const std::string& field, const std::string& reason = {});
std::string MemoTooLongToEdit();

} // namespace data::msg
