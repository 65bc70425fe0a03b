// SPDX-License-Identifier: MIT
// Every indexed table of the shared test data and of a fresh hbfixture run, edited through the
// engine (a key field changed, a record appended, one deleted): afterwards our check, Perl
// XBase's index reader and Harbour's hbidx-check agree with the table, and the .dbf differs
// from before only in the bytes those edits own. A table that opens read-only says why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbf/Bytes.h"
#include "dbf/ErrorCodes.h"
#include "dbf/Table.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/index/IndexView.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
namespace {

namespace fs = std::filesystem;
using dbf::test::ProgramRun;
using dbf::test::runProgram;
using test::baseName;
using test::IndexView;

const std::string kHarbour = VELDRIN_HARBOUR_DIR;
const std::string kTestdata = VELDRIN_TESTDATA_DIR;

std::string lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// One table of the corpus: the files that go with it, copied into a folder of their own.
struct CorpusTable {
    std::string name;   // the test's name
    std::string folder; // where the files are; empty: made by hbfixture in the test
    std::string table;  // the .dbf among them
    std::vector<std::string> files;
};

void PrintTo(const CorpusTable& c, std::ostream* os) {
    *os << c.name;
}

std::string testName(const std::string& text) {
    std::string name;
    for (char c : text)
        name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name;
}

// Each table of a folder that holds an index file, with every file of that folder: the
// folder as a user has it, so discovery sees what it would see there.
std::vector<CorpusTable> testdataTables() {
    std::vector<CorpusTable> tables;
    const fs::path root = kTestdata + "/files";
    if (kTestdata.empty() || !fs::exists(root))
        return {{"SharedTestDataMissing", "", "", {}}};
    std::set<fs::path> folders;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && IndexView::isIndexName(e.path().filename().string()))
            folders.insert(e.path().parent_path());
    for (const fs::path& folder : folders) {
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(folder))
            files.push_back(e.path().filename().string());
        for (const std::string& file : files)
            if (lower(fs::path(file).extension().string()) == ".dbf")
                tables.push_back(
                    {testName(folder.filename().string() + "_" + fs::path(file).stem().string()),
                     folder.string(), file, files});
    }
    return tables;
}

// The indexed tables hbfixture writes, as its README lists them ("; files a b c"), each to be
// copied alone: in hbfixture's folder the .ntx files of one table name fields of the others.
std::vector<CorpusTable> harbourTables() {
    std::ifstream readme(kHarbour + "/fixtures/README.txt");
    std::vector<CorpusTable> tables;
    for (std::string line; std::getline(readme, line);) {
        const size_t at = line.find("; files ");
        if (at == std::string::npos)
            continue;
        std::istringstream names(line.substr(at + 8));
        CorpusTable c;
        bool indexed = false;
        for (std::string file; names >> file;) {
            c.files.push_back(file);
            indexed = indexed || IndexView::isIndexName(file);
        }
        if (!indexed)
            continue;
        c.table = c.files.at(0);
        c.name = testName(fs::path(c.table).stem().string());
        tables.push_back(c);
    }
    if (tables.empty())
        return {{"HarbourFixturesMissing", "", "", {}}};
    return tables;
}

// --- the edits ------------------------------------------------------------------------------

bool isIdentifierChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

// Whether `expression` names `name` as a whole word, in any case.
bool namesField(const std::string& expression, const std::string& name) {
    if (name.empty())
        return false;
    const std::string text = lower(expression), word = lower(name);
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const size_t end = at + word.size();
        if ((at == 0 || !isIdentifierChar(text[at - 1])) &&
            (end == text.size() || !isIdentifierChar(text[end])))
            return true;
    }
    return false;
}

bool aKeyNames(const std::string& name, const IndexView& view) {
    for (const auto& file : view.files.files)
        for (const TagInfo& tag : file->tags())
            if (namesField(tag.keyExpression, name))
                return true;
    return false;
}

// The long name of field `f`, empty when it has none.
std::string longNameOf(const Table& table, size_t f) {
    const std::vector<std::string>& names = table.longFieldNames();
    return f < names.size() ? names[f] : std::string();
}

bool usedByAKey(const Table& table, size_t f, const IndexView& view) {
    return aKeyNames(table.fields()[f].name, view) || aKeyNames(longNameOf(table, f), view);
}

// The fields that some tag's key uses, its character fields first; where no key names one
// (an index without tags), the first character field.
std::vector<size_t> keyFields(const Table& table, const IndexView& view) {
    std::vector<size_t> text, other;
    const auto& fields = table.fields();
    for (size_t f = 0; f < fields.size(); ++f)
        if (usedByAKey(table, f, view))
            (fields[f].kind == FieldKind::Character ? text : other).push_back(f);
    text.insert(text.end(), other.begin(), other.end());
    for (size_t f = 0; f < fields.size() && text.empty(); ++f)
        if (fields[f].kind == FieldKind::Character)
            text.push_back(f);
    return text;
}

// A value for a key field that no record of the corpus holds, so that candidate tags stay
// unique: `n` tells the changed record (1) and the appended one (2) apart.
std::optional<Value> freshValue(const Field& f, int n) {
    switch (f.kind) {
    case FieldKind::Character:
        return Text{std::string("ZQ" + std::to_string(n)).substr(0, f.length)};
    case FieldKind::Numeric: {
        const uint32_t digits = std::min<uint32_t>(f.length - (f.decimals ? f.decimals + 1 : 0), 9);
        int64_t top = 1;
        for (uint32_t i = 0; i < digits; ++i)
            top *= 10;
        return int64_t{top - 1 - n};
    }
    case FieldKind::Integer:
        return int64_t{2147483000 - n};
    default:
        return std::nullopt;
    }
}

struct Edits {
    uint32_t changed = 0, appended = 0, deleted = 0;
    Field field;              // the field changed in `changed`
    bool keyField = false;    // whether a tag's key uses it
    std::vector<Field> fresh; // the fields `appended` has fresh values in
};

Status setFresh(Table& t, Record& r, size_t field, int n) {
    const auto v = freshValue(t.fields()[field], n);
    return v ? t.setValue(r, field, *v) : Status{};
}

// Record 2 (1 in a table of one) gets a fresh value in the first key field; a copy of record
// 1 with fresh values in every key field is appended; record 1 is deleted.
Status edit(Table& t, const std::vector<size_t>& keys, Edits& done) {
    const uint32_t count = t.recordCount();
    done.changed = count > 1 ? 2 : 1;
    auto record = t.read(done.changed);
    if (!record)
        return record.status();
    if (keys.empty())
        return Status::error(ErrorKind::InvalidValue, 0, t.path(), "no field to change");
    done.field = t.fields()[keys[0]];
    DBF_TRY(setFresh(t, *record, keys[0], 1));
    DBF_TRY(t.write(*record));
    auto first = t.read(1);
    if (!first)
        return first.status();
    Record added = *first;
    added.number = 0;
    for (size_t k : keys) {
        DBF_TRY(setFresh(t, added, k, 2));
        done.fresh.push_back(t.fields()[k]);
    }
    DBF_TRY(t.append(added));
    done.appended = count + 1;
    done.deleted = 1;
    return t.markDeleted(done.deleted);
}

// --- the byte check -------------------------------------------------------------------------

uint32_t le16At(const std::string& b, size_t at) {
    return bytes::le16(b.data() + at);
}

bool within(size_t offset, const Field& f) {
    return offset >= f.offset && offset < f.offset + f.length;
}

// Where the appended record differs from the record 1 it copies outside its fresh fields
// (record 1 as it was: the deletion flag is set after the copy).
std::vector<std::string> appendedChanges(const std::string& before, const std::string& after,
                                         const Edits& e) {
    const size_t header = le16At(before, 8), length = le16At(before, 10);
    const size_t at = header + size_t{e.appended - 1} * length;
    std::vector<std::string> found;
    for (size_t offset = 0; offset < length && at + offset < after.size(); ++offset) {
        bool fresh = false;
        for (const Field& f : e.fresh)
            fresh = fresh || within(offset, f);
        if (!fresh && after[at + offset] != before[header + offset])
            found.push_back("appended record, byte " + std::to_string(offset));
    }
    return found;
}

// Where `after` differs from `before` outside what the edits own: the header's date and
// count, the changed field of the changed record, the deletion flag of the deleted one, the
// appended record (a copy of record 1 but for its fresh fields) and the end-of-file byte.
std::vector<std::string> unexpectedChanges(const std::string& before, const std::string& after,
                                           const Edits& e) {
    const size_t header = le16At(before, 8), length = le16At(before, 10);
    const size_t end = header + size_t{e.appended - 1} * length;
    std::vector<std::string> found;
    if (after.size() < end + length || after.size() > end + length + 1)
        found.push_back("size " + std::to_string(after.size()));
    const auto owned = [&](size_t at) {
        if ((at >= 1 && at < 8) || at >= end)
            return true;
        if (at < header)
            return false;
        const size_t record = (at - header) / length + 1, offset = (at - header) % length;
        return (record == e.deleted && offset == 0) ||
               (record == e.changed && within(offset, e.field));
    };
    for (size_t at = 0; at < std::min(before.size(), after.size()) && found.size() < 10; ++at)
        if (before[at] != after[at] && !owned(at))
            found.push_back("byte " + std::to_string(at));
    if (before.size() > end && after.size() > end + length &&
        (before[end] == '\x1a') != (after[end + length] == '\x1a'))
        found.push_back("end-of-file byte");
    const auto appended = appendedChanges(before, after, e);
    found.insert(found.end(), appended.begin(), appended.end());
    return found;
}

// --- the readers ------------------------------------------------------------------------------

bool isNtx(const std::string& path) {
    return lower(fs::path(path).extension().string()) == ".ntx";
}

bool isCdxOrNtx(const std::string& path) {
    const std::string ext = lower(fs::path(path).extension().string());
    return ext == ".cdx" || ext == ".ntx";
}

std::string bytesOfHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

using Listing = std::vector<std::pair<std::string, uint32_t>>;

// Our walk of a tag, keys in hexadecimal without the blanks and NULs that pad them.
Listing ourListing(const IndexFile& index, size_t tag) {
    Listing out;
    for (const KeyEntry& e : test::walkAll(index, tag))
        out.emplace_back(test::hexOf(test::trimmed(e.key)), e.record);
    return out;
}

// Perl XBase's reading of a tag in the same form. It is told to read keys as bytes where the
// file does not say their type (.cdx, .ntx); .ndx numbers it gives as values, so those are
// compared by the records only. It reads a descending tag in stored order, the reverse of
// the tag's.
Listing perlListing(const IndexFile& index, size_t tag, bool& recordsOnly) {
    const std::string& path = index.path();
    const std::string ext = lower(fs::path(path).extension().string());
    const bool multi = ext == ".cdx" || ext == ".mdx";
    recordsOnly = ext == ".ndx" && index.tags()[tag].keyType != KeyType::Character;
    Listing perl = test::perlIndexRead(path, multi ? index.tags()[tag].name : "", !recordsOnly,
                                       isCdxOrNtx(path) ? "C" : "");
    for (auto& [key, record] : perl)
        key = recordsOnly ? "" : test::hexOf(test::trimmed(bytesOfHex(key)));
    if (index.tags()[tag].descending)
        std::reverse(perl.begin(), perl.end());
    return perl;
}

// Perl XBase on a deeper .ntx lists interior entries once more (a quirk of that reader):
// there every entry of ours must come in our order, extra ones between them.
bool inOrderWithin(const Listing& ours, const Listing& perl) {
    size_t at = 0;
    for (const auto& entry : perl)
        if (at < ours.size() && entry == ours[at])
            ++at;
    return at == ours.size();
}

void expectPerlReadsAsWeWalk(const IndexFile& index, size_t tag) {
    SCOPED_TRACE("Perl XBase, " + baseName(index.path()) + ":" + index.tags()[tag].name);
    bool recordsOnly = false;
    const Listing perl = perlListing(index, tag, recordsOnly);
    Listing ours = ourListing(index, tag);
    if (recordsOnly)
        for (auto& entry : ours)
            entry.first.clear();
    if (isNtx(index.path()) && perl.size() > ours.size())
        EXPECT_TRUE(inOrderWithin(ours, perl)) << perl.size() << " entries, ours " << ours.size();
    else
        EXPECT_EQ(perl, ours);
}

// The name Harbour looks for: it finds a table's .cdx and memo file by their extensions in
// lower case only.
std::string harbourName(const std::string& name) {
    const fs::path path(name);
    return path.stem().string() + lower(path.extension().string());
}

// hbidx-check's options for the table in `folder`: the .ntx files named (Clipper tables say
// no code page; hbfixture's are 850), nothing for a structural .cdx.
std::string harbourOptions(const IndexView& view, const std::string& folder) {
    std::string options;
    for (const auto& f : view.files.files)
        if (isNtx(f->path()))
            options += " --index='" + folder + "/" + harbourName(baseName(f->path())) + "'";
    return options.empty() ? "" : " --rdd=DBFNTX --cdp=DE850" + options;
}

// Whether a tag's key names a field by the long name a database container gives it, which
// Harbour does not read.
bool keysUseLongNames(const IndexView& view) {
    const std::vector<Field>& fields = view.table->fields();
    for (size_t f = 0; f < fields.size(); ++f) {
        const std::string longName = longNameOf(*view.table, f);
        if (!longName.empty() && lower(longName) != lower(fields[f].name) &&
            aKeyNames(longName, view))
            return true;
    }
    return false;
}

// --- the test ---------------------------------------------------------------------------------

class IndexedCorpusTable : public testing::TestWithParam<CorpusTable> {
protected:
    // Copies the table's files into a folder of its own; hbfixture writes them first.
    void SetUp() override {
        const CorpusTable& c = GetParam();
        if (c.table.empty())
            GTEST_SKIP() << "corpus not found: shared test data in " << kTestdata << ", Harbour in "
                         << kHarbour
                         << " (CMake cache paths VELDRIN_TESTDATA_DIR, VELDRIN_HARBOUR_DIR)";
        std::string from = c.folder;
        if (from.empty()) {
            if (!fs::exists(kHarbour + "/hbfixture"))
                GTEST_SKIP() << "hbfixture not found in " << kHarbour;
            const ProgramRun made = runProgram(kHarbour + "/hbfixture '" + made_.path() + "' 2>&1");
            ASSERT_EQ(made.exit, 0) << made.out;
            from = made_.path();
        }
        for (const std::string& file : c.files)
            if (fs::is_regular_file(from + "/" + file))
                dbf::test::copyWritable(from + "/" + file, dir_.file(file));
    }
    std::string table() const { return dir_.file(GetParam().table); }

    void checkAfterEdits(const std::string& before, const Edits& e);

    dbf::test::TempDir made_, dir_;
};

void IndexedCorpusTable::checkAfterEdits(const std::string& before, const Edits& e) {
    EXPECT_EQ(unexpectedChanges(before, dbf::test::fileBytes(table()), e),
              std::vector<std::string>{});
    const ProgramRun ours = runProgram(VELDRIN_DBFCHECK " '" + table() + "' 2>&1");
    EXPECT_EQ(ours.exit, 0) << ours.out;
    const IndexView view(PosixFileSystem::instance(), table());
    if (test::hasPerlXBase())
        for (const auto& f : view.files.files)
            for (size_t t = 0; t < f->tags().size(); ++t)
                expectPerlReadsAsWeWalk(*f, t);
    bool harbourReads = fs::exists(kHarbour + "/hbidx-check") && !keysUseLongNames(view);
    for (const auto& f : view.files.files)
        harbourReads = harbourReads && isCdxOrNtx(f->path());
    if (harbourReads) {
        const dbf::test::TempDir copy;
        for (const auto& e : fs::directory_iterator(dir_.path()))
            fs::copy_file(e.path(), copy.file(harbourName(e.path().filename().string())));
        const ProgramRun check =
            runProgram(kHarbour + "/hbidx-check '" + copy.file(harbourName(GetParam().table)) +
                       "'" + harbourOptions(view, copy.path()) + " 2>&1");
        EXPECT_EQ(check.exit, 0) << check.out.substr(0, 3000);
    }
}

// The verdict per table, in the test's output.
void verdict(const std::string& table, const std::string& text) {
    std::cout << "VERDICT " << table << ": " << text << "\n";
}

// Whether a read-only reason names the index file it is about.
bool namesAnIndexFile(const std::string& reason) {
    const std::string text = lower(reason);
    for (const char* ext : {".cdx", ".idx", ".ntx", ".ndx", ".mdx"})
        if (text.find(ext) != std::string::npos)
            return true;
    return false;
}

// Every file of the folder by name with its bytes.
std::map<std::string, std::string> folderBytes(const std::string& folder) {
    std::map<std::string, std::string> all;
    for (const auto& e : fs::directory_iterator(folder))
        all[e.path().filename().string()] = dbf::test::fileBytes(e.path().string());
    return all;
}

TEST_P(IndexedCorpusTable, EditedThroughTheEngineEveryReaderAgrees) {
    const std::string name = GetParam().table, before = dbf::test::fileBytes(table());
    const auto filesBefore = folderBytes(dir_.path());
    Edits done;
    {
        auto opened = Table::open(PosixFileSystem::instance(), table());
        ASSERT_TRUE(opened) << opened.status().message();
        Table& t = **opened;
        if (!t.canModify()) {
            EXPECT_TRUE(namesAnIndexFile(t.readOnlyReason())) << t.readOnlyReason();
            return verdict(name, "read-only: " + t.readOnlyReason());
        }
        const IndexView view(PosixFileSystem::instance(), table());
        if (view.files.files.empty())
            return verdict(name, "no index belongs to it (not edited)");
        const std::vector<size_t> fields = keyFields(t, view);
        done.keyField = !fields.empty() && usedByAKey(t, fields[0], view);
        const Status s = edit(t, fields, done);
        if (!s.ok() && !t.canModify()) {
            // A check at the first write found an index wanting: nothing may be written.
            EXPECT_EQ(folderBytes(dir_.path()), filesBefore);
            EXPECT_TRUE(namesAnIndexFile(t.readOnlyReason())) << t.readOnlyReason();
            return verdict(name, "read-only from the first write: " + t.readOnlyReason());
        }
        ASSERT_TRUE(s.ok()) << s.message();
        verdict(name, "writable, edited: " + std::string(done.keyField ? "key " : "") + "field " +
                          done.field.name + " of record " + std::to_string(done.changed) +
                          " changed, record " + std::to_string(done.appended) +
                          " appended, record " + std::to_string(done.deleted) + " deleted");
    }
    checkAfterEdits(before, done);
}

INSTANTIATE_TEST_SUITE_P(Testdata, IndexedCorpusTable, testing::ValuesIn(testdataTables()),
                         [](const auto& info) { return info.param.name; });
INSTANTIATE_TEST_SUITE_P(Harbour, IndexedCorpusTable, testing::ValuesIn(harbourTables()),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace dbf::index
