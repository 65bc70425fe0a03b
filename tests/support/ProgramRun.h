// SPDX-License-Identifier: MIT
// A program run through the shell by a test: its exit status and what it wrote to standard
// output (the command redirects standard error where the test wants it).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace dbf::test {

struct ProgramRun {
    int exit = -1; // -1 when it did not start or did not exit normally
    std::string out;
};

inline ProgramRun runProgram(const std::string& command) {
    ProgramRun r;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;)
        r.out.append(buf, n);
    const int status = ::pclose(pipe);
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace dbf::test
