// SPDX-License-Identifier: MIT
// Another program started by a test, talking through pipes on its stdin and stdout.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace reliability {

class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& argv);
    ~ChildProcess(); // kills the program if it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void send(const std::string& line);
    // The next line of its output, or nothing when none came within `timeoutMs` or it ended.
    std::optional<std::string> readLine(int timeoutMs);
    // Sends `line` and waits for the one-line answer.
    std::string ask(const std::string& line, int timeoutMs = 20000);

    void kill(); // SIGKILL, at once
    // Waits for the end; returns the wait status (see waitpid).
    int wait();
    // Every line it wrote that was not read yet, up to its end (call after kill or wait).
    std::vector<std::string> remainingLines();

private:
    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::string buffer_;
    bool ended_ = false;
    int status_ = 0;
};

} // namespace reliability
