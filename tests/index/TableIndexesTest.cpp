// SPDX-License-Identifier: MIT
#include "dbf/index/TableIndexes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "dbf/ErrorCodes.h"
#include "tests/index/Customer.h"

namespace dbf::index {
namespace {

// An index file in memory: each tag a vector of entries in the tag's order. Its operations can
// be made to fail from the n-th on, as a full disk would.
class FakeIndex : public IndexFile {
public:
    // entries takes its size from the parameter, not from tags_. It is declared before tags_, so
    // it is built first, while the parameter has not yet been moved from.
    FakeIndex(std::string path, std::vector<TagInfo> tags)
        : entries(tags.size()), path_(std::move(path)), tags_(std::move(tags)) {}

    const std::string& path() const override { return path_; }
    const std::vector<TagInfo>& tags() const override { return tags_; }
    IndexWriter writer() const override { return IndexWriter::FoxPro; }

    // A visitor that returns false ends the walk early, and that still counts as success. The tag
    // number is used as an index without a range check.
    Status walk(size_t tag, const std::function<bool(const KeyEntry&)>& visit) const override {
        for (const KeyEntry& e : entries[tag])
            if (!visit(e))
                break;
        return {};
    }

    // Numbers as eight bytes that sort as the numbers do (cents, sign bit flipped).
    Result<std::string> encodeKey(size_t tag, const KeyValue& v) const override {
        (void)tag;
        if (v.type == KeyType::Character)
            return v.bytes;
        // Rounding to cents makes equal amounts give equal keys, so 1234.5 and 1234.50 both become
        // 123450. Without the flipped sign bit, negative numbers would sort after positive ones as
        // unsigned values. With it, -1.00 becomes 0x7FFFFFFFFFFFFF9C, just below the
        // 0x8000000000000000 of zero.
        const auto bits = static_cast<uint64_t>(std::llround(v.number * 100)) ^ (uint64_t{1} << 63);
        std::string out(8, '\0');
        // The highest byte goes first, because std::string compares from the front and treats its
        // bytes as unsigned. That lets add() order number keys and character keys with the same
        // comparison.
        for (int i = 0; i < 8; ++i)
            out[static_cast<size_t>(i)] = static_cast<char>(bits >> (56 - 8 * i));
        return out;
    }

    // One by one, each taken back by the opposite edit when a later one fails.
    Result<std::unique_ptr<WrittenChange>> write(const std::vector<EntryEdit>& edits) override {
        for (size_t i = 0; i < edits.size(); ++i) {
            Status s = make(edits[i]);
            if (s.ok())
                continue;
            // The failed edit at i changed nothing, so undoing starts at i - 1 and runs backwards
            // to 0. If the third of three edits fails, the second is undone first and then the
            // first. These undo steps are counted as operations too, but the count has already
            // passed failAt, so the simulated failure does not strike them.
            while (i-- > 0)
                (void)make(edits[i].undone());
            return s;
        }
        // The edits are already in entries at this point. The returned object keeps a copy of them
        // for a later putBack() and a reference to this index, which must therefore outlive it.
        return std::unique_ptr<WrittenChange>(std::make_unique<MadeChange>(*this, edits));
    }

    bool knowsOrder(size_t) const override { return orderKnown; }

    std::vector<std::vector<KeyEntry>> entries;
    bool orderKnown = true;
    int failAt = -1; // the operation (counted from 0) that fails

private:
    // Made already; put back by the opposite edits.
    class MadeChange final : public WrittenChange {
    public:
        MadeChange(IndexFile& file, std::vector<EntryEdit> edits)
            : file_(file), edits_(std::move(edits)) {}
        // There is nothing left to do here, since write() has already changed the entries in
        // memory.
        Status flush() override { return {}; }
        // The opposites are collected from last to first, so that an edit which built on an
        // earlier one is undone before it. They run as a change of their own, and its status is
        // dropped because this method has no way to report it.
        void putBack() override {
            std::vector<EntryEdit> undone;
            for (auto it = edits_.rbegin(); it != edits_.rend(); ++it)
                undone.push_back(it->undone());
            (void)file_.change(undone);
        }

    private:
        IndexFile& file_;
        std::vector<EntryEdit> edits_;
    };

    Status make(const EntryEdit& e) {
        return e.insert ? add(e.tag, e.key, e.record) : drop(e.tag, e.key, e.record);
    }

    // The list must already be in the tag's order, as upper_bound relies on it. Equal keys are
    // ordered by ascending record number, even in a descending tag: AMTDESC holds 1234.50@1,
    // 1234.50@2, 0.00@3. Nothing here rejects a duplicate key, not even for a unique tag, so the
    // caller has to decide what belongs in one.
    Status add(size_t tag, std::string_view key, uint32_t record) {
        DBF_TRY(operation());
        auto& list = entries[tag];
        const KeyEntry e{std::string(key), record};
        const auto before = [&](const KeyEntry& a, const KeyEntry& b) {
            const int c = a.key.compare(b.key);
            return (tags_[tag].descending ? c > 0 : c < 0) || (c == 0 && a.record < b.record);
        };
        list.insert(std::upper_bound(list.begin(), list.end(), e, before), e);
        return {};
    }

    // Key and record must both match, and one matching entry is removed per call. A missing entry
    // is an error rather than a silent success, so a wrongly computed removal makes the whole
    // write() fail and be taken back.
    Status drop(size_t tag, std::string_view key, uint32_t record) {
        DBF_TRY(operation());
        auto& list = entries[tag];
        const auto it = std::find_if(list.begin(), list.end(), [&](const KeyEntry& e) {
            return e.key == key && e.record == record;
        });
        if (it == list.end())
            return Status::error(ErrorKind::Corrupt, code::BadRecord, path_,
                                 "kein solcher Eintrag");
        list.erase(it);
        return {};
    }

    // Counting starts once failAt is zero or more, because the && skips the increment before that.
    // A test can thus fill the index first, then set failAt to 0 to hit the very next operation.
    // Exactly one operation fails, since the count moves on past failAt.
    Status operation() {
        if (failAt >= 0 && operations_++ == failAt)
            return Status::error(ErrorKind::IoError, code::DiskFull, path_, "Datenträger voll");
        return {};
    }

    std::string path_;
    std::vector<TagInfo> tags_;
    int operations_ = 0;
};

// The order of arguments differs from that of TagInfo, which takes the condition right after the
// key. Here it comes later so that it can be left out together with the two flags.
TagInfo tag(std::string name, std::string key, KeyType type, uint16_t length,
            std::string condition = "", bool unique = false, bool descending = false) {
    return {std::move(name), std::move(key), std::move(condition), type, length,
            unique,          descending};
}

// Three customers and a structural index of five tags that is sound for them.
struct Indexed {
    Customer c;
    std::vector<std::string> records;
    FakeIndex index{"/daten/kunden.cdx",
                    {tag("NAME", "UPPER(NAME)", KeyType::Character, 20),
                     tag("ACTNAME", "UPPER(NAME)", KeyType::Character, 20, "ACTIVE"),
                     tag("LIVE", "ID", KeyType::Numeric, 8, "!DELETED()"),
                     tag("CITYU", "UPPER(CITY)", KeyType::Character, 18, "", true),
                     tag("AMTDESC", "AMOUNT", KeyType::Numeric, 8, "", false, true)}};
    // This must stay below c and index, since members are built in order of declaration and it is
    // given the scope of the one and the address of the other.
    TableIndexes indexes{c.scope, {&index}};

    // The records are appended one by one because a unique tag depends on what it already holds.
    // Record 1 puts KÖLN into CITYU, record 2 has the same city and adds nothing there, and record
    // 3 adds BONN. Record 2 is also missing from ACTNAME, as its ACTIVE is F.
    Indexed() {
        records = {
            c.record, c.with(c.with(c.with(c.record, "NAME", "Schäfer"), "ID", "7"), "ACTIVE", "F"),
            c.with(c.with(c.with(c.record, "NAME", "Özdemir"), "CITY", "Bonn"), "AMOUNT", "0.00")};
        EXPECT_EQ(indexes.readOnlyReason(), "");
        for (uint32_t n = 1; n <= records.size(); ++n)
            apply(indexes.changesForAppend(n, records[n - 1]));
    }

    // The callback reads records through this, so it sees later changes to a record, while the
    // count is fixed at the time of the call. Record numbers start at 1, hence n - 1, and at()
    // throws for a number outside the table.
    TableRecords table() const {
        return {static_cast<uint32_t>(records.size()), [this](uint32_t n, std::string& bytes) {
                    bytes = records.at(n - 1);
                    return Status();
                }};
    }

    // This is a void function of its own because the ASSERT macros return without a value and so
    // cannot be used in the constructor. A failed assertion leaves this function, not the test
    // that called it.
    void apply(const Result<std::vector<KeyChange>>& changes) {
        ASSERT_TRUE(changes.ok()) << changes.status().detail();
        size_t applied = 0;
        ASSERT_TRUE(indexes.apply(*changes, applied).ok());
    }

    // Every problem of every tag.
    std::vector<std::string> problems() const {
        std::vector<std::string> all;
        for (size_t t = 0; t < index.tags().size(); ++t) {
            // A check that cannot run fails the test but does not end the loop, so the remaining
            // tags are still examined.
            auto found = indexes.check(0, t, table());
            EXPECT_TRUE(found.ok()) << found.status().detail();
            if (found.ok())
                all.insert(all.end(), found->begin(), found->end());
        }
        return all;
    }

    // "-NAME MÜLLER@1 +NAME SCHULZ@1": character keys shown trimmed, numbers not at all.
    std::string render(const std::vector<KeyChange>& changes) const {
        std::string out;
        for (const KeyChange& ch : changes) {
            const TagInfo& info = index.tags()[ch.tag];
            std::string key = ch.key;
            // For a key of nothing but blanks, find_last_not_of gives npos, and npos + 1 wraps to
            // 0, so the whole key is erased.
            key.erase(key.find_last_not_of(' ') + 1);
            out += std::string(out.empty() ? "" : " ") +
                   (ch.kind == KeyChange::Kind::Insert ? "+" : "-") + info.name +
                   (info.keyType == KeyType::Character ? " " + c.scope.codePage.toUtf8(key) : "") +
                   "@" + std::to_string(ch.record);
        }
        return out;
    }
};

TEST(TableIndexes, AppendsGoIntoEveryTagTheyPass) {
    Indexed t;
    EXPECT_EQ(t.problems(), std::vector<std::string>());
    const std::string fourth = t.c.with(t.c.record, "NAME", "Adams");
    const auto changes = t.indexes.changesForAppend(4, fourth);
    // The new record is active, not deleted and has an amount, so it passes every tag but the
    // unique one.
    ASSERT_TRUE(changes.ok());
    // CITYU holds KÖLN already.
    EXPECT_EQ(t.render(*changes), "+NAME ADAMS@4 +ACTNAME ADAMS@4 +LIVE@4 +AMTDESC@4");
}

// A program that fixes the width of TRIM(NAME)+CITY on a record of its own (not on the blank
// one) stores wider keys; the tag's key length decides, not the expression.
TEST(TableIndexes, KeyOfVaryingWidthTakesTheTagsLength) {
    const Customer c;
    FakeIndex index("/daten/kunden.cdx", {tag("NC", "TRIM(NAME)+CITY", KeyType::Character, 24)});
    TableIndexes indexes(c.scope, {&index});
    EXPECT_EQ(indexes.readOnlyReason(), "");
    const auto changes = indexes.changesForAppend(1, c.record);
    ASSERT_TRUE(changes.ok());
    ASSERT_EQ(changes->size(), 1u);
    // CITY is 18 characters wide, so Müller gives 6 + 18 = 24, exactly the tag's length. A name of
    // another length would give another width.
    EXPECT_EQ(c.scope.codePage.toUtf8(changes->front().key), "MüllerKöln              ");
}

struct PostCase {
    const char* name;
    const char* field; // empty: the record is deleted
    const char* value;
    const char* changes;
};

// GoogleTest finds this overload by the argument's type and shows the case name in failure
// messages instead of the raw bytes of the struct.
void PrintTo(const PostCase& c, std::ostream* os) {
    *os << c.name;
}

// The expected text also fixes the order: tags in index order and, within a tag, removals before
// insertions. In the case where the city becomes Bonn, KÖLN passes to record 2, which the tag had
// left out. No BONN@1 is added, because record 3 already holds that key.
const PostCase kPostCases[] = {
    {"KeyFieldChanged", "NAME", "Schulz",
     "-NAME MÜLLER@1 +NAME SCHULZ@1 -ACTNAME MÜLLER@1 +ACTNAME SCHULZ@1"},
    {"FieldOfNoKeyChanged", "EMPTYD", "20200101", ""},
    {"SameNumberWrittenOtherwise", "AMOUNT", "1234.5", ""},
    {"ForConditionTurnsFalse", "ACTIVE", "F", "-ACTNAME MÜLLER@1"},
    {"DeletionChangesOnlyTagsOnDeleted", "", "", "-LIVE@1"},
    {"DescendingKeyChanged", "AMOUNT", "5.00", "-AMTDESC@1 +AMTDESC@1"},
    {"UniqueKeyPassesToTheNextRecordWithIt", "CITY", "Bonn", "-CITYU KÖLN@1 +CITYU KÖLN@2"},
    {"UniqueNewKeyIsAdded", "CITY", "Berlin", "-CITYU KÖLN@1 +CITYU KÖLN@2 +CITYU BERLIN@1"},
};

class TableIndexesPost : public ::testing::TestWithParam<PostCase> {};

TEST_P(TableIndexesPost, ChangesOnlyWhatChangedAndKeepsEveryTagSound) {
    Indexed t;
    const PostCase& p = GetParam();
    // This is a copy, as the old bytes are still needed for the comparison. The first byte of a
    // DBF record is its deletion mark, and an asterisk there means deleted.
    std::string after = t.records[0];
    if (*p.field)
        after = t.c.with(after, p.field, p.value);
    else
        after[0] = '*';
    // The table still holds the old record 1 here, and the new bytes are passed separately.
    const auto changes = t.indexes.changesForPost(1, t.records[0], after, t.table());
    ASSERT_TRUE(changes.ok()) << changes.status().detail();
    EXPECT_EQ(t.render(*changes), p.changes);

    t.apply(changes);
    // The table has to take the new record before problems() runs, or the updated tags would be
    // compared with the old bytes.
    t.records[0] = after;
    EXPECT_EQ(t.problems(), std::vector<std::string>());
}

INSTANTIATE_TEST_SUITE_P(Cases, TableIndexesPost, ::testing::ValuesIn(kPostCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableIndexes, AFailedChangeIsTakenBackWhereverItFails) {
    // This one stays untouched and serves as the reference. Its changes also fit each fresh
    // Indexed below, because all are built from the same records.
    const Indexed sound;
    const std::string after = sound.c.with(sound.records[0], "CITY", "Berlin");
    const auto changes = sound.indexes.changesForPost(1, sound.records[0], after, sound.table());
    ASSERT_TRUE(changes.ok());
    ASSERT_EQ(changes->size(), 3u);
    for (int failing = 0; failing < 3; ++failing) {
        SCOPED_TRACE(failing);
        Indexed t;
        t.index.failAt = failing;
        // The odd starting value shows that apply() really sets the count to 0 and does not just
        // leave it alone.
        size_t applied = 99;
        const Status s = t.indexes.apply(*changes, applied);
        EXPECT_EQ(s.kind(), ErrorKind::IoError);
        // The three are one change of the one file: it takes back its own done ones.
        EXPECT_EQ(applied, 0u);
        // Comparing whole lists in order also proves that undone entries return to their old
        // places. With failing at 2, KÖLN@1 has been removed and KÖLN@2 added before BERLIN@1
        // fails, and both steps must be reversed.
        for (size_t tag = 0; tag < t.index.entries.size(); ++tag)
            EXPECT_TRUE(std::equal(t.index.entries[tag].begin(), t.index.entries[tag].end(),
                                   sound.index.entries[tag].begin(), sound.index.entries[tag].end(),
                                   [](const KeyEntry& a, const KeyEntry& b) {
                                       return a.key == b.key && a.record == b.record;
                                   }))
                << t.index.tags()[tag].name;
    }
}

struct DamageCase {
    const char* name;
    std::function<void(Indexed&)> damage;
    const char* problem;
};

void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.name;
}

// Looking tags up by name keeps the cases independent of the tags' positions. A misspelt name
// throws and so fails the test instead of damaging some other tag.
std::vector<KeyEntry>& entriesOf(Indexed& t, const std::string& tag) {
    for (size_t i = 0; i < t.index.tags().size(); ++i)
        if (t.index.tags()[i].name == tag)
            return t.index.entries[i];
    throw std::logic_error(tag);
}

// Each case starts from a sound index and changes either a record or a list of entries directly,
// going around the ordering in add(). UniqueKeyMissing works because record 2 was left out while
// it shared KÖLN with record 1. Once its city is Aachen, no entry stands for its key any more.
const DamageCase kDamageCases[] = {
    {"KeyChangedByAProgramWithoutIndexes",
     [](Indexed& t) { t.records[0] = t.c.with(t.records[0], "NAME", "Schulz"); },
     "Tag „NAME“ der Indexdatei kunden.cdx: Der gespeicherte Schlüssel von Satz 1 passt nicht "
     "mehr zum Satz"},
    {"RecordMissing",
     [](Indexed& t) {
         auto& e = entriesOf(t, "NAME");
         e.erase(std::find_if(e.begin(), e.end(), [](const KeyEntry& k) { return k.record == 2; }));
     },
     "Tag „NAME“ der Indexdatei kunden.cdx: Satz 2 fehlt im Tag"},
    {"RecordTwice", [](Indexed& t) { entriesOf(t, "LIVE").push_back(entriesOf(t, "LIVE").back()); },
     "Tag „LIVE“ der Indexdatei kunden.cdx: Satz 3 steht 2-mal im Tag"},
    {"RecordBeyondTheTable",
     [](Indexed& t) {
         entriesOf(t, "NAME").push_back({std::string(20, 'Z'), 9});
     },
     "Tag „NAME“ der Indexdatei kunden.cdx: Der Tag nennt Satz 9, die Tabelle hat nur 3 Sätze"},
    {"OutOfOrder", [](Indexed& t) { std::swap(entriesOf(t, "NAME")[0], entriesOf(t, "NAME")[1]); },
     "Tag „NAME“ der Indexdatei kunden.cdx: Der Tag ist bei Satz 1 nicht richtig sortiert"},
    {"DescendingTagInAscendingOrder",
     [](Indexed& t) {
         std::reverse(entriesOf(t, "AMTDESC").begin(), entriesOf(t, "AMTDESC").end());
     },
     "Tag „AMTDESC“ der Indexdatei kunden.cdx: Der Tag ist bei Satz 2 nicht richtig sortiert"},
    {"RecordThatFailsFor",
     [](Indexed& t) {
         entriesOf(t, "ACTNAME").push_back({t.index.entries[0][2].key, 2});
     },
     "Tag „ACTNAME“ der Indexdatei kunden.cdx: Satz 2 steht im Tag, erfüllt aber die "
     "FOR-Bedingung nicht"},
    {"UniqueKeyTwice",
     [](Indexed& t) { entriesOf(t, "CITYU").push_back(entriesOf(t, "CITYU").back()); },
     "Tag „CITYU“ der Indexdatei kunden.cdx: Der eindeutige Tag enthält den Schlüssel von Satz 1 "
     "ein weiteres Mal"},
    {"UniqueKeyMissing",
     [](Indexed& t) { t.records[1] = t.c.with(t.records[1], "CITY", "Aachen"); },
     "Tag „CITYU“ der Indexdatei kunden.cdx: Satz 2 fehlt im Tag"},
};

class TableIndexesCheck : public ::testing::TestWithParam<DamageCase> {};

TEST_P(TableIndexesCheck, FindsTheDamage) {
    Indexed t;
    GetParam().damage(t);
    const auto problems = t.problems();
    // The expected message is searched for among all that were found, since one kind of damage can
    // cause several. A doubled entry in CITYU, for example, is reported both as a repeated unique
    // key and as a record that occurs twice.
    EXPECT_NE(std::find(problems.begin(), problems.end(), GetParam().problem), problems.end())
        << ::testing::PrintToString(problems);
}

INSTANTIATE_TEST_SUITE_P(Cases, TableIndexesCheck, ::testing::ValuesIn(kDamageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TableIndexes, CheckJudgesNoOrderTheFormatDoesNotKnow) {
    Indexed t;
    t.index.orderKnown = false;
    // With the order unknown, this swap must go unreported, though the same swap is an error in
    // the OutOfOrder case. The doubled entry further down must still be found, as noticing it
    // needs no knowledge of the order.
    std::swap(entriesOf(t, "NAME")[0], entriesOf(t, "NAME")[1]);
    EXPECT_EQ(t.problems(), std::vector<std::string>());
    entriesOf(t, "CITYU").push_back(entriesOf(t, "CITYU").back());
    EXPECT_EQ(t.problems(),
              (std::vector<std::string>{"Tag „CITYU“ der Indexdatei kunden.cdx: Der eindeutige Tag "
                                        "enthält den Schlüssel von Satz 1 ein weiteres Mal",
                                        "Tag „CITYU“ der Indexdatei kunden.cdx: Satz 1 steht 2-mal "
                                        "im Tag"}));
}

struct ReasonCase {
    const char* name;
    TagInfo tag;
    const char* reason;
};

void PrintTo(const ReasonCase& c, std::ostream* os) {
    *os << c.name;
}

const char kPrefix[] = "Der Tag „T“ der Indexdatei kunden.cdx kann nicht mitgeführt werden: ";

// Every tag is named T to match kPrefix. The lengths matter: NAME is 20 characters wide, so the
// cases about the FOR condition use 20 to keep the width from being the reason, while OtherWidth
// uses 10 on purpose.
const ReasonCase kReasonCases[] = {
    {"UnknownFunction", tag("T", "PROPER(NAME)", KeyType::Character, 4),
     "Der Ausdruck verwendet die Funktion PROPER(), die dieses Programm nicht auswerten kann"},
    {"UnknownForFunction", tag("T", "NAME", KeyType::Character, 20, "ISALPHA(CITY)"),
     "Der Ausdruck verwendet die Funktion ISALPHA(), die dieses Programm nicht auswerten kann"},
    {"OtherWidth", tag("T", "UPPER(NAME)", KeyType::Character, 10),
     "Der Schlüsselausdruck ergibt 20 Zeichen, der Tag speichert 10"},
    {"OtherType", tag("T", "NAME", KeyType::Numeric, 8),
     "Der Schlüsselausdruck liefert einen anderen Typ, als der Tag speichert"},
    {"ForNotLogical", tag("T", "NAME", KeyType::Character, 20, "CITY"),
     "Die FOR-Bedingung ist keine logische Bedingung"},
};

class TableIndexesReason : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(TableIndexesReason, NamesTheFileTheTagAndWhatIsMissing) {
    const Customer c;
    FakeIndex good("/daten/kunden.cdx", {tag("NAME", "NAME", KeyType::Character, 20)});
    // The tag under test is the second one of the second file, which is why it is addressed as
    // check(1, 1, ...) below. The valid ID tag before it shows that the message picks out the
    // right tag.
    FakeIndex bad("/daten/kunden.cdx", {tag("ID", "ID", KeyType::Numeric, 8), GetParam().tag});
    TableIndexes indexes(c.scope, {&good, &bad});
    EXPECT_EQ(indexes.readOnlyReason(), std::string(kPrefix) + GetParam().reason);
    // The record is the same before and after, yet the call is refused. One tag that cannot be
    // maintained blocks every post and append, including those for the good file.
    const auto post = indexes.changesForPost(1, c.record, c.record, {});
    ASSERT_FALSE(post.ok());
    EXPECT_EQ(post.status().kind(), ErrorKind::ReadOnly);
    EXPECT_EQ(post.status().detail(), indexes.readOnlyReason());
    EXPECT_FALSE(indexes.changesForAppend(1, c.record).ok());
    const auto check = indexes.check(1, 1, {});
    ASSERT_FALSE(check.ok());
    EXPECT_EQ(check.status().kind(), ErrorKind::NotSupported);
    EXPECT_EQ(check.status().detail(), indexes.readOnlyReason());
    EXPECT_TRUE(indexes.check(0, 0, {}).ok()) << "a sound tag beside it can still be checked";
}

INSTANTIATE_TEST_SUITE_P(Cases, TableIndexesReason, ::testing::ValuesIn(kReasonCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace dbf::index
