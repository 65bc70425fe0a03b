// SPDX-License-Identifier: MIT
// Every German text the engine shows, in one place so they can be read through at a glance.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dbf::msg {

// A count with its noun in the right number: counted(1, "Byte", "Bytes") is "1 Byte".
std::string counted(uint64_t n, const char* one, const char* many);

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
// Why the system refused, in German, for an errno value; names the value for rare ones.
std::string systemReason(int err);
std::string fileReplaced();
std::string openedForReadingOnly();
std::string rangeLocked();
std::string openedExclusively();
std::string openedElsewhere();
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
std::string notAMemo(const std::string& field);
std::string tableFull();

// Cell texts for values that cannot be shown.
std::string memoFileMissingCell();
std::string memoUnreadableCell();
std::string memoTooLongCell(uint64_t shownLimit);

// Why a table is read-only.
std::string notWritableFile();
std::string openedReadOnly();
std::string productionIndexMissing(const std::string& indexFile);
std::string indexFileUnusable(const std::string& indexFile, const std::string& detail);
std::string indexNotSound(const std::string& problem);
std::string indexNotMaintained(const std::string& indexFile);
std::string encrypted();
std::string transactionOpen();
std::string dbase2ReadOnly();
std::string unwritableField(const std::string& field, char type);
std::string autoIncrementField(const std::string& field);
std::string autoIncrementExhausted(const std::string& field);
std::string nullFlagsMismatch(uint32_t stored, uint32_t needed);
std::string memoFileMissing(const std::string& expected);
std::string codePageFileUnreadable(const std::string& file, const std::string& why);
std::string readOnlyTable(const std::string& reason);

// Values that do not fit a field; each names the field.
// Text fields hold bytes; in a code page of one byte per character they are characters.
enum class TextUnit { Characters, Bytes };
std::string textTooLong(const std::string& field, size_t size, uint32_t length, TextUnit unit);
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
std::string tableLocked();
std::string memoLocked();

// Key and FOR expressions of index tags: what the engine cannot evaluate. `position` counts
// characters from 1.
std::string expressionUnreadable(const std::string& expression, size_t position);
std::string expressionTypes(const std::string& op);
std::string expressionOtherTable(const std::string& alias);
std::string expressionNameUnknown(const std::string& name);
std::string expressionFieldType(const std::string& field, char type);
std::string expressionNullableField(const std::string& field);
std::string expressionFunctionUnknown(const std::string& function);
std::string expressionArguments(const std::string& function);
std::string expressionCaseMapping(const std::string& function, const std::string& page);
// A function whose result differs between xBase programs, in a table of `dialect` (its name).
std::string expressionDialect(const std::string& function, const std::string& dialect);
// The same in an index of `program` (its name), or of a program not known (empty).
std::string expressionWriter(const std::string& function, const std::string& program);
// UPPER() or LOWER() in an index of Harbour, which changes case by a code page no file names.
std::string expressionHarbourCase(const std::string& function, const std::string& page);
// A TRANSFORM() picture beyond the plain templates keys use.
std::string expressionPicture(const std::string& picture);
std::string expressionTooDeep();

// Index tags the engine cannot keep current, and what a check of a tag finds.
std::string tagNotMaintained(const std::string& tag, const std::string& indexFile,
                             const std::string& detail);
std::string keyTypeMismatch();
std::string keyWidthMismatch(size_t width, size_t stored);
std::string forNotLogical();
std::string noSuchTag(size_t tag);
std::string tagProblem(const std::string& tag, const std::string& indexFile,
                       const std::string& detail);
std::string tagRecordBeyondTable(uint32_t record, uint32_t count);
std::string tagRecordMissing(uint32_t record);
std::string tagKeyCount(size_t stored, size_t expected);
std::string tagRecordRepeated(uint32_t record, size_t times);
std::string tagRecordFailsFor(uint32_t record);
std::string tagKeyStale(uint32_t record);
std::string tagOutOfOrder(uint32_t record);
std::string tagKeyRepeated(uint32_t record);
// FoxPro index files (.cdx, .idx). `tag` is the tag's name, `page` a page's offset in the file.
inline constexpr char tagDirectory[] = "Tag-Verzeichnis";
std::string indexPage(const std::string& tag, uint64_t page, const std::string& problem);
std::string indexHeaderTruncated();
std::string indexKeyLengthBad(unsigned length);
std::string indexTagHeaderBad(uint64_t offset);
std::string indexExpressionBad(const std::string& tag);
std::string indexPageOutside();
std::string indexPageVisitedTwice();
std::string indexNodeTypeBad(unsigned attributes);
std::string indexKeyCountBad(unsigned count);
std::string indexLeafPackingBad();
std::string indexLeafFreeSpaceBad(unsigned stated, unsigned actual);
std::string indexKeysOutOfOrder(uint32_t record);
std::string indexRecordZero();
std::string indexBranchKeyWrong(uint32_t child);
std::string indexSiblingLinkWrong();
std::string indexDepthUneven();
std::string indexTooDeep();
std::string indexFreeListBad(uint64_t page);
std::string indexKeyTypeBad(const std::string& tag);
std::string indexKeyMissing(const std::string& tag, uint32_t record);
std::string indexDuplicateKey(const std::string& tag, uint32_t record);
std::string indexCollationNotSupported(const std::string& tag, const std::string& collation);
std::string indexCodePageOrder(const std::string& tag);
std::string indexPageSizeNotSupported(unsigned size);
// Index files. `page` is the offset of an index page in its file.
std::string notAnIndex(const std::string& kind);
std::string indexHeaderBad(const std::string& problem);
std::string indexPageBeyondFile(uint64_t page);
std::string indexPageBad(uint64_t page, const std::string& problem);
std::string indexFeatureMissing(const std::string& tag, const std::string& feature);
std::string indexRebuildMissing();
std::string notAnIndexName();
std::string keyNotInIndex(uint32_t record);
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

} // namespace dbf::msg
