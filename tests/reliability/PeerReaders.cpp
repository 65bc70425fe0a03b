// SPDX-License-Identifier: MIT
#include "PeerReaders.h"

#include <cstdio>
#include <cstdlib>

#include <sys/wait.h>

namespace reliability {
namespace {

bool installed(const std::string& check) {
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

PeerReading run(const std::string& command) {
    PeerReading reading;
    reading.available = true;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return reading;
    char chunk[4096];
    while (size_t n = std::fread(chunk, 1, sizeof chunk, pipe))
        reading.output.append(chunk, n);
    const int status = ::pclose(pipe);
    reading.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                 reading.output.find("ERROR") == std::string::npos;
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
