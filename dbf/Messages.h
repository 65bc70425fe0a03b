// Every German text the engine shows, in one place so they can be read through at a glance.
#pragma once

#include <cstddef>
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
// What the engine was doing, as `doing` above.
inline constexpr char whileOpening[] = "beim Öffnen";
inline constexpr char whileReading[] = "beim Lesen";
inline constexpr char whileReadingFolder[] = "beim Lesen des Ordners";
inline constexpr char whileWriting[] = "beim Schreiben";
inline constexpr char whileSyncing[] = "beim Sichern auf den Datenträger";
inline constexpr char whileTruncating[] = "beim Kürzen";
inline constexpr char whileLocking[] = "beim Sperren";
// A message with the file it concerns.
std::string inFile(const std::string& detail, const std::string& file);

// Opening: the file is no table, or its header contradicts itself.
std::string fileTooShort(uint64_t size);
std::string notATable(uint8_t version);
std::string containerWithoutRecords();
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

// Code pages. `page` and `name` are code page names as iconv knows them ("CP850").
std::string characterNotRepresentable(const std::string& character, const std::string& page);
std::string invalidUtf8();
std::string codePageNotSupported(const std::string& name);
std::string conversionMissing(const std::string& page);
std::string codePageReadOnly(int page);
std::string guessWouldChange(const std::string& field, const std::string& page);

// Memo files.
std::string memoHeaderTruncated(size_t bytes);
std::string memoPointsAtHeader(uint32_t block);
std::string memoBlockBeyondFile(uint32_t block);
std::string memoBlockTruncated(uint32_t block);
std::string memoHoldsTerminator();
std::string memoTooLarge();
std::string memoNextFreeFarBeyondEnd(uint32_t block);
std::string memoFileFull();

// Locks.
std::string recordLocked(uint32_t number);
std::string headerLocked();
std::string memoLocked();

}  // namespace dbf::msg
