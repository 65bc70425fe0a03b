// SPDX-License-Identifier: MIT
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace reliability {

// Runs a program with its stdin and stdout on two pipes and exchanges lines with it. send writes a
// line, readLine cuts lines from buffer_, which keeps what arrived beyond the last one returned,
// and ask joins the two. wait collects the exit status once and sets ended_, on which kill and the
// destructor rely. argv[0] must be a path, as PATH is not searched; a program that cannot start
// exits with 127.
ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
    // Close-on-exec applies to these descriptors but not to the dup2 copies, so the program keeps
    // just its stdin and stdout and sees the end of input once toChild_ is closed.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toChild_ = in[1];
    fromChild_ = out[0];
    ::signal(SIGPIPE, SIG_IGN); // a child that died must fail the test, not end it
}

ChildProcess::~ChildProcess() {
    if (!ended_) {
        kill();
        wait();
    }
    ::close(toChild_);
    ::close(fromChild_);
}

void ChildProcess::send(const std::string& line) {
    const std::string data = line + "\n";
    size_t done = 0;
    // A pipe may take only part of the data, so the rest is sent in further rounds.
    while (done < data.size()) {
        ssize_t n = ::write(toChild_, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the child is gone; readLine will tell
        done += static_cast<size_t>(n);
    }
}

std::optional<std::string> ChildProcess::readLine(int timeoutMs) {
    for (;;) {
        size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        pollfd p{fromChild_, POLLIN, 0};
        int ready = ::poll(&p, 1, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char chunk[4096];
        ssize_t n = ::read(fromChild_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        // 0 is the end of output. A last piece without a newline stays in buffer_ and is not
        // returned as a line.
        if (n <= 0)
            return std::nullopt;
        buffer_.append(chunk, static_cast<size_t>(n));
    }
}

std::string ChildProcess::ask(const std::string& line, int timeoutMs) {
    send(line);
    auto reply = readLine(timeoutMs);
    return reply ? *reply : "error no answer within " + std::to_string(timeoutMs) + " ms";
}

void ChildProcess::kill() {
    // Once waited for, the pid may belong to another process.
    if (!ended_)
        ::kill(pid_, SIGKILL);
}

int ChildProcess::wait() {
    if (!ended_) {
        while (::waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
    }
    return status_;
}

std::vector<std::string> ChildProcess::remainingLines() {
    std::vector<std::string> lines;
    while (auto line = readLine(1000))
        lines.push_back(*line);
    return lines;
}

} // namespace reliability
