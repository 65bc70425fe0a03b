// Every German text the engine shows, in one place so they can be read through at a glance.
#pragma once

#include <cstdint>
#include <string>

namespace dbf::msg {

// The engine itself could not start; `code` shown as four hexadecimal digits.
std::string engineStart(int code);

// Files. `doing` names the operation ("beim Lesen").
std::string fileNotFound();
std::string accessDenied(const std::string& doing);
std::string isFolder();
std::string notRegularFile();
std::string readOnlyFileSystem();
std::string diskFull(const std::string& doing);
std::string ioError(const std::string& doing, const std::string& systemText);
std::string openedForReadingOnly();
std::string rangeLocked();
std::string openedExclusively();

// Opening: the file is no table, or its header contradicts itself.
std::string fileTooShort(uint64_t size);
std::string notATable(uint8_t version);
std::string recordLengthZero();
std::string headerTooShort(uint32_t headerLength, uint32_t needed);
std::string headerBeyondFile(uint32_t headerLength, uint64_t fileSize);
std::string noDescriptorTerminator();
std::string badFieldType(int fieldNumber, uint8_t type);
std::string fieldsLongerThanRecord(uint64_t sum, uint32_t recordLength);
std::string structureChanged();

// Records.
std::string recordOutOfRange(uint32_t number, uint32_t count);
std::string recordTruncated(uint32_t number);
std::string wrongRecordSize(size_t size, uint32_t recordLength);
std::string noSuchField(size_t index);
std::string tableFull();

// Cell texts for values that cannot be shown.
std::string memoFileMissingCell();
std::string memoUnreadableCell();

// Why a table is read-only.
std::string notWritableFile();
std::string openedReadOnly();
std::string indexNotMaintained(const std::string& indexFile);
std::string encrypted();
std::string transactionOpen();
std::string dbase2ReadOnly();
std::string unwritableField(const std::string& field, char type);
std::string autoIncrementField(const std::string& field);
std::string autoIncrementExhausted(const std::string& field);
std::string nullFlagsMismatch(uint32_t stored, uint32_t needed);
std::string memoFileMissing(const std::string& expected);
std::string readOnlyTable(const std::string& reason);

// Values that do not fit a field; each names the field.
std::string textTooLong(const std::string& field, size_t bytes, uint32_t length);
std::string tooManyDigits(const std::string& field, uint32_t length);
std::string tooManyDecimals(const std::string& field, int decimals);
std::string notANumber(const std::string& field);
std::string numberOutOfRange(const std::string& field);
std::string notADate(const std::string& field);
std::string wrongValueKind(const std::string& field);
std::string fieldNotWritable(const std::string& field);
std::string characterNotInCodePage(const std::string& field, const std::string& detail);

// Locks.
std::string recordLocked(uint32_t number);
std::string headerLocked();

}  // namespace dbf::msg
