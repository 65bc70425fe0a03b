// SPDX-License-Identifier: MIT
// gen-table: writes a deterministic benchmark table (see TableGenerator.h).
//   gen-table [OPTIONS] RECORDS OUT.dbf
//   gen-table [OPTIONS] --cached RECORDS   prints the path of the cached table, making it if needed
// OPTIONS: --seed=N --codepage=1252|850 --deleted-permille=N --memo-percent=N --memo-bytes=N
//          --memo-first
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>

#include "TableGenerator.h"

namespace {

// Turns the command line into a TableShape and has the generator write the table, either to a
// named file or into the cache. main takes the arguments in any order, passes whatever is neither
// --cached nor a positional to shapeOption, and checks the counts before anything is written. Exit
// codes are 2 for a wrong command line, 1 for a failed write and 0 for success.
int usage() {
    std::fputs("usage: gen-table [OPTIONS] RECORDS OUT.dbf\n"
               "       gen-table [OPTIONS] --cached RECORDS\n"
               "OPTIONS: --seed=N --codepage=1252|850 --deleted-permille=N --memo-percent=N "
               "--memo-bytes=N --memo-first\n",
               stderr);
    return 2;
}

bool number(const char* text, unsigned long long& out) {
    char* end = nullptr;
    out = std::strtoull(text, &end, 10);
    // The whole text must be used up: "12x" stops at the x and fails. Empty text needs its own
    // test, because there the end is reached without a digit.
    return *text != '\0' && *end == '\0';
}

// Applies an option that shapes the table; false for anything else.
bool shapeOption(const std::string& arg, bench::TableShape& shape) {
    unsigned long long n = 0;
    // The offsets added to c_str() are the prefix lengths. A malformed or too large value matches
    // no later branch either, so it ends in false with the shape unchanged.
    if (arg.rfind("--seed=", 0) == 0 && number(arg.c_str() + 7, n))
        shape.seed = n;
    else if (arg == "--codepage=1252")
        shape.codePage = bench::TableCodePage::Cp1252;
    else if (arg == "--codepage=850")
        shape.codePage = bench::TableCodePage::Cp850;
    else if (arg.rfind("--deleted-permille=", 0) == 0 && number(arg.c_str() + 19, n) && n <= 1000)
        shape.deletedPerMille = static_cast<unsigned>(n);
    else if (arg == "--memo-first")
        shape.memoFirst = true;
    else if (arg.rfind("--memo-percent=", 0) == 0 && number(arg.c_str() + 15, n) && n <= 100)
        shape.memoPercent = static_cast<unsigned>(n);
    else if (arg.rfind("--memo-bytes=", 0) == 0 && number(arg.c_str() + 13, n) && n <= (1u << 30))
        shape.memoBytes = static_cast<uint32_t>(n);
    else
        return false;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    bench::TableShape shape;
    bool cached = false;
    const char* positional[2] = {nullptr, nullptr};
    int npositional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A third positional also lands in shapeOption, which refuses it.
        if (arg == "--cached")
            cached = true;
        else if (arg[0] != '-' && npositional < 2)
            positional[npositional++] = argv[i];
        else if (!shapeOption(arg, shape))
            return usage();
    }
    unsigned long long records = 0;
    // The count is tested first, so positional[0] is set when number() reads it.
    if (npositional != (cached ? 1 : 2) || !number(positional[0], records) ||
        records > 0xFFFFFFFFull)
        return usage();
    shape.records = static_cast<uint32_t>(records);

    // writeTable returns its write errors as text while cachedTable throws them; both end in exit
    // code 1.
    try {
        if (cached) {
            std::printf("%s\n", bench::cachedTable(shape).c_str());
            return 0;
        }
        std::string error = bench::writeTable(positional[1], shape);
        if (!error.empty()) {
            std::fprintf(stderr, "gen-table: %s\n", error.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "gen-table: %s\n", e.what());
        return 1;
    }
    return 0;
}
