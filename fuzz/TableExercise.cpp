// SPDX-License-Identifier: MIT
#include "TableExercise.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FuzzInput.h"
#include "dbf/ErrorCodes.h"
#include "dbf/File.h"
#include "dbf/Table.h"

namespace fuzz {
namespace {

// Work cap per input: a header may claim millions of records in a few bytes of input.
constexpr uint32_t kMaxRecords = 2000;
// Divided by the number of fields, this lowers the record cap for wide tables: 10 fields still
// allow 2000 records, 40 fields only 500.
constexpr uint64_t kMaxValues = 20000;
// The in-memory disk is this small: a damaged memo header may place the next block a long way
// past the end of the file, and that write then meets a full disk instead of eating memory.
constexpr uint64_t kDiskBytes = 16 << 20;

// Aborts rather than returning an error, so that the fuzzer and the replay program both see a
// broken promise as a crash. Unlike assert, it also works when NDEBUG is defined.
void require(bool condition, const char* promise) {
    if (condition)
        return;
    std::fprintf(stderr, "engine broke a promise: %s\n", promise);
    std::abort();
}

// The lower bound of 1 keeps a table without fields from causing a division by zero below.
uint32_t recordsToVisit(const dbf::Table& table) {
    uint64_t perRecord = std::max<uint64_t>(1, table.fields().size());
    return static_cast<uint32_t>(
        std::min<uint64_t>({table.recordCount(), kMaxRecords, kMaxValues / perRecord}));
}

// Checks the counts, then requests at and beyond the edges, then the records up to the work cap
// with their values. Calls cast to void may succeed or fail; they only have to return. When
// deletionFlags fails for the whole range, the comparisons with it are skipped.
void readEverything(const dbf::Table& table) {
    const uint32_t count = table.recordCount();
    require(count <= table.headerRecordCount(), "no more records than the header counts");
    auto flags = table.deletionFlags(1, count);
    if (flags)
        require(flags->size() == count, "deletionFlags returns one byte per record");
    (void)table.deletionFlags(0, 1);
    (void)table.deletionFlags(count, 2);
    (void)table.deletionFlags(UINT32_MAX, 1);
    require(!table.read(0).ok(), "record 0 does not exist");
    // At UINT32_MAX, count + 1 would wrap to 0 and ask for record 0 again.
    if (count < UINT32_MAX)
        require(!table.read(count + 1).ok(), "no record after the last");

    const uint32_t visit = recordsToVisit(table);
    for (uint32_t n = 1; n <= visit; ++n) {
        auto record = table.read(n);
        require(record.ok(), "a record inside the table can be read");
        for (const dbf::Field& f : table.fields())
            require(uint64_t{f.offset} + f.length <= record->bytes.size(),
                    "every field lies inside its record");
        // Byte 0 of a record is its deletion flag. The flags were fetched from record 1 on, so
        // record n is at index n - 1.
        if (flags)
            require(record->bytes[0] == (*flags)[n - 1], "deletionFlags agrees with read");
        for (size_t i = 0; i < table.fields().size(); ++i)
            (void)table.value(*record, i);
    }
}

// A value the field can take back unchanged, when there is such an easy one.
struct Expected {
    // Index into fields(), used with the reopened table as well as with the one that was written.
    size_t field;
    dbf::Value value;
};

// Text beyond ASCII reads back unchanged also where the table declares no code page: the
// engine refuses a write that would change the next open's guess.
std::optional<dbf::Value> sampleValue(const dbf::Field& f, uint8_t seed, bool& exact) {
    using dbf::FieldKind;
    // Tells the caller whether to compare the value after reopening; kinds that are only written,
    // not compared, clear it.
    exact = true;
    switch (f.kind) {
    case FieldKind::Character: {
        std::string s = (seed & 1) ? "\xC3\x84rger" : "Zeile"; // "Ärger" tests the code page
        s += std::to_string(seed);
        if (f.length == 0)
            return std::nullopt;
        // Cuts bytes, not characters: "Zeile12" becomes "Zei" in a field of length 3, and with
        // length 1 the umlaut leaves only its first UTF-8 byte.
        while (s.size() > f.length)
            s.pop_back();
        exact = !f.binary;
        return dbf::Value(dbf::Text{s});
    }
    case FieldKind::Memo: {
        exact = !f.binary;
        std::string s = "Notiz " + std::to_string(seed);
        // Bit 1 of the seed picks the long text: seeds 2 and 3 get it, 4 and 5 do not.
        if (seed & 2)
            s += std::string(700, 'x'); // spans more than one block
        return dbf::Value(dbf::Text{s});
    }
    case FieldKind::Logical:
        return dbf::Value(bool{(seed & 1) != 0});
    case FieldKind::Date:
        return dbf::Value(dbf::Date{2024, 2, 29});
    case FieldKind::Integer:
        // Covers -100 to 155 over the seed's range, so both signs occur.
        return dbf::Value(int64_t{seed} - 100);
    case FieldKind::Numeric:
        exact = false;
        // An even seed of 12 gives "1200000", which may be too wide for the field; fillRecord
        // accepts a refusal.
        return dbf::Value(dbf::Decimal{(seed & 1) ? "-1.5" : std::to_string(seed) + "00000"});
    case FieldKind::Currency:
        exact = false;
        return dbf::Value(dbf::Decimal{"12.3456"});
    case FieldKind::Double:
        return dbf::Value(2.5);
    case FieldKind::DateTime:
    case FieldKind::Timestamp:
        exact = false;
        return dbf::Value(dbf::DateTime{{2024, 2, 29}, 13, 45, 10, 0});
    case FieldKind::BinaryMemo:
    case FieldKind::Varbinary:
        exact = false;
        // The explicit length is needed because the data starts with a zero byte, where a plain C
        // string would end.
        return dbf::Value(dbf::Binary{std::string("\x00\x01\x1A\xFF", 4)});
    case FieldKind::Varchar:
        exact = false;
        return dbf::Value(dbf::Text{"abc"});
    case FieldKind::AutoIncrement:
    // These kinds get no sample, so fillRecord leaves their bytes as they are.
    case FieldKind::Unknown:
        break;
    }
    return std::nullopt;
}

// Sets the fields that are writable and have a sample, and returns only the values that must read
// back exactly. The seed grows by one per field and wraps at 256, so neighbouring fields get
// different samples.
std::vector<Expected> fillRecord(const dbf::Table& table, dbf::Record& record, uint8_t seed) {
    std::vector<Expected> expected;
    for (size_t i = 0; i < table.fields().size(); ++i) {
        const dbf::Field& f = table.fields()[i];
        bool exact = false;
        auto value = sampleValue(f, static_cast<uint8_t>(seed + i), exact);
        if (!value || !f.writable)
            continue;
        // A refusal is allowed, but it must not leave a half-changed record; this copy shows
        // whether it did.
        std::string before = record.bytes;
        if (!table.setValue(record, i, *value).ok()) {
            require(record.bytes == before, "a refused value leaves the record unchanged");
            continue;
        }
        if (exact)
            expected.push_back({i, *value});
    }
    return expected;
}

void checkValues(const dbf::Table& table, const dbf::Record& record,
                 const std::vector<Expected>& expected) {
    for (const Expected& e : expected) {
        auto value = table.value(record, e.field);
        // Names the field first, because the message of the require below does not say which one
        // differed.
        if (!value.ok() || !(*value == e.value))
            std::fprintf(stderr, "field %s (type %c, length %u): %s\n",
                         table.fields()[e.field].name.c_str(), table.fields()[e.field].type,
                         table.fields()[e.field].length,
                         value.ok() ? "another value" : value.status().message().c_str());
        require(value.ok() && *value == e.value, "a written value reads back unchanged");
    }
}

// A record the exercise wrote, with the values it should read back as.
struct Written {
    // The bytes handed to the engine, compared with what the reopened table returns.
    dbf::Record record;
    std::vector<Expected> values;
    bool deleted = false;
};

// Returns nothing when the table is empty or the lock or the write is refused. The caller then
// skips the checks of record 1.
std::optional<Written> editFirstRecord(dbf::Table& table, uint8_t seed) {
    if (table.recordCount() < 1)
        return std::nullopt;
    auto lock = table.lock(1);
    if (!lock)
        return std::nullopt;
    Written edited{std::move(table.read(1).value()), {}};
    edited.values = fillRecord(table, edited.record, seed);
    if (!table.write(edited.record).ok())
        return std::nullopt;
    return edited;
}

// Appends a record and marks it deleted where it may be locked.
std::optional<Written> appendRecord(dbf::Table& table, uint8_t seed) {
    Written appended{table.blankRecord(), {}};
    appended.values = fillRecord(table, appended.record, seed);
    if (!table.append(appended.record).ok())
        return std::nullopt;
    // append stores the new number in the record; the lock, the deletion mark and the later read
    // all rely on it.
    require(appended.record.number > 0, "append numbers the record");
    auto lock = table.lock(appended.record.number);
    // A refused lock or mark is no broken promise: `deleted` stays false and the later check is
    // skipped.
    appended.deleted = lock && table.markDeleted(appended.record.number).ok();
    return appended;
}

// Saves the bytes of the records, edits and appends, then opens the same in-memory files a second
// time and compares. The copies must be taken before the first write, or a record damaged by it
// would be compared with itself.
void exerciseWrites(dbf::MemoryFileSystem& fs, dbf::Table& table, uint8_t seed) {
    if (!table.canModify())
        return;
    const uint32_t count = table.recordCount();
    const uint32_t visit = std::min(count, kMaxRecords);
    std::vector<std::string> before;
    for (uint32_t n = 1; n <= visit; ++n)
        before.push_back(table.read(n)->bytes);

    const std::optional<Written> edited = editFirstRecord(table, seed);
    // Adding 7 flips the lowest seed bit, so a Character or Logical field is offered the other
    // variant than in the edited record. A seed of 250 wraps to 1.
    const std::optional<Written> appended = appendRecord(table, static_cast<uint8_t>(seed + 7));
    if (!edited && !appended)
        return;

    // A second Table shows what reached the files, not what the first one holds in memory.
    auto reopened = dbf::Table::open(fs, "t.dbf");
    require(reopened.ok(), "a table the engine wrote opens again");
    const dbf::Table& again = **reopened;
    require(again.recordCount() >= count, "writing loses no record");
    // Starts at 2 because record 1 may have been edited.
    for (uint32_t n = 2; n <= visit; ++n) {
        auto record = again.read(n);
        require(record.ok() && record->bytes == before[n - 1],
                "records that were not written stay as they were");
    }
    if (edited) {
        auto record = again.read(1);
        require(record.ok() && record->bytes == edited->record.bytes,
                "an edited record is on disk");
        checkValues(again, *record, edited->values);
    }
    if (appended) {
        require(again.recordCount() >= appended->record.number, "an appended record is counted");
        auto record = again.read(appended->record.number);
        // Byte 0 is left out: markDeleted may have changed it on disk after this copy was filled.
        require(record.ok() && record->bytes.substr(1) == appended->record.bytes.substr(1),
                "an appended record is on disk");
        require(!appended->deleted || record->deleted(), "a deleted record is marked");
        checkValues(again, *record, appended->values);
    }
    // The written table has to pass the same checks as the input did.
    readEverything(again);
}

} // namespace

// Splits the input into files, limits the disk, then reads before it writes. Damaged input may be
// refused, so a failed open ends the run normally as long as it carries a message.
void exerciseTable(const uint8_t* data, size_t size) {
    const FuzzInput input = decodeInput(data, size);
    dbf::MemoryFileSystem fs;
    fs.put("t.dbf", input.table);
    if (input.hasMemo())
        fs.put(input.memoPath(), input.memo);
    fs.setFaultHook([](dbf::FileOp op, const std::string& path, uint64_t offset, size_t& len) {
        // A write may end exactly at the limit of 16777216 bytes: at offset 16777000, a length of
        // 216 passes and 217 fails.
        if (op != dbf::FileOp::Write || offset + len <= kDiskBytes)
            return dbf::Status();
        len = 0;
        return dbf::Status::error(dbf::ErrorKind::IoError, dbf::code::DiskFull, path,
                                  "Kein Platz mehr auf dem Datenträger beim Schreiben");
    });

    auto table = dbf::Table::open(fs, "t.dbf");
    if (!table.ok()) {
        require(!table.status().message().empty(), "a failed open says why");
        return;
    }
    readEverything(**table);
    (void)(*table)->refresh();
    // The last input byte chooses the sample values while remaining part of the decoded input. An
    // empty input uses 0.
    const uint8_t seed = size > 0 ? data[size - 1] : 0;
    exerciseWrites(fs, **table, seed);
}

} // namespace fuzz
