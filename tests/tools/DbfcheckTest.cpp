// SPDX-License-Identifier: MIT
// dbfcheck, run as a program: on copies of tables and indexes that Harbour wrote, changed as a
// program that does not keep indexes would change them, and on small damaged tables.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "dbf/Bytes.h"
#include "dbf/index/MdxFile.h"
#include "tests/index/IndexTestSupport.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TableBuilder.h"
#include "tests/support/TempDir.h"

namespace dbf {
namespace {

namespace fs = std::filesystem;

using test::ProgramRun;
using test::runProgram;

const std::string kHbidxCheck = VELDRIN_HARBOUR_DIR "/hbidx-check";

class DbfcheckTest : public ::testing::Test {
protected:
    std::string file(const std::string& name) const { return (dir_ / name).string(); }

    // Copies the files of Harbour's table `base` (table, memo, indexes) into the folder, alone:
    // every index beside a table that names its fields belongs to it.
    void copyTable(const std::string& base, const std::string& folder = "harbour") const {
        for (const auto& f : fs::directory_iterator(test::fixturePath(folder)))
            if (f.path().stem().string().starts_with(base) && f.path().extension() != ".md")
                fs::copy_file(f.path(), dir_ / f.path().filename());
    }

    // Runs the tool in the folder, on file names alone, as its output names them.
    ProgramRun dbfcheck(const std::string& arguments) const {
        return runProgram("cd '" + dir_.string() + "' && " VELDRIN_DBFCHECK " " + arguments);
    }

    // Overwrites `bytes` at `offset` of field bytes in record `record` of `table`, as a program
    // that does not know the indexes would.
    void changeRecord(const std::string& table, uint32_t record, size_t offset,
                      const std::string& bytes) const {
        std::fstream f(file(table), std::ios::in | std::ios::out | std::ios::binary);
        char header[12];
        f.read(header, sizeof header);
        const size_t at =
            bytes::le16(header + 8) + (record - 1) * bytes::le16(header + 10) + offset;
        f.seekp(static_cast<std::streamoff>(at));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Gives `table` another code page byte (29) in its header.
    void setCodePageByte(const std::string& table, char ldid) const {
        std::fstream f(file(table), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(29);
        f.put(ldid);
    }

    test::TempDir temp_;
    fs::path dir_ = temp_.path();
};

TEST_F(DbfcheckTest, SoundHarbourTablesAreReportedSound) {
    for (const char* base : {"fox_tiny_1252", "vfp_tiny_1252", "clip_tiny"}) {
        fs::remove_all(dir_);
        fs::create_directory(dir_);
        copyTable(base);
        const ProgramRun r = dbfcheck(std::string(base) + ".dbf");
        EXPECT_EQ(r.exit, 0) << base << "\n" << r.out;
        EXPECT_TRUE(r.out.ends_with("Keine Probleme gefunden.\n")) << r.out;
    }
}

TEST_F(DbfcheckTest, TagsItCannotReadAreSaidButAreNoProblem) {
    copyTable("fox_tiny_1252");
    // Harbour sorts umlauts by the program's code page, which the files do not name; the
    // German order of code page 437 is not known here.
    setCodePageByte("fox_tiny_1252.dbf", '\x01');
    const ProgramRun r = dbfcheck("fox_tiny_1252.dbf");
    EXPECT_EQ(r.exit, 0);
    EXPECT_NE(r.out.find("fox_tiny_1252.cdx: nicht geprüft: Der Index-Tag „NAME“ sortiert Zeichen "
                         "ab 0x80 (etwa Umlaute) nach der Sortierfolge einer Codepage, die "
                         "dieses Programm nicht kennt\n"),
              std::string::npos)
        << r.out;
}

TEST_F(DbfcheckTest, KeyChangedBehindTheIndexesIsFoundInEveryTagThatHoldsIt) {
    copyTable("fox_tiny_1252");
    changeRecord("fox_tiny_1252.dbf", 2, 1, "     9"); // ID 2 becomes 9
    const ProgramRun r = dbfcheck("fox_tiny_1252.dbf | grep -v 'nicht geprüft'");
    EXPECT_EQ(r.out,
              "fox_tiny_1252.cdx: Tag „ID“ der Indexdatei fox_tiny_1252.cdx: Der gespeicherte "
              "Schlüssel von Satz 2 passt nicht mehr zum Satz\n"
              "fox_tiny_1252.cdx: Tag „CITYNAME“ der Indexdatei fox_tiny_1252.cdx: Der "
              "gespeicherte Schlüssel von Satz 2 passt nicht mehr zum Satz\n"
              "fox_tiny_1252.cdx: Tag „LIVE“ der Indexdatei fox_tiny_1252.cdx: Der gespeicherte "
              "Schlüssel von Satz 2 passt nicht mehr zum Satz\n"
              "3 Probleme gefunden.\n");
    EXPECT_EQ(dbfcheck("fox_tiny_1252.dbf >/dev/null").exit, 1);
}

// Harbour's verdict on the table's indexes (0 sound, 1 problems), or -1 without Harbour.
int harbourCheck(const std::string& arguments) {
    if (!fs::exists(kHbidxCheck))
        return -1;
    return runProgram(kHbidxCheck + " " + arguments + " >/dev/null").exit;
}

const char kNoHarbour[] = "hbidx-check not found in " VELDRIN_HARBOUR_DIR
                          " (set the CMake cache path VELDRIN_HARBOUR_DIR): the rebuilt index "
                          "is not checked by Harbour";

TEST_F(DbfcheckTest, ReindexMendsAStaleNtxAsHarbourConfirms) {
    copyTable("clip_tiny");
    changeRecord("clip_tiny.dbf", 2, 7, "Zimmer              "); // NAME of record 2
    const std::string harbour = "'" + file("clip_tiny.dbf") + "' --rdd=DBFNTX --index='" +
                                file("clip_tiny_name.ntx") + "' --cdp=DE850";
    const int before = harbourCheck(harbour);
    if (before != -1) {
        EXPECT_EQ(before, 1) << "Harbour should find the stale key too";
    }

    ProgramRun r = dbfcheck("clip_tiny.dbf");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "clip_tiny_name.ntx: Tag „clip_tiny_name“ der Indexdatei clip_tiny_name.ntx: "
                     "Der gespeicherte Schlüssel von Satz 2 passt nicht mehr zum Satz\n"
                     "1 Problem gefunden.\n");
    // Its name is not the table's: only --index says it is this table's to rebuild.
    EXPECT_EQ(dbfcheck("--reindex clip_tiny.dbf").exit, 1);

    r = dbfcheck("--reindex --index=clip_tiny_name.ntx clip_tiny.dbf");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(r.out, "clip_tiny_name.ntx: neu aufgebaut\nKeine Probleme gefunden.\n");
    EXPECT_FALSE(fs::exists(file("clip_tiny_name.ntx.neu")));
    if (before == -1)
        GTEST_SKIP() << kNoHarbour;
    EXPECT_EQ(harbourCheck(harbour), 0);
}

TEST_F(DbfcheckTest, ReindexMendsAStructuralCdxAsHarbourConfirms) {
    copyTable("fox_tiny_1252");
    // Every name and city with other umlauts (code page 1252): all their tags stale, the new
    // keys to be placed in Harbour's German order.
    std::fstream f(file("fox_tiny_1252.dbf"), std::ios::in | std::ios::out | std::ios::binary);
    std::string table((std::istreambuf_iterator<char>(f)), {});
    const size_t header = bytes::le16(table.data() + 8), length = bytes::le16(table.data() + 10);
    const std::string plain = "aouAOU", umlaut = "\xE4\xF6\xFC\xC4\xD6\xDC";
    for (size_t at = header; at + length <= table.size(); at += length)
        for (size_t i = at + 7; i < at + 45; ++i) { // NAME and CITY
            const size_t letter = plain.find(table[i]), accented = umlaut.find(table[i]);
            if (letter != std::string::npos)
                table[i] = umlaut[letter];
            else if (accented != std::string::npos)
                table[i] = plain[accented];
        }
    f.seekp(0);
    f.write(table.data(), static_cast<std::streamsize>(table.size()));
    f.close();
    const std::string harbour = "'" + file("fox_tiny_1252.dbf") + "'";
    const int before = harbourCheck(harbour);
    if (before != -1) {
        EXPECT_EQ(before, 1) << "Harbour should find the stale keys too";
    }

    const ProgramRun r = dbfcheck("--reindex fox_tiny_1252.dbf");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(r.out, "fox_tiny_1252.cdx: neu aufgebaut\nKeine Probleme gefunden.\n");
    if (before == -1)
        GTEST_SKIP() << kNoHarbour;
    EXPECT_EQ(harbourCheck(harbour), 0);
}

TEST_F(DbfcheckTest, ReindexMendsAStaleNdx) {
    copyTable("orte", "xbase64");
    changeRecord("orte.dbf", 1, 0, "Aachen"); // ORT, the key
    EXPECT_EQ(dbfcheck("orte.dbf").out,
              "orte.ndx: Tag „orte“ der Indexdatei orte.ndx: Der gespeicherte Schlüssel von Satz "
              "1 passt nicht mehr zum Satz\n1 Problem gefunden.\n");
    const ProgramRun r = dbfcheck("--reindex orte.dbf");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(r.out, "orte.ndx: neu aufgebaut\nKeine Probleme gefunden.\n");
}

// A rebuild replaces the index while it reads the table: another program that has the table
// open (announced by its shared flock, here that of flock(1)) could write either meanwhile.
TEST_F(DbfcheckTest, ReindexRefusesATableAnotherProgramHasOpen) {
    copyTable("orte", "xbase64");
    changeRecord("orte.dbf", 1, 0, "Aachen");
    const std::string before = test::fileBytes(file("orte.ndx"));
    const ProgramRun r = runProgram("cd '" + dir_.string() + "' && flock -s orte.dbf " +
                                    VELDRIN_DBFCHECK " --reindex orte.dbf");
    EXPECT_EQ(r.exit, 2) << r.out;
    EXPECT_NE(r.out.find("von einem anderen Programm geöffnet"), std::string::npos) << r.out;
    EXPECT_TRUE(test::fileBytes(file("orte.ndx")) == before);
    EXPECT_EQ(dbfcheck("--reindex orte.dbf").exit, 0); // alone again
}

TEST_F(DbfcheckTest, ReindexFillsAProductionMdxAsPerlXBaseReadsIt) {
    test::TableBuilder b;
    b.field("NAME", 'C', 10).field("BETRAG", 'N', 12, 2).flagsByte(0x01);
    b.record({"Weber", "12.50"}).record({"Adam", "-3.00"}).record({"Meier", "7.25"}, true);
    std::ofstream(file("t.dbf"), std::ios::binary) << b.build();
    // Its tags hold no keys: every record is missing.
    std::ofstream(file("t.mdx"), std::ios::binary)
        << index::test::emptyMdx({{"NAME", 'C', 10}, {"BETRAG", 'N', 12, 0x10 | 0x08}});
    EXPECT_EQ(dbfcheck("t.dbf").exit, 1);

    const ProgramRun r = dbfcheck("--reindex t.dbf");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(r.out, "t.mdx: neu aufgebaut\nKeine Probleme gefunden.\n");
    if (!index::test::hasPerlXBase())
        GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) is not installed: the rebuilt file is "
                        "not read by a second reader";
    using Entries = std::vector<std::pair<std::string, uint32_t>>;
    EXPECT_EQ(index::test::perlIndexRead(file("t.mdx"), "NAME"),
              (Entries{{"Adam", 2}, {"Meier", 3}, {"Weber", 1}}));
    EXPECT_EQ(index::test::perlIndexRead(file("t.mdx"), "BETRAG").size(), 3u);
}

// A rebuilt tag of language driver 0x58 holds its keys in the order TDbf wrote them.
TEST_F(DbfcheckTest, ReindexKeepsTheOrderOfLanguageDriver0x58) {
    copyTable("ansi58", "fpc-tdbf");
    auto nameKeys = [&] {
        auto mdx =
            index::openMdx(PosixFileSystem::instance(), file("ansi58.mdx"), OpenMode::ReadOnly);
        std::vector<std::string> keys;
        for (const index::KeyEntry& e : index::test::walkAll(**mdx, 0))
            keys.push_back(e.key);
        return keys;
    };
    const std::vector<std::string> written = nameKeys();
    const ProgramRun r = dbfcheck("--reindex ansi58.dbf");
    EXPECT_EQ(r.out, "ansi58.mdx: neu aufgebaut\nKeine Probleme gefunden.\n");
    EXPECT_NE(test::fixtureBytes("fpc-tdbf/ansi58.mdx"), test::fileBytes(file("ansi58.mdx")));
    EXPECT_EQ(nameKeys(), written);
}

// A non-compact FoxPro .idx (Perl XBase's, on NAME) rebuilt for a table of other names, enough
// for a tree of several levels.
TEST_F(DbfcheckTest, ReindexRebuildsANonCompactIdxAsPerlXBaseReadsIt) {
    test::TableBuilder b;
    b.field("NAME", 'C', 20);
    std::vector<std::pair<std::string, uint32_t>> expected;
    for (uint32_t r = 1; r <= 300; ++r) {
        const std::string name = "N" + std::to_string(1000 - r); // stored in reverse order
        b.record({name}, r % 7 == 0);
        expected.insert(expected.begin(), {name, r});
    }
    std::ofstream(file("t.dbf"), std::ios::binary) << b.build();
    fs::copy_file(test::fixturePath("perl-xbase/name.idx"), file("t.idx"));
    fs::permissions(file("t.idx"), fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(dbfcheck("--index=t.idx t.dbf >/dev/null").exit, 1);

    const ProgramRun r = dbfcheck("--reindex --index=t.idx t.dbf");
    EXPECT_EQ(r.exit, 0) << r.out;
    EXPECT_EQ(r.out, "t.idx: neu aufgebaut\nKeine Probleme gefunden.\n");
    EXPECT_GT(fs::file_size(file("t.idx")), 16u * 512);
    if (!index::test::hasPerlXBase())
        GTEST_SKIP() << "Perl XBase (libdbd-xbase-perl) is not installed: the rebuilt file is "
                        "not read by a second reader";
    EXPECT_EQ(index::test::perlIndexRead(file("t.idx")), expected);
}

TEST_F(DbfcheckTest, ReindexThatCannotPlaceEveryKeyLeavesTheOldFile) {
    copyTable("fox_tiny_1252");
    changeRecord("fox_tiny_1252.dbf", 2, 1, "     9");
    setCodePageByte("fox_tiny_1252.dbf", '\x01'); // Harbour's case and order not known here
    const std::string before = test::fixtureBytes("harbour/fox_tiny_1252.cdx");
    const ProgramRun r = dbfcheck("--reindex fox_tiny_1252.dbf");
    EXPECT_EQ(r.exit, 1); // the stale ID is still found
    EXPECT_TRUE(r.out.starts_with("fox_tiny_1252.cdx: nicht neu aufgebaut: Der Tag „NAME“ der "
                                  "Indexdatei fox_tiny_1252.cdx kann nicht mitgeführt werden: "
                                  "Die Funktion UPPER() rechnet in Harbour"))
        << r.out;
    EXPECT_TRUE(test::fileBytes(file("fox_tiny_1252.cdx")) == before);
    EXPECT_FALSE(fs::exists(file("fox_tiny_1252.cdx.neu")));
}

TEST_F(DbfcheckTest, DamagedIndexPageIsReportedWithItsPageAndRebuilt) {
    // In a folder of its own, so only --index names it.
    copyTable("clip_tiny");
    fs::create_directory(dir_ / "idx");
    fs::rename(file("clip_tiny_name.ntx"), file("idx/clip_tiny_name.ntx"));
    EXPECT_EQ(dbfcheck("--index=idx/clip_tiny_name.ntx clip_tiny.dbf").exit, 0);
    // The first key of the root page (offset 1024) made greater than the keys after it.
    std::fstream f(file("idx/clip_tiny_name.ntx"), std::ios::in | std::ios::out | std::ios::binary);
    char slots[4];
    f.seekg(1024);
    f.read(slots, sizeof slots);
    f.seekp(1024 + bytes::le16(slots + 2) + 8);
    f << "ZZZZ";
    f.close();
    const ProgramRun r = dbfcheck("--index=idx/clip_tiny_name.ntx clip_tiny.dbf");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "clip_tiny_name.ntx: Die Indexseite bei Offset 1024 ist beschädigt: der "
                     "Schlüssel von Datensatz 1 steht außer der Reihe\n"
                     "1 Problem gefunden.\n");
    // A rebuild needs only the header of the old file.
    EXPECT_EQ(dbfcheck("--reindex --index=idx/clip_tiny_name.ntx clip_tiny.dbf").out,
              "clip_tiny_name.ntx: neu aufgebaut\nKeine Probleme gefunden.\n");
}

// While another program writes a change into an index, its half-written tree is not read:
// the check says the index is locked, not damaged.
TEST_F(DbfcheckTest, AnIndexAnotherProgramIsWritingIsNotTakenForDamaged) {
    copyTable("clip_tiny");
    index::test::holdNtxLock(temp_, "clip_tiny_id.ntx", true);
    const ProgramRun r = dbfcheck("clip_tiny.dbf");
    index::test::awaitDone(temp_);
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "clip_tiny_id.ntx: Die Indexdatei ist von einem anderen Programm gesperrt\n"
                     "1 Problem gefunden.\n");
}

TEST_F(DbfcheckTest, TableProblemsAreFound) {
    test::TableBuilder b(test::MemoStyle::DBase3);
    b.field("NR", 'N', 4).field("NOTIZ", 'M', 10);
    b.record({"1", b.memo("gut")}).record({"2", "999"}).record({"3", ""});
    const test::TableFiles t = b.files();
    // The last record cut off, as by a copy that stopped early.
    std::ofstream(file("t.dbf"), std::ios::binary) << t.table.substr(0, b.recordOffset(3));
    std::ofstream(file("t.dbt"), std::ios::binary) << t.memo;
    const ProgramRun r = dbfcheck("t.dbf");
    EXPECT_EQ(r.exit, 1);
    EXPECT_EQ(r.out, "t.dbf: Der Tabellenkopf nennt 3 Datensätze, die Datei enthält 2\n"
                     "t.dbf: Datensatz 2, Feld NOTIZ: das Memo ist nicht lesbar\n"
                     "2 Probleme gefunden.\n");
}

TEST_F(DbfcheckTest, WhatCannotBeOpenedEndsWithTwo) {
    copyTable("clip_tiny");
    std::ofstream(file("leer.dbf")) << "kein dBASE";
    for (const char* arguments : {"leer.dbf", "fehlt.dbf", "", "--unbekannt clip_tiny.dbf"})
        EXPECT_EQ(dbfcheck(std::string(arguments) + " 2>/dev/null").exit, 2) << arguments;
    EXPECT_TRUE(dbfcheck("leer.dbf").out.starts_with("leer.dbf: lässt sich nicht öffnen: "));
    // An index the table needs but that is gone is a problem of the table, not a failure.
    const ProgramRun r = dbfcheck("--index=fehlt.ntx clip_tiny.dbf");
    EXPECT_EQ(r.exit, 1) << r.out;
}

} // namespace
} // namespace dbf
