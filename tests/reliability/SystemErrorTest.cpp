// SPDX-License-Identifier: MIT
// What the system refuses reaches the user in German with the file's name: our own texts for
// the common errno values, never the English strerror text.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dbf/Messages.h"
#include "dbf/Table.h"
#include "tests/support/TempDir.h"

namespace reliability {
using dbf::test::TempDir;
namespace {

struct Situation {
    const char* name;
    int err;
    std::string (*path)(const TempDir&); // prepares the situation, returns the path to open
    const char* german;                  // part of the message
};

std::ostream& operator<<(std::ostream& os, const Situation& c) {
    return os << c.name;
}

class SystemErrorTest : public ::testing::TestWithParam<Situation> {};

TEST_P(SystemErrorTest, OpenFailsWithAGermanReasonAndTheFileName) {
    TempDir dir;
    const std::string path = GetParam().path(dir);
    auto t = dbf::Table::open(dbf::PosixFileSystem::instance(), path);
    ASSERT_FALSE(t.ok());
    const std::string message = t.status().message();
    EXPECT_NE(message.find(GetParam().german), std::string::npos) << message;
    EXPECT_NE(message.find(path), std::string::npos) << message;
    EXPECT_EQ(message.find(std::strerror(GetParam().err)), std::string::npos) << message;
}

const Situation kSituations[] = {
    {"Missing", ENOENT, [](const TempDir& d) { return d.file("fehlt.dbf"); }, "existiert nicht"},
    {"PathThroughAFile", ENOTDIR,
     [](const TempDir& d) {
         d.write("datei", "x");
         return d.file("datei/t.dbf");
     },
     "kein Ordner"},
    {"Folder", EISDIR,
     [](const TempDir& d) {
         std::filesystem::create_directory(d.file("ordner.dbf"));
         return d.file("ordner.dbf");
     },
     "Ordner"},
    {"SymlinkLoop", ELOOP,
     [](const TempDir& d) {
         std::filesystem::create_symlink(d.file("b.dbf"), d.file("a.dbf"));
         std::filesystem::create_symlink(d.file("a.dbf"), d.file("b.dbf"));
         return d.file("a.dbf");
     },
     "symbolische Verknüpfungen"},
    {"NameTooLong", ENAMETOOLONG,
     [](const TempDir& d) { return d.file(std::string(300, 'n') + ".dbf"); }, "zu lang"},
};

INSTANTIATE_TEST_SUITE_P(Common, SystemErrorTest, ::testing::ValuesIn(kSituations),
                         [](const auto& info) { return std::string(info.param.name); });

// The values no test can bring about on every machine (as root, on a sound disk) still have
// German texts of their own.
TEST(SystemErrorText, EveryCommonValueHasItsOwnGermanText) {
    for (int err : {ELOOP, ENAMETOOLONG, EACCES, EROFS, ENOSPC, EIO, ENOENT, ENOTDIR, EISDIR,
                    EMFILE, EBUSY, ETXTBSY}) {
        const std::string text = dbf::msg::systemReason(err);
        EXPECT_EQ(text.rfind("Systemfehler", 0), std::string::npos) << err << ": " << text;
        EXPECT_NE(text, std::strerror(err));
    }
    EXPECT_EQ(dbf::msg::systemReason(EXDEV), "Systemfehler EXDEV (18)") << "rare ones by name";
}

} // namespace
} // namespace reliability
