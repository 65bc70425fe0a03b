// SPDX-License-Identifier: MIT
// FoxPro tables edited through the table with their structural .cdx: real Visual FoxPro files,
// and then our check, Perl XBase's index_dump and Harbour's hbidx-check agree on every tag.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dbf/Table.h"
#include "dbf/index/CdxFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
namespace {

const std::string kHarbour = VELDRIN_HARBOUR_DIR;
const std::string kIndexDump = "/usr/bin/index_dump";

using Order = std::map<std::string, std::vector<uint32_t>>; // tag -> records in key order

// The records of every tag, in order, as the engine walks them.
Order walkedOrder(const std::string& cdx) {
    auto index = openCdx(PosixFileSystem::instance(), cdx, OpenMode::ReadOnly,
                         [](const TagInfo& t) -> Result<KeyType> {
                             return t.keyLength == 4 ? KeyType::Numeric : KeyType::Character;
                         });
    if (!index)
        throw std::runtime_error(index.status().message());
    Order order;
    for (size_t t = 0; t < (*index)->tags().size(); ++t)
        for (const KeyEntry& e : test::walkAll(**index, t))
            order[(*index)->tags()[t].name].push_back(e.record);
    return order;
}

// The records of a tag as a second program lists them: the last number of each line.
std::vector<uint32_t> listedRecords(const std::string& listing) {
    std::vector<uint32_t> records;
    std::istringstream lines(listing);
    for (std::string line; std::getline(lines, line);) {
        const size_t gap = line.find_last_of(" \t");
        if (gap != std::string::npos && gap + 1 < line.size())
            records.push_back(static_cast<uint32_t>(std::stoul(line.substr(gap + 1))));
    }
    return records;
}

// A real Visual FoxPro table and the edits made to it: record 2's key changed, one record
// appended, record 1 deleted; then one more append whose key a candidate tag holds already.
struct VfpEdit {
    const char* name;
    std::vector<const char*> companions; // besides <name>.dbf, copied as <name>.<ext in lower case>
    // The database container's files, copied as they are named; its long field names are in
    // the index expressions, which Harbour does not read.
    std::vector<const char*> container;
    const char* changedField;
    Value changed;
    std::vector<std::pair<const char*, Value>> appended;
    std::pair<const char*, Value> duplicate;
    Order after;
};

void PrintTo(const VfpEdit& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<const char*> kContainer = {"FOXPRO-DB-TEST.DBC", "FOXPRO-DB-TEST.DCT",
                                             "FOXPRO-DB-TEST.DCX"};

const std::vector<VfpEdit> kVfpEdits = {
    {"calls",
     {"calls.FPT", "calls.CDX"},
     {},
     "CONTACT_ID",
     int64_t{4},
     {{"CALL_ID", int64_t{99}}, {"CONTACT_ID", int64_t{3}}},
     {"CALL_ID", int64_t{5}},
     {{"CALL_ID", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}},
      {"CONTACT_ID", {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 17, 2, 15, 16}}}},
    {"setup",
     {"setup.CDX"},
     {},
     "KEY_NAME",
     Text{"ZAHLEN"},
     {{"KEY_NAME", Text{"AUFTRAG"}}, {"VALUE", int64_t{1}}},
     {"KEY_NAME", Text{"CALLS"}},
     {{"KEY_NAME", {4, 1, 3, 2}}}},
    // TYPE_ID is on contact_type_id, the container's name of CONTACT_TY.
    {"contacts",
     {"contacts.FPT", "contacts.CDX"},
     kContainer,
     "CONTACT_TY",
     int64_t{2},
     {{"CONTACT_ID", int64_t{99}}, {"CONTACT_TY", int64_t{1}}},
     {"CONTACT_ID", int64_t{5}},
     {{"CONTACT_ID", {1, 2, 3, 4, 5, 6}}, {"TYPE_ID", {4, 5, 6, 1, 2, 3}}}},
    {"types",
     {"types.CDX"},
     kContainer,
     "CONTACT_TY",
     int64_t{7},
     {{"CONTACT_TY", int64_t{0}}, {"CONTACT_T2", Text{"Agent"}}},
     {"CONTACT_TY", int64_t{7}},
     {{"TYPE_ID", {3, 1, 2}}}},
};

class VisualFoxProTable : public testing::TestWithParam<VfpEdit> {
protected:
    void SetUp() override {
        const VfpEdit& c = GetParam();
        dbf::test::copyWritable(
            dbf::test::fixturePath(std::string("infused-dbf/") + c.name + ".dbf"), table());
        for (std::string companion : c.companions) {
            std::string ext = companion.substr(companion.rfind('.'));
            for (char& ch : ext)
                ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
            dbf::test::copyWritable(dbf::test::fixturePath("infused-dbf/" + companion),
                                    dir.file(c.name + ext));
        }
        for (const std::string file : c.container)
            dbf::test::copyWritable(dbf::test::fixturePath("infused-dbf/" + file), dir.file(file));
    }
    std::string table() const { return dir.file(std::string(GetParam().name) + ".dbf"); }
    std::string cdx() const { return dir.file(std::string(GetParam().name) + ".cdx"); }

    Status set(Table& t, Record& r, const char* field, const Value& v) {
        const int at = t.fieldIndex(field);
        EXPECT_GE(at, 0) << field;
        return t.setValue(r, static_cast<size_t>(at), v);
    }
    Status edit(Table& t) {
        const VfpEdit& c = GetParam();
        auto second = t.read(2);
        if (!second)
            return second.status();
        DBF_TRY(set(t, *second, c.changedField, c.changed));
        DBF_TRY(t.write(*second));
        Record added = t.blankRecord();
        for (const auto& [field, value] : c.appended)
            DBF_TRY(set(t, added, field, value));
        DBF_TRY(t.append(added));
        return t.markDeleted(1);
    }

    dbf::test::TempDir dir;
};

TEST_P(VisualFoxProTable, TakesEditsThatEveryReaderFindsSound) {
    const VfpEdit& c = GetParam();
    auto t = Table::open(PosixFileSystem::instance(), table());
    ASSERT_TRUE(t) << t.status().message();
    ASSERT_TRUE((*t)->canModify()) << (*t)->readOnlyReason();
    const Status edited = edit(**t);
    ASSERT_TRUE(edited.ok()) << edited.message();

    // A key that a candidate tag holds already is refused, and nothing is written.
    const std::string dbfBefore = dbf::test::fileBytes(table()),
                      cdxBefore = dbf::test::fileBytes(cdx());
    Record again = (*t)->blankRecord();
    ASSERT_TRUE(set(**t, again, c.duplicate.first, c.duplicate.second).ok());
    EXPECT_EQ((*t)->append(again).kind(), ErrorKind::InvalidValue);
    EXPECT_TRUE((*t)->canModify());
    EXPECT_EQ(dbf::test::fileBytes(table()), dbfBefore);
    EXPECT_EQ(dbf::test::fileBytes(cdx()), cdxBefore);
    t->reset();

    EXPECT_EQ(walkedOrder(cdx()), c.after);
    const dbf::test::ProgramRun check =
        dbf::test::runProgram(VELDRIN_DBFCHECK " '" + table() + "' 2>&1");
    EXPECT_EQ(check.exit, 0) << check.out;
    for (const auto& [tag, records] : c.after) {
        SCOPED_TRACE(tag);
        if (std::filesystem::exists(kIndexDump)) {
            const char* type = tag == "KEY_NAME" ? "char" : "num";
            const dbf::test::ProgramRun dump = dbf::test::runProgram(
                kIndexDump + " --type=" + type + " --tag=" + tag + " '" + cdx() + "'");
            EXPECT_EQ(listedRecords(dump.out), records) << "index_dump";
        }
        if (std::filesystem::exists(kHarbour + "/hbidx-check") && c.container.empty()) {
            const dbf::test::ProgramRun dump = dbf::test::runProgram(
                kHarbour + "/hbidx-check '" + table() + "' --dump=" + tag + " 2>/dev/null");
            EXPECT_EQ(dump.exit, 0) << dump.out.substr(0, 2000);
            EXPECT_EQ(listedRecords(dump.out), records) << "hbidx-check";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, VisualFoxProTable, testing::ValuesIn(kVfpEdits),
                         [](const auto& info) { return std::string(info.param.name); });

// The long names come only from a container that describes the table as its header has it;
// otherwise the tag on contact_type_id cannot be kept and the table stays read-only.
struct ContainerCase {
    const char* name;
    const char* table; // the file name of types.dbf and its .cdx
    void (*change)(std::string& dbf, std::string& dbc);
    bool longNames;
};

void PrintTo(const ContainerCase& c, std::ostream* os) {
    *os << c.name;
}

size_t recordAt(const std::string& dbf, size_t number) {
    const auto le16 = [&](size_t at) {
        return static_cast<uint8_t>(dbf[at]) | static_cast<uint8_t>(dbf[at + 1]) << 8;
    };
    return le16(8) + (number - 1) * le16(10);
}

const ContainerCase kContainerCases[] = {
    {"AsTheContainerNamesThem", "types", [](std::string&, std::string&) {}, true},
    {"WithoutTheContainer", "types", [](std::string&, std::string& dbc) { dbc.clear(); }, false},
    {"UnderAnotherFileName", "kinds", [](std::string&, std::string&) {}, false},
    {"WithAFieldRenamedInTheHeader", "types",
     [](std::string& dbf, std::string&) { dbf.replace(32, 10, std::string("KIND_ID\0\0\0", 10)); },
     false},
    {"WithAFieldDeletedInTheContainer", "types",
     [](std::string&, std::string& dbc) { dbc[recordAt(dbc, 8)] = '*'; }, false},
};

class ContainerLongNames : public testing::TestWithParam<ContainerCase> {};

TEST_P(ContainerLongNames, NameFieldsOnlyWhereTheContainerDescribesTheTable) {
    const ContainerCase& c = GetParam();
    std::string dbf = dbf::test::fixtureBytes("infused-dbf/types.dbf");
    std::string dbc = dbf::test::fixtureBytes("infused-dbf/FOXPRO-DB-TEST.DBC");
    c.change(dbf, dbc);
    MemoryFileSystem fs;
    fs.put(std::string(c.table) + ".dbf", dbf);
    fs.put(std::string(c.table) + ".cdx", dbf::test::fixtureBytes("infused-dbf/types.CDX"));
    if (!dbc.empty()) {
        fs.put("FOXPRO-DB-TEST.DBC", dbc);
        for (const char* ext : {".DCT", ".DCX"})
            fs.put(std::string("FOXPRO-DB-TEST") + ext,
                   dbf::test::fixtureBytes(std::string("infused-dbf/FOXPRO-DB-TEST") + ext));
    }
    auto t = Table::open(fs, std::string(c.table) + ".dbf");
    ASSERT_TRUE(t) << t.status().message();
    const std::vector<std::string> longNames{"contact_type_id", "contact_type"};
    EXPECT_EQ((*t)->longFieldNames(), c.longNames ? longNames : std::vector<std::string>());
    EXPECT_EQ((*t)->canModify(), c.longNames) << (*t)->readOnlyReason();
    if (!c.longNames) {
        EXPECT_NE((*t)->readOnlyReason().find("CONTACT_TYPE_ID"), std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ContainerLongNames, testing::ValuesIn(kContainerCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The container is read only where its long names are needed: by an index expression that
// names no field of the header, or by a caller who asks for them (from several threads at once,
// as a reader of the table's records may).
TEST(ContainerLongNames, AreReadOnlyWhenNeeded) {
    MemoryFileSystem fs;
    for (const std::string name :
         {"types.dbf", "types.CDX", "calls.dbf", "calls.CDX", "calls.FPT", "FOXPRO-DB-TEST.DBC",
          "FOXPRO-DB-TEST.DCT", "FOXPRO-DB-TEST.DCX"})
        fs.put(name, dbf::test::fixtureBytes("infused-dbf/" + name));
    size_t containerReads = 0;
    fs.setFaultHook([&](FileOp op, const std::string& path, uint64_t, size_t&) {
        containerReads += op == FileOp::Read && path == "FOXPRO-DB-TEST.DBC";
        return Status{};
    });
    struct Case {
        const char* table;
        bool readOnly;
        bool read; // a tag names a field by its long name
    };
    for (const Case c : {Case{"types.dbf", true, false}, Case{"calls.dbf", false, false},
                         Case{"types.dbf", false, true}}) {
        SCOPED_TRACE(std::string(c.table) + (c.readOnly ? " read-only" : ""));
        containerReads = 0;
        auto t = Table::open(fs, c.table, {.readOnly = c.readOnly});
        ASSERT_TRUE(t) << t.status().message();
        // Asked whether it can be written, the table finds its indexes.
        EXPECT_EQ((*t)->canModify(), !c.readOnly) << (*t)->readOnlyReason();
        EXPECT_EQ(containerReads > 0, c.read);
    }
    auto t = Table::open(fs, "types.dbf", {.readOnly = true});
    ASSERT_TRUE(t);
    std::vector<std::vector<std::string>> seen(4);
    std::vector<std::thread> readers;
    for (auto& names : seen)
        readers.emplace_back([&] { names = (*t)->longFieldNames(); });
    for (std::thread& r : readers)
        r.join();
    for (const auto& names : seen)
        EXPECT_EQ(names, (std::vector<std::string>{"contact_type_id", "contact_type"}));
}

// --- Harbour's tables, whose character keys sort by the program's code page ---------------

// Harbour's FoxPro table `base` (table, memo, structural .cdx) as t.* in `dir`, from the
// repository's fixtures or, for the big one, from the Harbour tools' own.
void copyHarbourTable(const std::string& base, const dbf::test::TempDir& dir) {
    const std::filesystem::path repository = dbf::test::fixturePath("harbour/" + base + ".dbf");
    const std::string from = std::filesystem::exists(repository) ? repository.parent_path().string()
                                                                 : kHarbour + "/fixtures";
    for (const char* ext : {".dbf", ".fpt", ".cdx"})
        dbf::test::copyWritable(from + "/" + base + ext, dir.file(std::string("t") + ext));
}

class HarbourUmlautTable : public testing::TestWithParam<const char*> {};

// Names and cities with umlauts changed, appended and deleted through the table: the tags
// on them take their keys in Harbour's German order of the table's code page (DE850, DEWIN),
// upper-cased as those code pages do it (ë, é, ç and å stay as they are).
TEST_P(HarbourUmlautTable, TakesUmlautKeysWhereHarbourPutsThem) {
    if (!std::filesystem::exists(kHarbour + "/hbidx-check"))
        GTEST_SKIP() << "Harbour programs not found in " << kHarbour
                     << " (set the CMake cache path VELDRIN_HARBOUR_DIR)";
    dbf::test::TempDir dir;
    copyHarbourTable(GetParam(), dir);
    const std::string table = dir.file("t.dbf");
    {
        auto t = Table::open(PosixFileSystem::instance(), table);
        ASSERT_TRUE(t && (*t)->canModify()) << (*t)->readOnlyReason();
        const auto text = [&](Record& r, const char* field, const char* utf8) {
            return (*t)->setValue(r, static_cast<size_t>((*t)->fieldIndex(field)), Text{utf8});
        };
        auto second = (*t)->read(2);
        ASSERT_TRUE(second);
        ASSERT_TRUE(text(*second, "NAME", "Ölmann").ok());
        ASSERT_TRUE(text(*second, "CITY", "Düren").ok());
        const Status written = (*t)->write(*second);
        ASSERT_TRUE(written.ok()) << written.message();
        for (const auto& [name, city] : {std::pair{"Ärger", "Überlingen"},
                                         {"Zöller", "Öhringen"},
                                         {"Maß", "Ägypten"},
                                         {"Noël", "Besançon"},
                                         {"Åkesson", "Évian"},
                                         {"Muller", "Uelzen"}}) {
            Record added = (*t)->blankRecord();
            ASSERT_TRUE(text(added, "NAME", name).ok());
            ASSERT_TRUE(text(added, "CITY", city).ok());
            const Status appended = (*t)->append(added);
            ASSERT_TRUE(appended.ok()) << appended.message();
        }
        ASSERT_TRUE((*t)->markDeleted(1).ok());
    }
    const dbf::test::ProgramRun check =
        dbf::test::runProgram(kHarbour + "/hbidx-check '" + table + "' 2>&1");
    EXPECT_EQ(check.exit, 0) << check.out.substr(0, 3000);
    const dbf::test::ProgramRun ours =
        dbf::test::runProgram(VELDRIN_DBFCHECK " '" + table + "' 2>&1");
    EXPECT_EQ(ours.out, "Keine Probleme gefunden.\n");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, HarbourUmlautTable,
                         testing::Values("fox_tiny_850", "fox_tiny_1252", "fox_big_850"),
                         [](const auto& info) { return std::string(info.param); });

// A Harbour table of a code page whose German order and case are not known here (its header
// says 437): its tags with UPPER() leave it read-only from the open, and nothing is written.
TEST(HarbourTableOfAnotherCodePage, IsReadOnly) {
    MemoryFileSystem fs;
    std::string dbf = dbf::test::fixtureBytes("harbour/fox_tiny_850.dbf");
    dbf[29] = '\x01';
    fs.put("t.dbf", dbf);
    fs.put("t.fpt", dbf::test::fixtureBytes("harbour/fox_tiny_850.fpt"));
    const std::string cdx = dbf::test::fixtureBytes("harbour/fox_tiny_850.cdx");
    fs.put("t.cdx", cdx);
    auto t = Table::open(fs, "t.dbf");
    ASSERT_TRUE(t);
    EXPECT_FALSE((*t)->canModify());
    EXPECT_NE((*t)->readOnlyReason().find("UPPER() rechnet in Harbour"), std::string::npos)
        << (*t)->readOnlyReason();
    auto first = (*t)->read(1);
    ASSERT_TRUE(first);
    ASSERT_TRUE(
        (*t)->setValue(*first, static_cast<size_t>((*t)->fieldIndex("NAME")), Text{"Zander"}).ok());
    EXPECT_EQ((*t)->write(*first).kind(), ErrorKind::ReadOnly);
    EXPECT_EQ(fs.bytes("t.dbf"), dbf);
    EXPECT_EQ(fs.bytes("t.cdx"), cdx);
}

} // namespace
} // namespace dbf::index
