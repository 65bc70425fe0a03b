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

// Index files. `page` is the offset of an index page in its file.
std::string notAnIndex(const std::string& kind);
std::string indexHeaderBad(const std::string& problem);
std::string indexPageBeyondFile(uint64_t page);
std::string indexPageBad(uint64_t page, const std::string& problem);
std::string indexFeatureMissing(const std::string& tag, const std::string& feature);
std::string keyNotInIndex(uint32_t record);
std::string noSuchTag(size_t tag);
std::string keyLengthWrong(size_t bytes, size_t keyLength);
// What is wrong, for indexHeaderBad and indexPageBad.
std::string indexKeyLength(size_t bytes);
std::string indexItemsPerPage(size_t items);
std::string indexBlockSize(size_t bytes);
std::string indexTagCount(size_t tags);
std::string indexSizeMismatch(uint32_t blocks, uint64_t fileSize);
std::string indexKeyType(char type);
std::string pageOffBoundary();
std::string pageItemCount(size_t count);
std::string pageEntryOutside(size_t entry);
std::string pageLeafAndBranch();
std::string pageRecordZero();
std::string pageNotFree();
std::string treeTooDeep(size_t levels);
std::string pageTwiceInTree();
std::string leavesUneven();
std::string keyOutOfOrder(uint32_t record);
std::string pageEmptyLeaf();
// What a tag uses that the engine does not maintain, for indexFeatureMissing.
std::string compoundNtx();
std::string keptByItsProgram();
std::string keyKindMismatch();
std::string languageDriverOrder(uint8_t driver);
std::string indexLocked();

}  // namespace dbf::msg
