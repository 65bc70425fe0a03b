// SPDX-License-Identifier: MIT
// A read that fails (a network share gone, a bad sector) while the data set opens or browses a
// table: every one is a database error with a message, never a crash or another exception, and
// once the disk answers again the same table browses as before. A memo file that could not be
// read while the table opened leaves it read-only with its reason, memo cells saying why.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "data/EDatabaseError.h"
#include "data/TField.h"
#include "data/TTable.h"
#include "dbf/ErrorCodes.h"
#include "tests/support/TableBuilder.h"

namespace reliability {
namespace {

using namespace dbf::test;

TableFiles threeRecords() {
    TableBuilder b(MemoStyle::DBase3);
    b.field("ID", 'N', 6).field("NAME", 'C', 20).field("NOTIZ", 'M', 10);
    b.record({"1", "Anna", b.memo("Erste Notiz")});
    b.record({"2", "Bernd", b.memo(std::string(1500, 'b'))});
    b.record({"3", "Carla", b.memo("Dritte")});
    return b.files();
}

// What a user sees while opening and moving through the table.
std::vector<std::string> browse(data::TTable& table) {
    std::vector<std::string> seen;
    if (!table.Active())
        table.Open();
    table.Last();
    table.First();
    while (true) {
        seen.push_back(table.FindField("NAME")->DisplayText() + "|" +
                       table.FindField("NOTIZ")->DisplayText().substr(0, 12));
        if (table.Eof())
            break;
        table.Next();
    }
    const dbf::Value painted = table.RowValue(2, table.FindField("NOTIZ")->Index());
    seen.push_back(std::holds_alternative<dbf::Text>(painted) ? "text" : "not text");
    return seen;
}

TEST(ReadFault, EveryFailedReadIsAMessageAndTheTableBrowsesAgain) {
    const TableFiles files = threeRecords();
    std::vector<std::string> expected;
    {
        dbf::MemoryFileSystem fs;
        files.putInto(fs);
        data::TTable table(nullptr);
        table.SetFileSystem(&fs);
        table.SetTableName("t.dbf");
        expected = browse(table);
    }
    int faults = 0;
    for (int target = 0;; ++target) {
        SCOPED_TRACE("read " + std::to_string(target) + " fails");
        ASSERT_LT(target, 1000) << "browsing never stops reading";
        dbf::MemoryFileSystem fs;
        files.putInto(fs);
        int reads = 0;
        bool fired = false;
        fs.setFaultHook([&](dbf::FileOp op, const std::string& path, uint64_t, size_t& len) {
            if ((op != dbf::FileOp::Read && op != dbf::FileOp::Size) || reads++ != target)
                return dbf::Status();
            fired = true;
            len = 0;
            return dbf::Status::error(dbf::ErrorKind::IoError, dbf::code::IoError, path,
                                      "Ein-/Ausgabefehler beim Lesen");
        });
        data::TTable table(nullptr);
        table.SetFileSystem(&fs);
        table.SetTableName("t.dbf");
        std::string message;
        try {
            browse(table);
        } catch (const data::EDatabaseError& e) {
            message = e.what();
        } catch (const std::exception& e) {
            FAIL() << "not a database error: " << e.what();
        }
        fs.setFaultHook(nullptr);
        if (!fired)
            break;
        ++faults;
        if (!message.empty()) {
            EXPECT_NE(message.find("Datei"), std::string::npos) << message;
        }
        try {
            const std::vector<std::string> seen = browse(table);
            if (table.CanModify()) {
                EXPECT_EQ(seen, expected);
            } else {
                EXPECT_FALSE(table.ReadOnlyReason().empty());
                ASSERT_EQ(seen.size(), expected.size());
                for (size_t i = 0; i + 1 < seen.size(); ++i)
                    EXPECT_EQ(seen[i].substr(0, seen[i].find('|')),
                              expected[i].substr(0, expected[i].find('|')));
            }
        } catch (const data::EDatabaseError& e) {
            FAIL() << "still failing after the disk recovered: " << e.what();
        }
    }
    RecordProperty("faultPoints", faults);
    EXPECT_GT(faults, 0);
}

} // namespace
} // namespace reliability
