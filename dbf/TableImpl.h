// SPDX-License-Identifier: MIT
// The state of an open table, shared by the files that implement Table: Table.cpp (open,
// structure, reading), TableWrite.cpp (records written, indexes kept current) and
// TableLock.cpp (record and header locks). Private to the engine.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ErrorCodes.h"
#include "FieldCodec.h"
#include "LockScheme.h"
#include "Messages.h"
#include "Table.h"
#include "index/TableIndexes.h"

namespace dbf {

class WriteJournal;
class Companions; // the files beside the table (Table.cpp)

// Scans of many records read blocks of about this size.
inline constexpr size_t ScanBlockBytes = 1 << 20;

inline Status corrupt(int code, const std::string& path, std::string detail) {
    return Status::error(ErrorKind::Corrupt, code, path, std::move(detail));
}

// Bit `n` of VFP _NullFlags bytes; false for a bit beyond them (or none, -1).
inline bool bit(std::string_view flags, int n) {
    if (n < 0 || static_cast<size_t>(n / 8) >= flags.size())
        return false;
    return (static_cast<unsigned char>(flags[n / 8]) >> (n % 8)) & 1;
}

struct Table::Impl {
    FileSystem* fs = nullptr;
    std::string path;
    std::unique_ptr<File> file;
    std::string readOnlyReason; // empty when records can be written
    std::string layout;         // the header bytes that define the records, as opened

    char header[format::MainHeaderSize] = {};
    uint8_t version = 0;
    Dialect dialect = Dialect::DBase3;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    uint32_t headerCount = 0;
    uint32_t count = 0;
    bool dbase2 = false;            // the FoxBASE version byte with the dBASE II layout
    bool databaseContainer = false; // a VFP .dbc: memos in .dct, structural index .dcx

    std::vector<Field> fields;
    std::optional<Field> nullFlags; // VFP _NullFlags, hidden
    // VFP: the database container the header names after its field descriptors, empty for none.
    // Its long names of the fields are read when first asked for, from whichever thread.
    std::string containerBacklink;
    mutable std::once_flag longNamesRead;
    mutable std::vector<std::string> longNames;
    CodePage codePage;
    std::string codePageOverride; // OpenOptions::codePage
    std::unique_ptr<MemoFile> memo;
    std::string memoProblem; // why memo cells cannot be read, or empty
    TableGeometry geometry;
    std::map<uint32_t, int> lockDepth;
    std::shared_ptr<Table*> self = std::make_shared<Table*>(nullptr); // for TableLock
    // VFP autoincrement fields: the next value and step live in their descriptors.
    struct AutoIncrement {
        size_t field;
        uint64_t counter; // file offset of the next value (uint32 LE), the step follows
    };
    std::vector<AutoIncrement> autoIncrements;
    // The indexes kept current with every write; each file is checked before its first change.
    // Opening reads no index file: they are found when the table is first asked whether it can
    // be written (every write asks), among the names the open listed in its folder.
    std::once_flag indexesFound;
    OpenMode indexMode = OpenMode::ReadOnly;
    std::vector<std::string> folderNames;
    std::vector<std::unique_ptr<index::IndexFile>> indexFiles;
    std::optional<index::TableIndexes> indexes;
    std::vector<bool> indexChecked;

    void restrict(std::string reason) {
        if (readOnlyReason.empty())
            readOnlyReason = std::move(reason);
    }

    uint64_t recordOffset(uint32_t number) const {
        return headerLength + uint64_t(number - 1) * recordLength;
    }

    // Opening, structure and reading (Table.cpp).
    Result<std::unique_ptr<File>> openOrReadOnly(const std::string& name, OpenMode& mode);
    Result<OpenMode> openFile(bool readOnly, bool exclusive);
    Result<uint64_t> readStart(std::string& start);
    Result<std::string> readHead(uint64_t size, std::string start);
    Status loadCount();
    void takeCount(uint64_t size);
    Status parseFields(const std::string& head);
    // A field descriptor as read, before the fields are placed.
    struct Descriptor {
        Field field;
        size_t at = 0;          // where it starts in the header
        bool nullFlags = false; // the hidden VFP _NullFlags field
    };
    struct DescriptorScan {
        std::vector<Descriptor> found; // _NullFlags included
        size_t end = 0;                // where the scan stopped
        bool terminated = false;       // at the descriptor terminator
    };
    struct RecordWidth {
        uint64_t bytes = 0;     // the deletion flag included
        bool highBytes = false; // C lengths take their high byte from the decimals byte
    };
    Result<DescriptorScan> scanDescriptors(const std::string& head) const;
    Result<Descriptor> parseDescriptor(const char* p, int number) const;
    RecordWidth widthOf(const std::vector<Descriptor>& found) const;
    void placeFields(std::vector<Descriptor> found, bool highBytes);
    void assignNullBits();
    bool parseDBase2(const std::string& head);
    // Takes the count from the header read from a file of `size` bytes, finds companions and
    // decides code page and writability; the table then owns this Impl.
    static Result<std::unique_ptr<Table>> finishOpen(std::unique_ptr<Impl> impl, OpenMode mode,
                                                     const std::string& head, uint64_t size);
    void findMemo(const Companions& companions, OpenMode mode);
    Status decideCodePage(const Companions& companions, const std::string& head);
    // `changed`, when given, stands for its record as it is about to be written (or appended,
    // for number 0): the sample the next open would take.
    std::vector<std::string> textSample(const Record* changed = nullptr) const;
    std::string sampledMemo(const Field& f, size_t index, std::string_view cell,
                            const Record* staged) const;
    Status checkContainerRecords() const;
    void findBacklink(const std::string& head);
    const std::vector<std::string>& longFieldNames() const;
    void checkWritable(const Companions& companions);
    void findIndexes();
    void findIndexesOnce() {
        std::call_once(indexesFound, [this] { findIndexes(); });
    }
    std::string layoutOf(std::string head) const;
    Status checkStructure();
    Status revalidate();
    Status readBlock(uint32_t first, uint32_t count, std::string& bytes) const;
    // Decodes field `index` of a record of the right size into `out`.
    Status decode(const Record& record, size_t index, Value& out) const;
    // What a memo longer than the bytes read of it comes out as.
    enum class LongerMemo { Marker, Start };
    // Decodes memo field `index`, reading at most `limit` bytes of the memo.
    Status decodeMemo(const Record& record, size_t index, uint64_t limit, LongerMemo longerAs,
                      Value& out) const;

    // Writing and the indexes kept current (TableWrite.cpp).
    Status checkGuessKept(const Record& record, size_t index, std::string_view bytes) const;
    Status stageMemoValue(Record& record, size_t index, const Value& value) const;
    void setFlag(Record& record, int n, bool on) const;
    index::TableRecords tableRecords() const;
    Status checkIndexes(const std::vector<index::KeyChange>& changes);
    Status indexRefused(const Status& failure);
    Result<std::vector<index::KeyChange>> postChanges(uint32_t number,
                                                      std::optional<std::string> after);
    Result<std::vector<index::KeyChange>> appendChanges(uint32_t number, const std::string& record);
    Status appendAs(Record& record, uint32_t number);
    Status commitWithIndexes(WriteJournal& journal, const std::vector<index::KeyChange>& changes);
    Status writeDateAndCount(WriteJournal& journal, std::optional<uint32_t> newCount);
    Result<std::string> readCounters() const;
    Status assignAutoIncrements(std::string& record, std::string& counters) const;
    Status writeCounters(WriteJournal& journal, const std::string& counters);
    Status stageMemos(const Record& record, std::string& bytes);

    // Byte-range locks (TableLock.cpp).
    Status lockRanges(const std::vector<ByteRange>& ranges, const std::string& lockedDetail);
    Status lockRanges(uint32_t number);
    void unlockRanges(const std::vector<ByteRange>& ranges);
    void unlockRanges(uint32_t number);

    // A field index and record buffer that fit this table.
    Status checkCell(const Record& record, size_t index) const {
        return checkCell(record.bytes, index);
    }
    Status checkCell(std::string_view record, size_t index) const {
        if (index >= fields.size())
            return Status::error(ErrorKind::NotSupported, code::BadField, path,
                                 msg::noSuchField(index));
        if (record.size() != recordLength)
            return wrongSize(record.size());
        return {};
    }
    // checkCell, and the field a memo: the memo calls' own check.
    Status checkMemoCell(const Record& record, size_t index) const {
        DBF_TRY(checkCell(record, index));
        if (!isMemoKind(fields[index].kind))
            return Status::error(ErrorKind::NotSupported, code::BadField, path,
                                 msg::notAMemo(fields[index].name));
        return {};
    }
    std::string_view nullFlagsOf(std::string_view record) const {
        if (!nullFlags)
            return {};
        return record.substr(nullFlags->offset, nullFlags->length);
    }
    bool isNull(std::string_view record, size_t index) const {
        return bit(nullFlagsOf(record), fields[index].nullBit);
    }
    bool isNull(const Record& record, size_t index) const { return isNull(record.bytes, index); }
    Status wrongSize(const Record& record) const { return wrongSize(record.bytes.size()); }
    Status wrongSize(size_t size) const {
        return Status::error(ErrorKind::InvalidValue, code::BadRecord, path,
                             msg::wrongRecordSize(size, recordLength));
    }
};

} // namespace dbf
