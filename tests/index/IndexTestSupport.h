// SPDX-License-Identifier: MIT
// What the index tests share: a whole tag as a list, keys padded to width, Perl XBase's
// reading of a tag, empty .ndx and .mdx files built in memory, another program holding an
// .ntx's index lock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "dbf/Bytes.h"
#include "dbf/index/IndexFile.h"
#include "tests/support/ProgramRun.h"
#include "tests/support/TempDir.h"

namespace dbf::index {
inline bool operator==(const KeyEntry& a, const KeyEntry& b) {
    return a.key == b.key && a.record == b.record;
}
inline std::ostream& operator<<(std::ostream& os, const KeyEntry& e) {
    return os << '"' << e.key << "\" #" << e.record;
}
} // namespace dbf::index

namespace dbf::index::test {

inline std::string padded(std::string text, size_t width) {
    text.resize(width, ' ');
    return text;
}

// Every entry of `tag` in order; throws when the walk fails.
inline std::vector<KeyEntry> walkAll(const IndexFile& index, size_t tag = 0) {
    std::vector<KeyEntry> entries;
    Status s = index.walk(tag, [&](const KeyEntry& e) {
        entries.push_back(e);
        return true;
    });
    if (!s.ok())
        throw std::runtime_error(s.message());
    return entries;
}

// The text of a key without the blanks or NULs that pad it.
inline std::string trimmed(std::string key) {
    while (!key.empty() && (key.back() == ' ' || key.back() == '\0'))
        key.pop_back();
    return key;
}

inline bool hasPerlXBase() {
    return std::system("perl -MXBase::Index -e 1 >/dev/null 2>&1") == 0;
}

// Perl XBase's reading of `tag` in `path` (its XBase::Index, as index_dump reads): every entry
// as key and record number, keys of binary form (numbers, dates) in hexadecimal, text keys
// without their padding. `type` ("C", "N") tells the key type where the file does not say it
// (.cdx, .ntx); "C" reads the keys as bytes.
inline std::vector<std::pair<std::string, uint32_t>> perlIndexRead(const std::string& path,
                                                                   const std::string& tag = "",
                                                                   bool hex = false,
                                                                   const std::string& type = "") {
    const std::string script =
        "my $i = XBase::Index->new($ARGV[0], ($ARGV[1] eq \"\" ? () : (tag => $ARGV[1])), "
        "($ARGV[3] eq \"\" ? () : (type => $ARGV[3]))) "
        "or die XBase::Index->errstr; $i->prepare_select or die $i->errstr; "
        "while (my ($k, $r) = $i->fetch) { print(($ARGV[2] ? unpack(\"H*\", $k) : $k), "
        "\"\\t$r\\n\") }";
    const std::string cmd = "perl -MXBase::Index -e '" + script + "' '" + path + "' '" + tag +
                            "' " + (hex ? "1" : "0") + " '" + type + "' 2>&1";
    const dbf::test::ProgramRun perl = dbf::test::runProgram(cmd);
    if (perl.exit == -1)
        throw std::runtime_error("perl did not run");
    std::vector<std::pair<std::string, uint32_t>> entries;
    for (size_t at = 0, end; (end = perl.out.find('\n', at)) != std::string::npos; at = end + 1) {
        const std::string line = perl.out.substr(at, end - at);
        const size_t tab = line.find_last_of('\t');
        if (tab == std::string::npos)
            throw std::runtime_error("Perl XBase: " + line);
        entries.emplace_back(trimmed(line.substr(0, tab)), std::stoul(line.substr(tab + 1)));
    }
    return entries;
}

inline std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// A numeric .ndx with no keys: one empty leaf in block 1.
inline std::string emptyNumericNdx() {
    std::string bytes(1024, '\0');
    bytes::putLe32(bytes.data() + 0, 1); // root
    bytes::putLe32(bytes.data() + 4, 2); // blocks
    bytes[12] = 8;                       // key length
    bytes[14] = 31;                      // keys per block: (512 - 8) / 16
    bytes[16] = 1;                       // numeric
    bytes[18] = 16;                      // entry size
    bytes.replace(24, 6, "BETRAG");
    return bytes;
}

struct TagSpec {
    const char* name;
    char type;
    uint16_t keyLength;
    uint8_t format = 0x10; // | 0x08 descending, | 0x40 unique
    const char* forExpression = nullptr;
};

// An .mdx with 1024-byte blocks whose tags are empty: file header and tag table in pages
// 0-3, then per tag its header (two pages) and an empty root leaf (two pages).
inline std::string emptyMdx(const std::vector<TagSpec>& specs) {
    std::string b(2048 + specs.size() * 2048, '\0');
    b[0] = 2;
    b.replace(4, 1, "T");
    b[20] = 2;                           // pages per block
    bytes::putLe32(b.data() + 22, 1024); // block size (u16; the next bytes are set below)
    b[24] = 1;
    b[25] = 48;
    b[26] = 32;
    b[28] = static_cast<char>(specs.size());
    b[29] = 0;
    b[31] = 0x1B;
    bytes::putLe32(b.data() + 32, static_cast<uint32_t>(b.size() / 512));
    for (size_t i = 0; i < specs.size(); ++i) {
        const TagSpec& t = specs[i];
        const uint32_t header = static_cast<uint32_t>(4 + 4 * i);
        char* slot = b.data() + 544 + 32 * i;
        bytes::putLe32(slot, header);
        std::memcpy(slot + 4, t.name, std::strlen(t.name));
        slot[15] = 0x10;
        slot[20] = t.type;
        char* h = b.data() + size_t{header} * 512;
        bytes::putLe32(h, header + 2); // root
        bytes::putLe32(h + 4, 2);
        h[8] = static_cast<char>(t.format);
        h[9] = t.type;
        const uint16_t entry = static_cast<uint16_t>(4 + (t.keyLength + 3) / 4 * 4);
        h[12] = static_cast<char>(t.keyLength);
        h[14] = static_cast<char>((1024 - 8 - 4) / entry);
        h[18] = static_cast<char>(entry);
        std::memcpy(h + 24, t.name, std::strlen(t.name));
        if (t.forExpression) {
            h[245] = 1;
            std::memcpy(h + 762, t.forExpression, std::strlen(t.forExpression));
        }
    }
    return b;
}

// A second program that holds the Clipper index lock of `ntx` (shared or not) for a second;
// an exclusive holder zeroes the root page meanwhile, as a change half written, and puts it
// back before it lets go. Returns once the lock is held; `done` appears when it has let go.
inline void holdNtxLock(const dbf::test::TempDir& dir, const std::string& ntx, bool exclusive) {
    const std::string script = "import fcntl, time\n"
                               "f = open('" +
                               dir.file(ntx) +
                               "', 'r+b')\n"
                               "fcntl.lockf(f, fcntl." +
                               (exclusive ? "LOCK_EX" : "LOCK_SH") +
                               ", 1, 1000000000)\n"
                               "old = f.read()\n"
                               "root = int.from_bytes(old[4:8], 'little')\n"
                               "if " +
                               (exclusive ? "True" : "False") +
                               ":\n"
                               "    f.seek(root); f.write(bytes(1024)); f.flush()\n"
                               "open('" +
                               dir.file("held") +
                               "', 'w').close()\n"
                               "time.sleep(1)\n"
                               "f.seek(0); f.write(old); f.close()\n"
                               "open('" +
                               dir.file("done") + "', 'w').close()\n";
    std::ofstream(dir.file("holder.py")) << script;
    ASSERT_EQ(std::system(("python3 " + dir.file("holder.py") + " &").c_str()), 0);
    for (int i = 0; i < 300 && !std::filesystem::exists(dir.file("held")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(dir.file("held")));
}

inline void awaitDone(const dbf::test::TempDir& dir) {
    for (int i = 0; i < 300 && !std::filesystem::exists(dir.file("done")); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(std::filesystem::exists(dir.file("done")));
}

} // namespace dbf::index::test
