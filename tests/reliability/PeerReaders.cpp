// SPDX-License-Identifier: MIT
#include "PeerReaders.h"

#include <cstdlib>

#include "tests/support/ProgramRun.h"

namespace reliability {
namespace {

bool installed(const std::string& check) {
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

PeerReading run(const std::string& command) {
    const dbf::test::ProgramRun program = dbf::test::runProgram(command + " 2>&1");
    PeerReading reading;
    reading.available = true;
    reading.output = program.out;
    reading.ok = program.exit == 0 && reading.output.find("ERROR") == std::string::npos;
    return reading;
}

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

} // namespace

PeerReading readWithGdal(const std::string& tablePath) {
    static const bool available = installed("command -v ogrinfo");
    if (!available)
        return {};
    return run("ogrinfo -ro -al -q " + quoted(tablePath));
}

bool dbfreadInstalled() {
    static const bool available = installed("/usr/bin/python3 -c 'import dbfread'");
    return available;
}

PeerReading readWithDbfread(const std::string& tablePath) {
    if (!dbfreadInstalled())
        return {};
    PeerReading reading =
        run("/usr/bin/python3 -c 'import sys, dbfread\n"
            "t = dbfread.DBF(sys.argv[1], load=False, char_decode_errors=\"replace\")\n"
            "print(sum(1 for _ in t), \"records\")' " +
            quoted(tablePath));
    if (reading.ok)
        reading.records = std::strtol(reading.output.c_str(), nullptr, 10);
    return reading;
}

PeerReading dumpWithDbfread(const std::string& tablePath) {
    if (!dbfreadInstalled())
        return {};
    return run("/usr/bin/python3 -c 'import sys, dbfread\n"
               "t = dbfread.DBF(sys.argv[1], load=False)\n"
               "for flag, records in ((\" \", t), (\"*\", t.deleted)):\n"
               "    for r in records:\n"
               "        print(\"\\t\".join([flag] + [str(v) for v in r.values()]))' " +
               quoted(tablePath));
}

} // namespace reliability
